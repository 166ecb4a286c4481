#include "ui/main_content.h"

#include "app/app_state.h"
#include "core/detached_task.h"
#include "ui/main_sections.h"
#include "ui/notice_bar.h"
#include "ui/project_detail_view.h"
#include "ui/project_list_view.h"
#include "ui/screen_text.h"
#include "ui/spinner.h"

#include <QScopeGuard>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orva::ui {

using orva::core::ProjectConfig;

namespace {

constexpr int kTopMargin = 28;
constexpr int kSideMargin = 16;

// The version the banner names; empty when the result carries no version information.
std::optional<QString> availableUpdateVersion(const std::optional<orva::update::UpdateCheckResult> &result)
{
    if (!result || result->status != orva::update::UpdateStatus::updateAvailable)
        return std::nullopt;
    return result->versionInfo ? result->versionInfo->version : QString();
}

}  // namespace

MainContent::MainContent(orva::app::OrvaTeskAppState &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _pages(new QStackedLayout(this))
    , _loadingPage(new QWidget(this))
    , _spinner(new Spinner(_loadingPage))
    , _form(new ProjectForm(this))
    , _voice(new VoiceSettingsView(this))
    , _mainPage(new QWidget(this))
    , _banner(new UpdateBanner(_mainPage))
    , _header(new MainHeader(_mainPage))
    , _cliWarning(new ClaudeCliWarning(_mainPage))
    , _body(new QStackedWidget(_mainPage))
    , _list(new ProjectListView(_body))
    , _detail(new ProjectDetailView(_body))
    , _nothing(new QWidget(_body))
    , _notice(new NoticeBar(this))
{
    // Loading: only the spinner, centred, 28 pixels below the top.
    auto *loading = new QVBoxLayout(_loadingPage);
    loading->setContentsMargins(0, kTopMargin, 0, 0);
    loading->addWidget(_spinner, 0, Qt::AlignHCenter);
    loading->addStretch(1);

    // The form page keeps the same margins as the main page.
    auto *formPage = new QWidget(this);
    auto *formLayout = new QVBoxLayout(formPage);
    formLayout->setContentsMargins(kSideMargin, kTopMargin - 8, kSideMargin, kSideMargin);
    formLayout->addWidget(_form);
    auto *voicePage = new QWidget(this);
    auto *voiceLayout = new QVBoxLayout(voicePage);
    voiceLayout->setContentsMargins(kSideMargin, kTopMargin - 8, kSideMargin, kSideMargin);
    voiceLayout->addWidget(_voice);

    // The banner, when shown, takes the top margin and the header follows 12 pixels below.
    auto *main = new QVBoxLayout(_mainPage);
    main->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kSideMargin);
    main->setSpacing(12);
    main->addWidget(_banner);
    main->addWidget(_header);
    main->addWidget(_cliWarning);
    main->addWidget(_body, 1);
    _body->addWidget(_list);
    _body->addWidget(_detail);
    _body->addWidget(_nothing);
    _banner->hide();
    _cliWarning->hide();

    _pages->addWidget(_loadingPage);
    _pages->addWidget(formPage);
    _pages->addWidget(voicePage);
    _pages->addWidget(_mainPage);

    // Everything the user does goes to the controller.
    connect(_banner, &UpdateBanner::downloadRequested, this, [this] { _run(_app.updateService().openDownloadPage()); });
    connect(_cliWarning, &ClaudeCliWarning::checkAgainRequested, this, [this] { _run(_app.checkClaudeCli()); });
    connect(_list, &ProjectListView::projectSelected, this, &MainContent::selectProject);
    connect(_list, &ProjectListView::toggleRequested, this,
            [this](const QString &name) { _run(_app.toggleBot(name)); });
    connect(_list, &ProjectListView::deleteRequested, this,
            [this](const QString &name) { _run(_app.projectEditor().deleteProject(name)); });
    connect(_list, &ProjectListView::skipPermissionsChanged, this,
            [this](bool value) { _run(_app.handleSkipPermissionsChanged(value)); });
    connect(_list, &ProjectListView::formattedAnswersChanged, this,
            [this](bool value) { _run(_app.handleFormattedAnswersChanged(value)); });
    connect(_list, &ProjectListView::keepWarmMinutesChanged, this,
            [this](int minutes) { _run(_app.handleKeepWarmMinutesChanged(minutes)); });
    connect(_list, &ProjectListView::startClaudeWithBotChanged, this,
            [this](bool value) { _run(_app.handleStartClaudeWithBotChanged(value)); });
    connect(_list, &ProjectListView::noticeRequested, this, [this](const QString &text) { _notice->showNotice(text); });
    connect(_detail, &ProjectDetailView::backRequested, this, [this] {
        _selectedProjectName.reset();
        redraw();
    });
    connect(_detail, &ProjectDetailView::toggleRequested, this, [this] {
        if (_selectedProjectName)
            _run(_app.toggleBot(*_selectedProjectName));
    });
    connect(_detail, &ProjectDetailView::clearRequested, this, [this] {
        if (_selectedProjectName)
            _app.clearLog(*_selectedProjectName);
    });
    connect(_detail, &ProjectDetailView::editRequested, this, [this] {
        if (!_selectedProjectName)
            return;
        if (const auto project = _findProject(*_selectedProjectName))
            _run(_app.projectEditor().showEditProjectDialog(*project));
    });
    connect(_form, &ProjectForm::saveRequested, this, [this](const ProjectFields &fields, const QString &oldName) {
        const ProjectConfig project = toProject(fields);
        // Telegram lets one program poll a bot at a time: two projects on one bot would both
        // miss messages, so the form stays open until the bot is another.
        QList<ProjectConfig> projects = _app.settings().projects();
        projects.removeIf([&oldName](const ProjectConfig &p) { return !oldName.isEmpty() && p.name() == oldName; });
        projects.prepend(project);
        if (const auto shared = orva::core::findSharedBotToken(projects)) {
            _notice->showNotice(orva::core::sharedBotTokenText(*shared));
            return;
        }
        _run(_app.projectEditor().saveProject(project, oldName));
    });
    connect(_form, &ProjectForm::deleteRequested, this,
            [this](const QString &name) { _run(_app.projectEditor().deleteProject(name)); });
    connect(_form, &ProjectForm::cancelRequested, this, [this] { _app.projectEditor().cancelEditProject(); });
    connect(_form, &ProjectForm::noticeRequested, this, [this](const QString &text) { _notice->showNotice(text); });

    connect(_voice, &VoiceSettingsView::saveRequested, this, [this](const VoiceFields &fields) {
        _run(_app.saveVoiceSettings(
            {fields.baseUrl, fields.model, fields.language, fields.newApiKey, fields.forgetKey}));
    });
    connect(_voice, &VoiceSettingsView::cancelRequested, this, [this] { _app.cancelVoiceSettings(); });

    connect(&_app, &orva::app::OrvaTeskAppState::changed, this, &MainContent::_onStateChanged);
    // A change that was not saved is undone; the form stays open with the user's entries.
    connect(&_app, &orva::app::OrvaTeskAppState::saveFailed, this,
            [this](const QString &message) { _notice->showNotice(message); });
    _syncForm();
    redraw();
}

