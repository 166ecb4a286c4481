/*
 * Drives the desktop shell (tray menu, main window and its overlay dialogs) through a
 * DesktopFixture and checks that the tray menu, tray icon, main-screen switches and application
 * state stay in step. initTestCase routes http, https and file URLs to a UrlRecorder, so nothing
 * reaches the real desktop and tests can count what was opened; init empties that record before
 * each test. Each test builds its own fixture, acts through real menu actions, buttons or events,
 * then waits with QTRY_ macros or flush() for queued updates before comparing. Menus are compared
 * as the string lists describeMenu produces, where "[x]"/"[ ]" show check state and "-" a
 * separator.
 */
#include "desktop_fixture.h"

#include "app/app_state.h"
#include "core/log_service.h"
#include "ui/app_window.h"
#include "ui/main_content.h"
#include "ui/main_sections.h"
#include "ui/overlay_dialog.h"
#include "ui/project_form.h"
#include "ui/project_list_view.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/tray_icon.h"
#include "update/update_service.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

using orva::test::describeMenu;
using orva::test::DesktopFixture;
using orva::test::findMenuAction;
using Page = orva::ui::MainContent::Page;

// Receives what the program hands to the desktop's URL opener.
class UrlRecorder final : public QObject
{
    Q_OBJECT

public:
    // Holds URLs in the order they were opened, so tests can compare both count and sequence.
    QList<QUrl> urls;

public slots:
    // Found by name through QDesktopServices::setUrlHandler, so it must stay a slot named "open"
    // that takes a const QUrl reference.
    void open(const QUrl &url) { urls << url; }
};

class TestWidgetShell final : public QObject
{
    Q_OBJECT

    UrlRecorder _opened;

private slots:
    void initTestCase()
    {
        // The theme is applied once for the whole run, so every fixture's widgets are styled the
        // same way.
        orva::ui::theme::apply(*qApp);
        // Covering "file" as well as the web schemes lets viewLogsOpensTheLogFile see the log
        // file's local URL instead of a viewer opening.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_opened, "open");
    }
    void cleanupTestCase()
    {
        // Handlers point at _opened, a member of this object, so they are removed before the test
        // object goes away.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    void init() { _opened.urls.clear(); }

    void trayMenuWithoutProjects()
    {
        DesktopFixture f;
        QMenu *menu = f.shell().tray()->menu();
        QVERIFY(menu);
        // With no projects the menu offers "Hide Window", whereas the two-project fixture below
        // offers "Show Window", so the two fixtures start with the window in different states.
        QCOMPARE(describeMenu(menu),
                 (QStringList{"(off) No bots configured", "-", "(off) No project configured", "Add Project...", "-",
                              "[x] Skip Permission Prompts", "[x] Formatted answers", "[ ] Auto-start on Login",
                              "Voice Transcription...", "-", "Hide Window", "View Logs", "Help & Guides", "Quit"}));
        QCOMPARE(f.shell().tray()->systemTrayIcon()->toolTip(), QStringLiteral("Orva Tesk"));
        // Nothing runs, so the icon path names the stopped icon.
        QVERIFY(f.shell().tray()->iconPath().contains("tray_icon_stopped"));
    }

    void trayMenuWithBotsStoppedAndRunning()
    {
        DesktopFixture f({.projects = {{"A"}, {"B"}}});
        QCOMPARE(describeMenu(f.shell().tray()->menu()),
                 (QStringList{"(off) All bots stopped", "Start All", "-", "○ A {Start, Edit...}",
                              "○ B {Start, Edit...}", "-", "Add Project...", "-", "[x] Skip Permission Prompts",
                              "[x] Formatted answers", "[ ] Auto-start on Login", "Voice Transcription...", "-",
                              "Show Window", "View Logs", "Help & Guides", "Quit"}));
        QVERIFY(f.startBot("A"));
        // The menu is rebuilt after the bot starts rather than at once, hence QTRY; mid(0, 5)
        // keeps only the status and project rows that change, and "1/2" counts running bots over
        // configured ones.
        QTRY_COMPARE(
            describeMenu(f.shell().tray()->menu()).mid(0, 5),
            (QStringList{"(off) 1/2 bots running", "Stop All", "-", "● A {Stop, Edit...}", "○ B {Start, Edit...}"}));
        QVERIFY(f.shell().tray()->iconPath().contains("tray_icon_running"));

        // "Stop All" from the rendered menu stops A only, and the rebuilt menu says so.
        findMenuAction(f.shell().tray()->menu(), "Stop All")->trigger();
        QTRY_VERIFY(!f.app().isBotRunning("A"));
        QTRY_COMPARE(describeMenu(f.shell().tray()->menu()).first(), QStringLiteral("(off) All bots stopped"));
        QVERIFY(f.shell().tray()->iconPath().contains("tray_icon_stopped"));
    }

    void skipPermissionsCheckBoxFlips()
    {
        DesktopFixture f({.projects = {{"A"}}});
        findMenuAction(f.shell().tray()->menu(), "Skip Permission Prompts")->trigger();
        QTRY_VERIFY(!f.app().settings().skipPermissions());
        QTRY_VERIFY(describeMenu(f.shell().tray()->menu()).contains("[ ] Skip Permission Prompts"));
        // The main screen's switch follows the setting later than the menu does, so queued work is
        // flushed before reading it.
        f.flush();
        QVERIFY(!f.main()->projectList()->skipPermissionsSwitch()->isChecked());
    }

    // The tray's check box and the main screen's switch show the one setting.
    void formattedAnswersSwitchFlips()
    {
        DesktopFixture f({.projects = {{"A"}}});
        f.flush();
        // Formatted answers start switched on, so the first trigger turns them off.
        QVERIFY(f.main()->projectList()->formattedAnswersSwitch()->isChecked());
        findMenuAction(f.shell().tray()->menu(), "Formatted answers")->trigger();
        QTRY_VERIFY(!f.app().settings().formattedAnswers());
        QTRY_VERIFY(describeMenu(f.shell().tray()->menu()).contains("[ ] Formatted answers"));
        f.flush();
        QVERIFY(!f.main()->projectList()->formattedAnswersSwitch()->isChecked());
        // Goes the other way: the main screen's switch writes the setting back on.
        f.main()->projectList()->formattedAnswersSwitch()->click();
        QTRY_VERIFY(f.app().settings().formattedAnswers());
    }

    // Two outcomes of the question: "Cancel" leaves A running on the list page, "Stop Bot" stops A
    // and opens its form.
    void editingARunningProjectAsksFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opensForm");
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Stop Bot") << "Stop Bot" << true;
    }
    void editingARunningProjectAsksFirst()
    {
        QFETCH(QString, button);
        QFETCH(bool, opensForm);
        DesktopFixture f({.projects = {{"A"}}});
        QVERIFY(f.startBot("A"));
        // The tray's "Edit..." of the project.
        QMenu *projectMenu = findMenuAction(f.shell().tray()->menu(), "● A")->menu();
        findMenuAction(projectMenu, "Edit...")->trigger();
        QTRY_VERIFY(f.shell().botRunningDialog());
        auto *dialog = f.shell().botRunningDialog();
        QVERIFY(f.window()->isVisible());  // shown before asking
        QVERIFY(dialog->isVisible());
        // While the question is open the root widget is disabled, so nothing under it takes
        // clicks.
        QVERIFY(!f.shell().root()->isEnabled());  // the screen under the question takes no input

        dialog->button(button)->click();
        QTRY_VERIFY(!f.shell().botRunningDialog());
        f.flush();
        // For the "Stop Bot" row opensForm is true, so the page must be the form and A must no
        // longer be running.
        QTRY_COMPARE(f.main()->page(), opensForm ? Page::form : Page::list);
        QCOMPARE(f.app().isBotRunning("A"), !opensForm);
        QVERIFY(f.shell().root()->isEnabled());
        if (opensForm)
            QCOMPARE(f.main()->projectForm()->nameField()->text(), QStringLiteral("A"));
    }

