#include "ui/project_form.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orva::ui {

ProjectForm::ProjectForm(QWidget *parent)
    : QWidget(parent)
    , _back(new QToolButton(this))
    , _title(new QLabel(QStringLiteral("Add Project"), this))
    , _browse(new QPushButton(QStringLiteral("Browse..."), this))
    , _delete(new QPushButton(QStringLiteral("Delete"), this))
    , _cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , _save(new QPushButton(QStringLiteral("Save"), this))
    , _fieldsHost(new QWidget)
    , _picker([](QWidget *parent, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    })
{
    _back->setIcon(glyphIcon(Glyph::back, Qt::white, 20));
    _back->setIconSize(QSize(20, 20));
    _back->setCursor(Qt::PointingHandCursor);
    _back->setToolTip(QStringLiteral("Back"));
    _title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 13pt;"));
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(_back);
    header->addWidget(_title, 1);

    auto *fields = new QVBoxLayout(_fieldsHost);
    fields->setContentsMargins(0, 0, 4, 0);
    fields->setSpacing(12);
    _fieldsHost->setLayout(fields);

    _name = _addField(QStringLiteral("Project Name"), QStringLiteral("My Project"));
    _path = _addField(QStringLiteral("Project Path"), QStringLiteral("/path/to/project"), _browse);

    auto *section = new QHBoxLayout;
    section->setSpacing(6);
    section->setContentsMargins(0, 6, 0, 0);
    auto *robot = new QLabel(_fieldsHost);
    robot->setPixmap(glyphPixmap(Glyph::robot, theme::accent, 16, devicePixelRatioF()));
    auto *sectionTitle = new QLabel(QStringLiteral("Telegram Bot"), _fieldsHost);
    sectionTitle->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    section->addWidget(robot);
    section->addWidget(sectionTitle, 1);
    fields->addLayout(section);

    _token = _addField(QStringLiteral("Bot Token"), QStringLiteral("123456789:ABC-DEF..."));
    _token->setEchoMode(QLineEdit::Password);
    _token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                | Qt::ImhNoAutoUppercase);
    _userId = _addField(QStringLiteral("User ID"), QStringLiteral("12345678"));
    _budget = _addField(QStringLiteral("Daily budget"), QStringLiteral("USD a day, 0 = none"));
    fields->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_fieldsHost);

    _delete->setProperty("role", QStringLiteral("text"));
    _delete->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::error)));
    _cancel->setProperty("role", QStringLiteral("text"));
    _cancel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    _save->setProperty("role", QStringLiteral("primary"));
    _save->setDefault(true);
    for (QPushButton *b : {_delete, _cancel, _save, _browse})
        b->setCursor(Qt::PointingHandCursor);
    auto *footer = new QHBoxLayout;
    footer->addWidget(_delete);
    footer->addStretch(1);
    footer->addWidget(_cancel);
    footer->addWidget(_save);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);
    layout->addLayout(footer);

    connect(_back, &QToolButton::clicked, this, &ProjectForm::cancelRequested);
    connect(_cancel, &QPushButton::clicked, this, &ProjectForm::cancelRequested);
    connect(_save, &QPushButton::clicked, this, &ProjectForm::save);
    connect(_browse, &QPushButton::clicked, this, &ProjectForm::browse);
    connect(_delete, &QPushButton::clicked, this, [this] {
        if (_oldName)
            Q_EMIT deleteRequested(*_oldName);
    });
    for (QLineEdit *field : {_name, _path, _token, _userId, _budget})
        connect(field, &QLineEdit::returnPressed, this, &ProjectForm::save);

    load(std::nullopt);
}

QLineEdit *ProjectForm::_addField(const QString &label, const QString &hint, QWidget *trailing)
{
    auto *caption = new QLabel(label, _fieldsHost);
    caption->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(theme::css(theme::smallText)));
    auto *field = new QLineEdit(_fieldsHost);
    field->setPlaceholderText(hint);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(caption);
    if (trailing) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(field, 1);
        row->addWidget(trailing);
        column->addLayout(row);
    } else {
        column->addWidget(field);
    }
    static_cast<QVBoxLayout *>(_fieldsHost->layout())->addLayout(column);
    return field;
}

void ProjectForm::load(const std::optional<ProjectFields> &project)
{
    const ProjectFields values = project.value_or(ProjectFields{});
    _oldName = project && !project->name.isEmpty() ? std::optional<QString>(project->name) : std::nullopt;
    _name->setText(values.name);
    _path->setText(values.path);
    _token->setText(values.telegramBotToken);
    _userId->setText(values.telegramUserId);
    _budget->setText(values.dailyBudget);
    for (QLineEdit *field : {_name, _path, _token, _userId, _budget})
        field->setCursorPosition(0);  // a long path shows its beginning
    _title->setText(_oldName ? QStringLiteral("Edit Project") : QStringLiteral("Add Project"));
    _delete->setVisible(_oldName.has_value());
}

ProjectFields ProjectForm::fields() const
{
    return {_name->text(), _path->text(), _token->text(), _userId->text(), _budget->text()};
}

void ProjectForm::save()
{
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        Q_EMIT noticeRequested(kNameRequired);
        return;
    }
    // Names key the stored list, the bots and the activity logs: two projects may not share one.
    if (name != _oldName.value_or(QString()) && _takenNames.contains(name)) {
        Q_EMIT noticeRequested(kNameTaken);
        return;
    }
    const QString budget = _budget->text().trimmed();
    bool budgetOk = budget.isEmpty();
    if (!budgetOk) {
        const double usd = budget.toDouble(&budgetOk);
        budgetOk = budgetOk && usd >= 0;
    }
    if (!budgetOk) {
        Q_EMIT noticeRequested(QStringLiteral("The daily budget must be a number of dollars, 0 or more"));
        return;
    }
    const ProjectFields project{name, _path->text().trimmed(), _token->text().trimmed(), _userId->text().trimmed(),
                                budget};
    Q_EMIT saveRequested(project, _oldName.value_or(QString()));
}

void ProjectForm::browse()
{
    const QString picked = _picker(window(), kPickerTitle, _path->text());
    if (!picked.isEmpty())
        _path->setText(picked);
}

}  // namespace orva::ui