ProjectConfig MainContent::toProject(const ProjectFields &fields)
{
    return ProjectConfig(fields.name, fields.path, fields.telegramBotToken, fields.telegramUserId)
        .withDailyBudget(fields.dailyBudget.toDouble());
}

ProjectFields MainContent::toFields(const ProjectConfig &project)
{
    return {project.name(), project.path(), project.telegramBotToken(), project.telegramUserId(),
            project.dailyBudget() > 0 ? QString::number(project.dailyBudget()) : QString()};
}

void MainContent::_run(QCoro::Task<> task)
{
    orva::core::startDetached(std::move(task), this);
}

void MainContent::_onStateChanged()
{
    // The form follows the project being edited at once, so a quick close and reopen is not
    // lost between two frames; the rest is drawn once for a burst of changes.
    _syncForm();
    _scheduleRedraw();
}

void MainContent::_scheduleRedraw()
{
    if (_redrawScheduled)
        return;
    _redrawScheduled = true;
    QMetaObject::invokeMethod(this, &MainContent::redraw, Qt::QueuedConnection);
}

void MainContent::_syncForm()
{
    if (_app.editingVoiceSettings() != _voiceOpen) {
        _voiceOpen = _app.editingVoiceSettings();
        if (_voiceOpen) {
            const orva::core::VoiceTranscription &voice = _app.settings().voiceTranscription();
            _voice->load(voice.baseUrl, voice.model, voice.language, !voice.apiKey.isEmpty());
        }
    }
    const std::optional<ProjectConfig> &editing = _app.projectEditor().editingProject();
    if (editing == _formProject)
        return;
    _formProject = editing;
    _form->load(editing ? std::optional<ProjectFields>(toFields(*editing)) : std::nullopt);
}