    void updateDialogStaysOpenAfterDownload()
    {
        using namespace orva::update;
        DesktopFixture f({.projects = {{"A"}}});
        UpdateCheckResult required;
        required.status = UpdateStatus::updateRequired;
        required.versionInfo =
            VersionInfo{"2.0.0", "2.0.0", "http://127.0.0.1:9/get", QStringLiteral("Faster, safer.")};
        f.app().onCheckResult(required);
        f.flush();
        auto *dialog = f.shell().updateRequiredDialog();
        QVERIFY(dialog);
        // The required-update dialog is built even while the window is hidden and shows with the
        // window later.
        QVERIFY(!f.window()->isVisible());  // it waits in the hidden window
        QCOMPARE(dialog->releaseNotes(), QStringLiteral("Faster, safer."));
        // A required update cannot be dismissed, unlike an optional one.
        QVERIFY(!dialog->isDismissible());

        f.shell().showWindow();
        QVERIFY(dialog->isVisible());
        dialog->button("Download Update")->click();
        // Opening is asynchronous, so the count is polled until the recorder has the one URL.
        QTRY_COMPARE(_opened.urls.size(), 1);  // the download page, in the browser
        // Downloading does not close the dialog; the screen stays locked behind it.
        QVERIFY(dialog->isVisible());
        QVERIFY(!f.shell().root()->isEnabled());

        // A second report does not stack a second dialog.
        f.app().onCheckResult(required);
        f.flush();
        QCOMPARE(f.shell().updateRequiredDialog(), dialog);
        // Counting children of the panel confirms no second dialog was created and hidden.
        QCOMPARE(f.window()->panel()->findChildren<orva::ui::UpdateRequiredDialog *>().size(), 1);
    }

