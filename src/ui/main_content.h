#pragma once

#include "core/settings.h"
#include "ui/project_form.h"
#include "ui/voice_settings_view.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QStackedLayout;
class QStackedWidget;

namespace orva::app {
class OrvaTeskAppState;
}

namespace orva::ui {

class ClaudeCliWarning;
class MainHeader;
class NoticeBar;
class ProjectDetailView;
class ProjectListView;
class Spinner;
class UpdateBanner;

// The main screen. It owns no data: every redraw reads the controller's state, and every action
// goes back to the controller's operations. Its own state is the selected project and the
// form's texts.
class MainContent final : public QWidget
{
    Q_OBJECT

public:
    enum class Page { loading, form, voice, list, detail, nothing };

    explicit MainContent(orva::app::OrvaTeskAppState &app, QWidget *parent = nullptr);

    // Draws the screen from the controller's state now; changes are otherwise drawn together
    // on the next turn of the event loop.
    void redraw();

    Page page() const;
    std::optional<QString> selectedProjectName() const { return _selectedProjectName; }
    void selectProject(const QString &name);

    ProjectListView *projectList() const { return _list; }
    ProjectDetailView *projectDetail() const { return _detail; }
    ProjectForm *projectForm() const { return _form; }
    VoiceSettingsView *voiceSettings() const { return _voice; }
    MainHeader *header() const { return _header; }
    UpdateBanner *updateBanner() const { return _banner; }
    ClaudeCliWarning *cliWarning() const { return _cliWarning; }
    NoticeBar *notice() const { return _notice; }

    static orva::core::ProjectConfig toProject(const ProjectFields &fields);
    static ProjectFields toFields(const orva::core::ProjectConfig &project);

private:
    void _onStateChanged();
    void _scheduleRedraw();
    void _syncForm();
    void _redrawMain();
    std::optional<orva::core::ProjectConfig> _findProject(const QString &name) const;
    // Starts one of the controller's operations; it runs on by itself.
    void _run(QCoro::Task<> task);

    orva::app::OrvaTeskAppState &_app;
    QStackedLayout *_pages;
    QWidget *_loadingPage;
    Spinner *_spinner;
    ProjectForm *_form;
    VoiceSettingsView *_voice;
    QWidget *_mainPage;
    UpdateBanner *_banner;
    MainHeader *_header;
    ClaudeCliWarning *_cliWarning;
    QStackedWidget *_body;
    ProjectListView *_list;
    ProjectDetailView *_detail;
    QWidget *_nothing;
    NoticeBar *_notice;

    std::optional<QString> _selectedProjectName;
    std::optional<orva::core::ProjectConfig> _formProject;
    // The voice section was open at the last sync: it is filled only when it opens, so a failed
    // save keeps what the user typed.
    bool _voiceOpen = false;
    bool _redrawScheduled = false;
};

}  // namespace orva::ui
