#include "ui/project_list_view.h"

#include "app/app_shell.h"
#include "core/settings.h"
#include "ui/icons.h"
#include "ui/screen_text.h"
#include "ui/swipe_row.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orva::ui {

namespace {

const QString kKeepWarmToolTip = QStringLiteral(
    "After an answer, Claude stays started for the chat's next message, which then skips Claude's start-up "
    "(about a second). Each one kept uses about 130 MB; at most 3 are kept.");
const QString kStartClaudeToolTip =
    QStringLiteral("Each bot starts Claude when it starts, and again after Claude waited its time, so even the first "
                   "message after a pause skips the start-up. Needs \"Keep Claude ready for\".");

QPixmap dotPixmap(const QColor &color, qreal dpr)
{
    QPixmap pixmap(QSize(8, 8) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 8, 8));
    return pixmap;
}

}  // namespace

ProjectRow::ProjectRow(const ProjectRowState &state, QWidget *parent)
    : QWidget(parent)
    , _dot(new QLabel(this))
    , _name(new QLabel(this))
    , _path(new QLabel(_shortenPath(state.path), this))
    , _toggle(new QToolButton(this))
{
    setAttribute(Qt::WA_StyledBackground);
    if (state.name.isEmpty()) {
        _name->setText(QStringLiteral("(unnamed)"));
        _name->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(theme::css(theme::inactive)));
    } else {
        _name->setText(state.name);
        _name->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    }
    _name->setTextFormat(Qt::PlainText);
    _path->setTextFormat(Qt::PlainText);
    _path->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::inactive)));
    _path->setToolTip(state.path);
    if (state.claudeSignedOut) {
        _path->setText(QStringLiteral("Claude is not signed in on this computer"));
        _path->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::error)));
    }
    _toggle->setIconSize(QSize(18, 18));
    _toggle->setCursor(Qt::PointingHandCursor);
    connect(_toggle, &QToolButton::clicked, this, &ProjectRow::toggleRequested);

    auto *chevron = new QLabel(this);
    chevron->setPixmap(glyphPixmap(Glyph::chevronRight, theme::inactive, 16, devicePixelRatioF()));

    auto *text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(_name);
    text->addWidget(_path);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(10);
    layout->addWidget(_dot);
    layout->addLayout(text, 1);
    layout->addWidget(_toggle);
    layout->addWidget(chevron);

    _running = !state.running;  // force the first paint of the state
    setRunning(state.running);
}

