#pragma once

#include "app/app_state.h"
#include "fake_bot_api.h"
#include "support/temp_home.h"
#include "ui/widget_shell.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace orva::ui {
class AppWindow;
class MainContent;
}  // namespace orva::ui

namespace orva::test {

// One project of a fixture's settings file. Its folder is made inside the temporary home and
// its bot is known to the fake Bot API, so it can really be started.
struct ProjectSpec
{
    QString name;
    QString path;  // empty: a new folder named after the project
};

// The real controller with the real widget shell, over a temporary home with a settings file,
// the fake Telegram Bot API on loopback and, when asked for, a stand-in `claude` executable
// where the CLI search looks. Start-up runs in the constructor unless told otherwise.
class DesktopFixture final
{
public:
    struct Config
    {
        QList<ProjectSpec> projects;
        bool claudeInstalled = true;
        bool trayAvailable = true;
        bool initialise = true;
    };

    explicit DesktopFixture(Config config);
    DesktopFixture() : DesktopFixture(Config{}) { }
    ~DesktopFixture();

    void init();
    // Lets queued redraws and tray-menu rebuilds happen.
    void flush();
    // Starts or stops a project's bot and waits for the result.
    bool startBot(const QString &name);
    void stopBot(const QString &name);
    // Makes the CLI search find (or miss) an executable named claude.
    void setClaudeInstalled(bool installed);

    orva::app::OrvaTeskAppState &app() { return *_app; }
    orva::ui::WidgetShell &shell() { return *_shell; }
    orva::ui::MainContent *main() const;
    orva::ui::AppWindow *window() const;
    FakeBotApi &api() { return _api; }
    TempHome &home() { return _home; }
    QString tokenOf(const QString &name) const;
    QString folderOf(const QString &name) const;
    QStringList console;

private:
    // The process-wide log is opened once, under the test's own HOME, before any temporary
    // home replaces it: the fixtures' homes come and go, the log file must not.
    struct ProcessLog
    {
        ProcessLog();
    } _processLog;
    TempHome _home;
    QByteArray _savedPath;
    FakeBotApi _api;
    std::unique_ptr<orva::ui::WidgetShell> _shell;
    std::unique_ptr<orva::app::OrvaTeskAppState> _app;
    QStringList _names;
};

// The rendered tray menu as text: "-" for separators, "(off) " before disabled items, "[x] " /
// "[ ] " before check boxes, and submenus as "label {child, child}", with `submenuMark` before
// the label.
QStringList describeMenu(const QMenu *menu, const QString &submenuMark = QString());
QAction *findMenuAction(const QMenu *menu, const QString &label);

}  // namespace orva::test