MainContent::Page MainContent::page() const
{
    QWidget *current = _pages->currentWidget();
    if (current == _loadingPage)
        return Page::loading;
    if (current == _voice->parentWidget())
        return Page::voice;
    if (current != _mainPage)
        return Page::form;
    if (_body->currentWidget() == _detail)
        return Page::detail;
    if (_body->currentWidget() == _list)
        return Page::list;
    return Page::nothing;
}

void MainContent::selectProject(const QString &name)
{
    _selectedProjectName = name;
    redraw();
}

void MainContent::redraw()
{
    _redrawScheduled = false;
    // Switching pages raises the new page; a notice being shown stays on top of it.
    const auto keepNoticeOnTop = qScopeGuard([this] { _notice->raise(); });
    if (_app.isLoading()) {
        _pages->setCurrentWidget(_loadingPage);
        return;
    }
    if (_app.projectEditor().editingProject()) {
        QStringList names;
        for (const ProjectConfig &project : _app.settings().projects())
            names << project.name();
        _form->setTakenNames(names);
        _pages->setCurrentWidget(_form->parentWidget());
        return;
    }
    if (_app.editingVoiceSettings()) {
        _pages->setCurrentWidget(_voice->parentWidget());
        return;
    }
    _pages->setCurrentWidget(_mainPage);
    _redrawMain();
}

void MainContent::_redrawMain()
{
    const auto updateVersion = availableUpdateVersion(_app.updateResult());
    _banner->setVisible(updateVersion.has_value());
    if (updateVersion)
        _banner->setVersion(*updateVersion);

    int running = 0;
    int total = 0;
    for (const auto &[name, manager] : _app.botManagers()) {
        ++total;
        running += _app.isBotRunning(name) ? 1 : 0;
    }
    _header->setVersion(_app.appVersion());
    _header->setSummary(runningSummary(running, total), running > 0);

    const bool claudeInstalled = _app.claudeInstalled();
    _cliWarning->setVisible(!claudeInstalled);

    if (_selectedProjectName) {
        const auto project = _findProject(*_selectedProjectName);
        if (!project) {
            // The project was deleted or renamed: draw nothing this time, then the list.
            _body->setCurrentWidget(_nothing);
            const QString gone = *_selectedProjectName;
            QTimer::singleShot(0, this, [this, gone] {
                if (_selectedProjectName == gone && !_findProject(gone)) {
                    _selectedProjectName.reset();
                    redraw();
                }
            });
            return;
        }
        _detail->setState(project->name(), project->path(), _app.isBotRunning(project->name()), claudeInstalled,
                          _app.activityLog(project->name()));
        // The model the chat chose with /model, beside today's figures.
        QString notes = _app.usageToday(project->name());
        const QString model = project->model().isEmpty() ? QStringLiteral("Default") : project->model();
        notes += (notes.isEmpty() ? QString() : QStringLiteral(" · ")) + QStringLiteral("Model: ") + model;
        _detail->setProjectNotes(notes, _app.claudeSignedOut(project->name()));
        _body->setCurrentWidget(_detail);
        return;
    }

    QList<ProjectRowState> rows;
    for (const ProjectConfig &project : _app.settings().projects())
        rows.append(
            {project.name(), project.path(), _app.isBotRunning(project.name()), _app.claudeSignedOut(project.name())});
    _list->setState(rows, _app.settings().skipPermissions(), claudeInstalled);
    _list->setFormattedAnswers(_app.settings().formattedAnswers());
    _list->setKeepWarmMinutes(_app.settings().keepWarmMinutes());
    _list->setStartClaudeWithBot(_app.settings().startClaudeWithBot());
    _body->setCurrentWidget(_list);
}

std::optional<ProjectConfig> MainContent::_findProject(const QString &name) const
{
    for (const ProjectConfig &project : _app.settings().projects()) {
        if (project.name() == name)
            return project;
    }
    return std::nullopt;
}

}  // namespace orva::ui