    void updateDialogQuitEndsTheProgram()
    {
        using namespace orva::update;
        DesktopFixture f({.projects = {{"A"}}});
        QVERIFY(f.startBot("A"));
        UpdateCheckResult required;
        required.status = UpdateStatus::updateRequired;
        f.app().onCheckResult(required);
        f.flush();
        // This result has no versionInfo, so the dialog shows no release notes.
        QVERIFY(f.shell().updateRequiredDialog()->releaseNotes().isEmpty());
        // exitApplication ends the running event loop: give it one to end.
        QEventLoop loop;
        // Scheduling the click with a zero timer makes it happen inside loop.exec(), the loop that
        // exitApplication is expected to end.
        QTimer::singleShot(0, f.shell().updateRequiredDialog()->button("Quit"), &QPushButton::click);
        // If nothing ends the loop within 30 s, exit code 99 fails the comparison instead of
        // hanging the run.
        QTimer::singleShot(30000, &loop, [&loop] { loop.exit(99); });
        QCOMPARE(loop.exec(), 0);
        // Quitting through the dialog also stopped the running bot.
        QVERIFY(!f.app().isBotRunning("A"));
    }

    void closeButtonAndFocusLossHide()
    {
        DesktopFixture f({.projects = {{"A"}}});
        QCoro::waitFor(f.app().windowTray().showWindow());
        f.flush();
        QVERIFY(f.window()->isVisible());
        QVERIFY(describeMenu(f.shell().tray()->menu()).contains("Hide Window"));
        // close() returning false means the close was refused; the window is hidden instead and
        // the shell's visibility state follows.
        QVERIFY(!f.window()->close());
        f.flush();
        QVERIFY(!f.window()->isVisible());
        QVERIFY(!f.app().windowTray().isWindowVisible());
        QTRY_VERIFY(describeMenu(f.shell().tray()->menu()).contains("Show Window"));

        // Focus going to another application hides the window, except while the form is open.
        QWidget other;
        // With the add-project form open, losing focus to another window must not hide the window.
        QCoro::waitFor(f.app().projectEditor().showAddProjectDialog());
        QVERIFY(QTest::qWaitForWindowActive(f.window()));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.flush();
        QVERIFY(f.window()->isVisible());
        // After the form is cancelled, the same loss of focus hides it.
        f.app().projectEditor().cancelEditProject();
        f.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window()));
        other.activateWindow();
        QTRY_VERIFY(!f.window()->isVisible());
        QVERIFY(!f.app().windowTray().isWindowVisible());
    }

    void viewLogsOpensTheLogFile()
    {
        DesktopFixture f({.projects = {{"A"}}});
        orva::core::LogService::instance().info("App", "something worth reading");
        findMenuAction(f.shell().tray()->menu(), "View Logs")->trigger();
        // Project A's activity log gets an "Opened log file" entry when the log file is handed to
        // the URL opener.
        QTRY_VERIFY(f.app().activityLog("A").first().endsWith("Opened log file"));
        QCOMPARE(_opened.urls, QList<QUrl>{QUrl::fromLocalFile(orva::core::LogService::instance().logPath())});

        findMenuAction(f.shell().tray()->menu(), "Help & Guides")->trigger();
        // "Help & Guides" goes through the same opener, so it adds a second recorded URL.
        QCOMPARE(_opened.urls.size(), 2);
    }

    void withoutATrayTheWindowStaysReachable()
    {
        // No system tray: the window must stay reachable through its taskbar button and a context
        // menu.
        DesktopFixture f({.projects = {{"A"}, {"B"}}, .trayAvailable = false});
        QVERIFY(f.window()->hasTaskbarButton());
        const QStringList log = f.app().activityLog("A");
        // The missing tray is reported once as a notice, not as an error.
        QCOMPARE(log.filter(orva::ui::WidgetShell::kNoTrayNotice).size(), 1);
        QVERIFY(log.filter("Tray error").isEmpty());

        QCoro::waitFor(f.app().windowTray().showWindow());
        QVERIFY(QTest::qWaitForWindowActive(f.window()));
        // Clicking elsewhere leaves it; the close button minimises it rather than hiding it.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.flush();
        QVERIFY(f.window()->isVisible());
        QVERIFY(!f.window()->close());
        f.flush();
        // Without a tray, closing minimises, so the window can still be restored from the taskbar.
        QVERIFY(f.window()->isMinimized());

        // The tray's menu, Quit included, opens from the window instead.
        f.window()->showNormal();
        f.flush();
        QWidget *anywhere = f.main()->header();
        // A synthetic right-click at (5, 5) on the header, with matching global coordinates,
        // stands in for a user's context-menu click.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), anywhere->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(anywhere, &rightClick);
        QTRY_VERIFY(f.shell().tray()->menu()->isVisible());
        QVERIFY(findMenuAction(f.shell().tray()->menu(), "Quit"));
        f.shell().tray()->menu()->hide();

        // Another icon change says nothing more.
        QVERIFY(f.startBot("A"));
        // Starting A changes the icon state, yet the notice count stays at one.
        QCOMPARE(f.app().activityLog("A").filter(orva::ui::WidgetShell::kNoTrayNotice).size(), 1);
    }
};

QTEST_MAIN(TestWidgetShell)
#include "test_widget_shell.moc"
