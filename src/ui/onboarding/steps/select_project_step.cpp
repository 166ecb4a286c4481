/*
 * Lets the user pick a project folder and name it, then reports both through the onProjectSelected
 * callback. A click on the folder card starts _pickFolder as a detached coroutine. It awaits the
 * FolderChooser, fills the name field from the folder's last path segment, checks for a .git
 * directory and calls back. _refresh redraws the card and the git line from _values and
 * _isGitRepo. _pickFolder does not store the chosen folder in _values, so the card shows it only
 * after setValues passes it back.
 */
#include "ui/onboarding/steps/select_project_step.h"

#include "core/detached_task.h"
#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/step_controls.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

const QString SelectProjectStep::kPickerTitle = QStringLiteral("Select your project folder");

SelectProjectStep::SelectProjectStep(const Values &values,
                                     std::function<void(const QString &, const QString &)> onProjectSelected,
                                     FolderChooser chooseFolder, QWidget *parent)
    : StepScreen(parent)
    , _values(values)
    , _onProjectSelected(std::move(onProjectSelected))
    , _chooseFolder(chooseFolder ? std::move(chooseFolder) : FolderChooser(&SelectProjectStep::askForFolder))
{
    addIntro(QStringLiteral("Select Your Project"),
             QStringLiteral("Choose a project folder where you will work with Claude."));

    body()->addWidget(makeFieldLabel(QStringLiteral("Project Folder")));
    body()->addSpacing(8);
    _folderCard = new QPushButton;
    _folderCard->setObjectName(QStringLiteral("folderCard"));
    _folderCard->setCursor(Qt::PointingHandCursor);
    _folderCard->setMinimumHeight(72);
    auto *cardLayout = new QHBoxLayout(_folderCard);
    cardLayout->setContentsMargins(14, 12, 14, 12);
    cardLayout->setSpacing(12);
    _folderTile = new QLabel;
    _folderTile->setFixedSize(44, 44);
    _folderTile->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(_folderTile, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    _folderTitle = makeText(QString(), colors::text, 1.0, 14);
    _folderTitle->setObjectName(QStringLiteral("folderTitle"));
    _folderTitle->setWordWrap(false);
    _folderPath = new ElidedLabel;
    _folderPath->setObjectName(QStringLiteral("folderPath"));
    _folderPath->setTextFont(monospaceFont(11));
    texts->addWidget(_folderTitle);
    texts->addWidget(_folderPath);
    cardLayout->addLayout(texts, 1);
    cardLayout->addWidget(makeIcon(Glyph::chevronRight, colors::dimText, 18), 0, Qt::AlignVCenter);
    // Making every child transparent to the mouse lets clicks on the icon and labels reach the
    // button, so the whole card is one click target. This loop runs after all children exist; a
    // child added later would not get the attribute.
    for (QWidget *child : _folderCard->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(_folderCard, &QPushButton::clicked, this, [this] { orva::core::startDetached(_pickFolder(), this); });
    body()->addWidget(_folderCard);

    _gitLine = new QWidget;
    auto *gitLayout = new QHBoxLayout(_gitLine);
    gitLayout->setContentsMargins(2, 10, 0, 0);
    gitLayout->setSpacing(8);
    _gitIcon = new QLabel;
    _gitIcon->setFixedSize(16, 16);
    _gitText = makeText(QString(), colors::text, 1.0, 13);
    _gitText->setObjectName(QStringLiteral("gitStatus"));
    gitLayout->addWidget(_gitIcon, 0, Qt::AlignTop);
    gitLayout->addWidget(_gitText, 1);
    body()->addWidget(_gitLine);
    body()->addSpacing(24);

    body()->addWidget(makeFieldLabel(QStringLiteral("Project Name")));
    body()->addSpacing(8);
    _nameInput = new QLineEdit;
    _nameInput->setObjectName(QStringLiteral("projectNameInput"));
    _nameInput->setPlaceholderText(QStringLiteral("my-project"));
    _nameInput->setMinimumHeight(44);
    // The focus rule swaps the faint text-coloured border for the accent colour.
    _nameInput->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 10px; padding: 0 12px; font-size: 14px; }"
                       "QLineEdit:focus { border: 1px solid %4; }")
            .arg(css(colors::surface), css(colors::text), css(colors::text, 0.1), css(colors::accent)));
    _nameInput->setText(values.projectName);
    // textEdited fires only for user edits, not for setText, so filling the name from a picked
    // folder does not call back here too. The folder passed along comes from _values and stays
    // whatever setValues last supplied.
    connect(_nameInput, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_onProjectSelected)
            _onProjectSelected(_values.projectFolder, text);
    });
    body()->addWidget(_nameInput);
    body()->addSpacing(6);
    body()->addWidget(makeDimText(QStringLiteral("A friendly name to identify this project in the app."), 12));
    body()->addSpacing(24);

    auto *note = makeCard(css(colors::amber, 0.08), css(colors::amber, 0.25), 12, QStringLiteral("scopeNote"));
    auto *noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(14, 12, 14, 12);
    noteLayout->setSpacing(12);
    noteLayout->addWidget(makeIcon(Glyph::lightBulb, colors::amber, 20), 0, Qt::AlignTop);
    noteLayout->addWidget(
        makeText(QStringLiteral("Claude will only be able to read and modify files within this folder."), colors::text,
                 0.85, 13),
        1);
    body()->addWidget(note);
    body()->addStretch(1);

    // The git check runs only for a folder already known at construction; otherwise _isGitRepo
    // stays false. The git line is hidden anyway while no folder is set.
    if (!_values.projectFolder.isEmpty())
        _checkGitRepo(_values.projectFolder);
    _refresh();
}