void ProjectRow::setRunning(bool running)
{
    if (running == _running)
        return;
    _running = running;
    _dot->setPixmap(dotPixmap(running ? theme::success : theme::inactive, devicePixelRatioF()));
    _toggle->setIcon(running ? glyphIcon(Glyph::stop, theme::error) : glyphIcon(Glyph::play, theme::success));
    _toggle->setToolTip(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void ProjectRow::setToggleEnabled(bool enabled)
{
    _toggle->setEnabled(enabled);
}

void ProjectRow::paintEvent(QPaintEvent *)
{
    // An opaque card, so the red delete strip shows only where the row has moved away.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::divider, 1));
    p.setBrush(theme::surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

ProjectListView::ProjectListView(QWidget *parent)
    : QWidget(parent)
    , _pages(new QStackedLayout(this))
    , _emptyPage(new QWidget(this))
    , _listPage(new QWidget(this))
    , _skipSwitch(new ToggleSwitch(this))
    , _formatSwitch(new ToggleSwitch(this))
    , _keepWarmBox(new QSpinBox(this))
    , _startClaudeSwitch(new ToggleSwitch(this))
    , _rowsHost(new QWidget)
    , _rowsLayout(new QVBoxLayout(_rowsHost))
{
    // Empty list: a folder icon and the notice, centred.
    auto *emptyLayout = new QVBoxLayout(_emptyPage);
    auto *folder = new QLabel(_emptyPage);
    folder->setPixmap(glyphPixmap(Glyph::folder, theme::inactive, 40, devicePixelRatioF()));
    folder->setAlignment(Qt::AlignCenter);
    auto *emptyText = new QLabel(QStringLiteral("No projects configured"), _emptyPage);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::inactive)));
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(folder);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(2);

    // The list: the switch row, then the scrolling rows.
    _skipSwitch->setOnColor(theme::warning);
    connect(_skipSwitch, &ToggleSwitch::toggled, this, [this](bool value) { Q_EMIT skipPermissionsChanged(value); });
    auto *skipRow = new QHBoxLayout;
    skipRow->setContentsMargins(4, 0, 4, 0);
    auto *skipLabel = new QLabel(QStringLiteral("Skip permission prompts"), _listPage);
    skipLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    skipLabel->setToolTip(orva::app::kSkipPermissionsToolTip);
    _skipSwitch->setToolTip(orva::app::kSkipPermissionsToolTip);
    skipRow->addWidget(skipLabel, 1);
    skipRow->addWidget(_skipSwitch);

    _formatSwitch->setOnColor(theme::accent);
    _formatSwitch->setChecked(true);
    connect(_formatSwitch, &ToggleSwitch::toggled, this, [this](bool value) { Q_EMIT formattedAnswersChanged(value); });
    auto *formatRow = new QHBoxLayout;
    formatRow->setContentsMargins(4, 0, 4, 0);
    auto *formatLabel = new QLabel(QStringLiteral("Formatted answers"), _listPage);
    formatLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    formatLabel->setToolTip(orva::app::kFormattedAnswersToolTip);
    _formatSwitch->setToolTip(orva::app::kFormattedAnswersToolTip);
    formatRow->addWidget(formatLabel, 1);
    formatRow->addWidget(_formatSwitch);

    // How long a chat's Claude stays started after an answer, so the next message skips its start.
    _keepWarmBox->setRange(0, orva::core::kMaxKeepWarmMinutes);
    _keepWarmBox->setSuffix(QStringLiteral(" min"));
    _keepWarmBox->setSpecialValueText(QStringLiteral("never"));
    _keepWarmBox->setValue(orva::core::kDefaultKeepWarmMinutes);
    _keepWarmBox->setToolTip(kKeepWarmToolTip);
    connect(_keepWarmBox, &QSpinBox::valueChanged, this,
            [this](int minutes) { Q_EMIT keepWarmMinutesChanged(minutes); });
    auto *keepWarmRow = new QHBoxLayout;
    keepWarmRow->setContentsMargins(4, 0, 4, 0);
    auto *keepWarmLabel = new QLabel(QStringLiteral("Keep Claude ready for"), _listPage);
    keepWarmLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    keepWarmLabel->setToolTip(kKeepWarmToolTip);
    keepWarmRow->addWidget(keepWarmLabel, 1);
    keepWarmRow->addWidget(_keepWarmBox);

    _startClaudeSwitch->setOnColor(theme::accent);
    _startClaudeSwitch->setToolTip(kStartClaudeToolTip);
    connect(_startClaudeSwitch, &ToggleSwitch::toggled, this,
            [this](bool value) { Q_EMIT startClaudeWithBotChanged(value); });
    auto *startClaudeRow = new QHBoxLayout;
    startClaudeRow->setContentsMargins(4, 0, 4, 0);
    auto *startClaudeLabel = new QLabel(QStringLiteral("Start Claude with the bot"), _listPage);
    startClaudeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    startClaudeLabel->setToolTip(kStartClaudeToolTip);
    startClaudeRow->addWidget(startClaudeLabel, 1);
    startClaudeRow->addWidget(_startClaudeSwitch);

    _rowsLayout->setContentsMargins(0, 0, 4, 0);
    _rowsLayout->setSpacing(8);
    _rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(_listPage);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(_rowsHost);

    auto *listLayout = new QVBoxLayout(_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    listLayout->addLayout(skipRow);
    listLayout->addLayout(formatRow);
    listLayout->addLayout(keepWarmRow);
    listLayout->addLayout(startClaudeRow);
    listLayout->addWidget(scroll, 1);

    _pages->addWidget(_emptyPage);
    _pages->addWidget(_listPage);
}

void ProjectListView::setFormattedAnswers(bool formatted)
{
    const QSignalBlocker block(_formatSwitch);
    _formatSwitch->setChecked(formatted);
}

void ProjectListView::setKeepWarmMinutes(int minutes)
{
    const QSignalBlocker block(_keepWarmBox);
    _keepWarmBox->setValue(minutes);
}

void ProjectListView::setStartClaudeWithBot(bool start)
{
    const QSignalBlocker block(_startClaudeSwitch);
    _startClaudeSwitch->setChecked(start);
}

void ProjectListView::setState(const QList<ProjectRowState> &projects, bool skipPermissions, bool claudeInstalled)
{
    _claudeInstalled = claudeInstalled;
    _pages->setCurrentWidget(projects.isEmpty() ? _emptyPage : _listPage);
    {
        const QSignalBlocker block(_skipSwitch);
        _skipSwitch->setChecked(skipPermissions);
    }

    // Rows are rebuilt only when the projects themselves (or the rare sign-in note) change, so a redraw caused by a log
    // line does not interrupt a swipe in progress.
    bool sameProjects = projects.size() == _shown.size();
    for (qsizetype i = 0; sameProjects && i < projects.size(); ++i)
        sameProjects = projects[i].name == _shown[i].name && projects[i].path == _shown[i].path
            && projects[i].claudeSignedOut == _shown[i].claudeSignedOut;
    if (!sameProjects)
        _rebuildRows(projects);
    for (qsizetype i = 0; i < projects.size(); ++i) {
        auto *row = static_cast<ProjectRow *>(_rows[i]->content());
        row->setRunning(projects[i].running);
        row->setToggleEnabled(claudeInstalled);
    }
    _shown = projects;
}

void ProjectListView::_rebuildRows(const QList<ProjectRowState> &projects)
{
    for (SwipeRow *row : std::as_const(_rows)) {
        _rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    for (const ProjectRowState &project : projects) {
        auto *content = new ProjectRow(project);
        auto *swipe = new SwipeRow(content, _rowsHost);
        const QString name = project.name;
        connect(content, &ProjectRow::toggleRequested, this, [this, name] { Q_EMIT toggleRequested(name); });
        connect(swipe, &SwipeRow::clicked, this, [this, name] { Q_EMIT projectSelected(name); });
        connect(swipe, &SwipeRow::swipeCompleted, this, [this, name] { _onSwipeCompleted(name); });
        _rowsLayout->insertWidget(_rowsLayout->count() - 1, swipe);
        _rows << swipe;
    }
}

void ProjectListView::_onSwipeCompleted(const QString &name)
{
    SwipeRow *swipe = swipeRow(name);
    if (!swipe)
        return;
    // Judged by the state of the last redraw: what the user saw when they swiped.
    auto *row = static_cast<ProjectRow *>(swipe->content());
    if (row->isRunning()) {
        swipe->springBack();
        Q_EMIT noticeRequested(kStopBeforeRemoving);
        return;
    }
    swipe->dismiss();
    Q_EMIT deleteRequested(name);
}

SwipeRow *ProjectListView::swipeRow(const QString &name) const
{
    for (qsizetype i = 0; i < _shown.size() && i < _rows.size(); ++i) {
        if (_shown[i].name == name)
            return _rows[i];
    }
    return nullptr;
}

ProjectRow *ProjectListView::row(const QString &name) const
{
    SwipeRow *swipe = swipeRow(name);
    return swipe ? static_cast<ProjectRow *>(swipe->content()) : nullptr;
}

bool ProjectListView::showsEmptyNotice() const
{
    return _pages->currentWidget() == _emptyPage;
}

}  // namespace orva::ui