void SelectProjectStep::setValues(const Values &values)
{
    // _isGitRepo is not recomputed here. It changes only in the constructor or after a pick, so a
    // folder supplied only through setValues keeps the previous git state.
    _values = values;
    _refresh();
}

QCoro::Task<std::optional<QString>> SelectProjectStep::askForFolder(QWidget *parent)
{
    // The QPointer lets the code notice if the dialog is deleted, for example with its parent,
    // while the coroutine is suspended. open() shows the dialog window-modal and returns at once,
    // so no nested event loop runs.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, kPickerTitle);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    // finished carries the dialog's result code, QDialog::Accepted (1) or QDialog::Rejected (0).
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // If the dialog was deleted while waiting, nothing is read from it.
    if (!dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    // The selection is read before deleteLater while the dialog still exists. deleteLater also
    // runs on cancel, because it comes before the result check.
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

// lastIndexOf returns -1 when there is no "/", so mid(0) returns the whole path. "/home/me/app"
// gives "app", but "/home/me/app/" gives an empty name. Only "/" counts as a separator, so a
// backslash path comes back whole.
QString SelectProjectStep::folderName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool SelectProjectStep::isGitRepository(const QString &folder)
{
    // A .git file, as found in a git worktree or submodule, does not count.
    return QFileInfo(folder + QStringLiteral("/.git")).isDir();
}

QCoro::Task<> SelectProjectStep::_pickFolder()
{
    // self detects the step being destroyed while the chooser is open; after that no member may be
    // touched.
    QPointer<SelectProjectStep> self(this);
    // The local copy lives in this coroutine's frame, so the chooser outlives the await even if
    // the step, and with it _chooseFolder, is destroyed.
    const FolderChooser choose = _chooseFolder;
    const std::optional<QString> chosen = co_await choose(this);
    if (!self || !chosen)
        co_return;
    const QString name = folderName(*chosen);
    // setText does not emit textEdited, so the callback below is the only report of this name.
    _nameInput->setText(name);
    _checkGitRepo(*chosen);
    if (_onProjectSelected)
        _onProjectSelected(*chosen, name);
}

void SelectProjectStep::_checkGitRepo(const QString &folder)
{
    _isGitRepo = isGitRepository(folder);
    _refresh();
}

void SelectProjectStep::_refresh()
{
    // Every widget's look is recomputed from _values.projectFolder and _isGitRepo, so each call
    // fully overwrites the previous state.
    const bool hasFolder = !_values.projectFolder.isEmpty();
    // With a folder, the tile, title and card border turn success green; without one, the tile
    // uses the accent colour.
    const QColor tint = hasFolder ? colors::success : colors::accent;
    _folderTile->setPixmap(
        glyphPixmap(hasFolder ? Glyph::folderFilled : Glyph::folderOpen, tint, 22, kGlyphPixelRatio));
    _folderTile->setStyleSheet(
        QStringLiteral("background: %1; border: none; border-radius: 10px;").arg(css(tint, 0.15)));
    _folderTitle->setText(hasFolder ? QStringLiteral("Folder selected") : QStringLiteral("Choose a folder"));
    _folderTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 600; background: transparent;"
                                               " border: none;")
                                    .arg(css(hasFolder ? colors::success : colors::text)));
    _folderPath->setText(_values.projectFolder);
    _folderPath->setVisible(hasFolder);
    _folderCard->setStyleSheet(QStringLiteral("QPushButton#folderCard { background: %1; border: 1px solid %2;"
                                              " border-radius: 12px; text-align: left; }"
                                              "QPushButton#folderCard:hover { background: %3; }")
                                   .arg(css(colors::surface),
                                        hasFolder ? css(colors::success, 0.5) : css(colors::text, 0.1),
                                        css(colors::text, 0.06)));

    // The git line is hidden without a folder, though its icon and text are still set below.
    _gitLine->setVisible(hasFolder);
    if (_isGitRepo) {
        _gitIcon->setPixmap(glyphPixmap(Glyph::check, colors::success, 16, kGlyphPixelRatio));
        _gitText->setText(QStringLiteral("Git repository detected"));
        _gitText->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(colors::success)));
    } else {
        _gitIcon->setPixmap(glyphPixmap(Glyph::info, colors::amber, 16, kGlyphPixelRatio));
        _gitText->setText(QStringLiteral("Not a git repository (recommended for version control)"));
        _gitText->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(colors::amber)));
    }
}

}  // namespace orva::ui
