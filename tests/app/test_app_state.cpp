#include "app/app_state.h"
#include "app/bot_manager.h"
#include "fake_shell.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QtTest>

using orva::app::OrvaTeskAppState;
using orva::core::ProjectConfig;
using orva::test::FakeShell;
using orva::test::TempHome;

namespace {

// A settings file with plain tokens, as a user writes it by hand.
QByteArray settingsWithProjects(const QStringList &names)
{
    QByteArray projects;
    for (const QString &name : names) {
        if (!projects.isEmpty())
            projects += ',';
        projects +=
            QStringLiteral(R"({"name":"%1","path":"/tmp/%1","telegramBotToken":"123:abc","telegramUserId":"42"})")
                .arg(name)
                .toUtf8();
    }
    return "{\"projects\":[" + projects + "],\"skipPermissions\":true}";
}

// The test cases share one home folder (the process-wide log keeps the folder of its first
// use); each fixture starts from its own settings file, or none.
struct Fixture
{
    FakeShell shell;
    QStringList console;
    std::unique_ptr<OrvaTeskAppState> controller;

    explicit Fixture(const QStringList &projects = {})
    {
        QFile::remove(orva::core::SettingsManager::settingsFilePath());
        if (!projects.isEmpty()) {
            orva::test::writeFile(orva::core::SettingsManager::settingsFilePath(), settingsWithProjects(projects));
        }
        OrvaTeskAppState::Options options;
        options.clock = orva::test::ManualClock::at(QTime(9, 5, 7));
        options.console = [this](const QString &line) { console << line; };
        controller = std::make_unique<OrvaTeskAppState>(shell, options);
        QCoro::waitFor(controller->initApp());
    }
};

}  // namespace

class TestAppState final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempHome> _home;

private slots:
    void initTestCase() { _home = std::make_unique<TempHome>(); }
    void cleanupTestCase() { _home.reset(); }

    void firstRunShowsOnboarding()
    {
        Fixture f;
        QVERIFY(!f.controller->isLoading());
        QVERIFY(f.controller->showOnboarding());
        QVERIFY(f.controller->botManagers().empty());
        QVERIFY(f.shell.windowVisible);
        QCOMPARE(f.shell.windowSize, QSize(400, 700));
        QCOMPARE(f.shell.windowPosition, QPoint(100, 30));
        QCOMPARE(f.shell.menuLabels(),
                 (QStringList{"No bots configured", "-", "No project configured", "Add Project...", "-",
                              "Skip Permission Prompts", "Formatted answers", "Auto-start on Login",
                              "Voice Transcription...", "-", "Hide Window", "View Logs", "Help & Guides", "Quit"}));
        QCOMPARE(f.console.first(), QStringLiteral("[Init] Starting initApp..."));
        QVERIFY(f.console.contains(QStringLiteral("[Init] Tray initialized")));
        QCOMPARE(f.shell.trayToolTip, QStringLiteral("Orva Tesk"));
    }

    void startWithTwoProjects()
    {
        Fixture f({"Alpha", "Beta"});
        QVERIFY(!f.controller->showOnboarding());
        QVERIFY(!f.shell.windowVisible);
        QCOMPARE(f.controller->botManagers().keys(), (QStringList{"Alpha", "Beta"}));
        QVERIFY(!f.controller->isBotRunning("Alpha"));
        const QStringList alpha = f.controller->activityLog("Alpha");
        QCOMPARE(alpha.first(), QStringLiteral("[09:05:07] Project loaded: Alpha"));
        QVERIFY(alpha.indexOf("[09:05:07] Tray icon set") > 0);
        QCOMPARE(f.controller->activityLog("Beta"), QStringList{"[09:05:07] Project loaded: Beta"});
        QCOMPARE(f.shell.menuLabels().mid(0, 6),
                 (QStringList{"All bots stopped", "Start All", "-", "○ Alpha", "○ Beta", "-"}));
        const auto *alphaMenu = f.shell.menuItem("○ Alpha");
        QVERIFY(alphaMenu);
        QCOMPARE(alphaMenu->children.size(), std::size_t(2));
        QCOMPARE(alphaMenu->children[0].label, QStringLiteral("Start"));
        QCOMPARE(alphaMenu->children[1].label, QStringLiteral("Edit..."));
        QVERIFY(f.shell.trayIcon.endsWith("tray_icon_stopped.ico"));
    }

    void activityLogKeepsNewestHundred()
    {
        Fixture f({"Alpha"});
        f.controller->clearLog("Alpha");
        for (int i = 1; i <= 101; ++i)
            f.controller->addLogForProject("Alpha", QStringLiteral("line %1").arg(i));
        const QStringList lines = f.controller->activityLog("Alpha");
        QCOMPARE(lines.size(), 100);
        QCOMPARE(lines.first(), QStringLiteral("[09:05:07] line 101"));
        QCOMPARE(lines.last(), QStringLiteral("[09:05:07] line 2"));
    }

    void addLogGoesToFirstProjectOrNowhere()
    {
        Fixture empty;
        empty.controller->addLog("dropped");
        QVERIFY(empty.controller->activityLogs().empty());

        Fixture two({"Alpha", "Beta"});
        two.controller->addLog("general");
        QCOMPARE(two.controller->activityLog("Alpha").first(), QStringLiteral("[09:05:07] general"));
        QVERIFY(!two.controller->activityLog("Beta").contains("[09:05:07] general"));
    }

    void renameDiscardsOldLines()
    {
        Fixture f({"Alpha", "Beta"});
        const ProjectConfig renamed("Gamma", "/tmp/g", "123:abc", "42");
        QCoro::waitFor(f.controller->projectEditor().saveProject(renamed, "Alpha"));
        QVERIFY(!f.controller->activityLogs().contains("Alpha"));
        QVERIFY(!f.controller->botManagers().contains("Alpha"));
        QCOMPARE(f.controller->activityLog("Gamma"), QStringList{"[09:05:07] Updated project: Gamma"});
        QCOMPARE(f.controller->settings().projects().first().name(), QStringLiteral("Gamma"));
        QCOMPARE(f.controller->botManagers().keys(), (QStringList{"Beta", "Gamma"}));
        QVERIFY(!f.controller->projectEditor().editingProject());
        QCOMPARE(f.controller->botManager("Gamma")->projectPath, QStringLiteral("/tmp/g"));
    }

    void addAndDeleteProjects()
    {
        Fixture f;
        QCoro::waitFor(f.controller->projectEditor().showAddProjectDialog());
        QVERIFY(f.controller->projectEditor().editingProject());
        QCOMPARE(*f.controller->projectEditor().editingProject(), ProjectConfig());
        QCoro::waitFor(
            f.controller->projectEditor().saveProject(ProjectConfig("Solo", "/tmp/s", "1:x", "7"), QString()));
        QCOMPARE(f.controller->activityLog("Solo"), QStringList{"[09:05:07] Added project: Solo"});
        QCOMPARE(f.shell.menuLabels().first(), QStringLiteral("All bots stopped"));

        // Deleting the only project leaves no line anywhere.
        QCoro::waitFor(f.controller->projectEditor().deleteProject("Solo"));
        QVERIFY(f.controller->activityLogs().empty());
        QVERIFY(f.controller->botManagers().empty());
        QVERIFY(f.controller->settings().projects().isEmpty());
        QCOMPARE(f.shell.menuLabels().first(), QStringLiteral("No bots configured"));
    }

    void deleteLogsInFirstRemainingProject()
    {
        Fixture f({"Alpha", "Beta"});
        QCoro::waitFor(f.controller->projectEditor().deleteProject("Alpha"));
        QCOMPARE(f.controller->activityLog("Beta").first(), QStringLiteral("[09:05:07] Removed project: Alpha"));
    }

    void skipPermissionsFromTheMenu()
    {
        Fixture f({"Alpha"});
        auto *before = f.controller->botManager("Alpha");
        QVERIFY(before->skipPermissions);
        const auto *item = f.shell.menuItem("Skip Permission Prompts");
        QVERIFY(item && item->checked);
        QCOMPARE(item->toolTip, orva::app::kSkipPermissionsToolTip);
        item->onTriggered();
        QTRY_VERIFY(!f.controller->settings().skipPermissions());
        QTRY_VERIFY(!f.shell.menuItem("Skip Permission Prompts")->checked);
        // A stopped project's manager is rebuilt with the new value.
        QVERIFY(!f.controller->botManager("Alpha")->skipPermissions);
        QCOMPARE(f.controller->activityLog("Alpha").first(), QStringLiteral("[09:05:07] Skip permissions disabled"));
    }

    void windowBlurAndClose()
    {
        Fixture f({"Alpha"});
        QCoro::waitFor(f.controller->windowTray().showWindow());
        QVERIFY(f.controller->windowTray().isWindowVisible());
        QVERIFY(f.shell.menuLabels().contains("Hide Window"));

        // With the form open the window stays.
        QCoro::waitFor(f.controller->projectEditor().showAddProjectDialog());
        f.controller->windowTray().onWindowBlur();
        QVERIFY(f.shell.windowVisible);
        f.controller->projectEditor().cancelEditProject();

        f.controller->windowTray().onWindowBlur();
        QVERIFY(!f.shell.windowVisible);
        QVERIFY(!f.controller->windowTray().isWindowVisible());
        QTRY_VERIFY(f.shell.menuLabels().contains("Show Window"));

        QCoro::waitFor(f.controller->windowTray().showWindow());
        QCoro::waitFor(f.controller->windowTray().onWindowClose());
        QVERIFY(!f.shell.windowVisible);
        QVERIFY(!f.shell.exitStatus);
    }

    void blurDuringOnboardingKeepsWizard()
    {
        Fixture f;
        f.controller->windowTray().onWindowBlur();
        QVERIFY(f.shell.windowVisible);
        QCoro::waitFor(f.controller->skipOnboarding());
        QVERIFY(!f.controller->showOnboarding());
        QCOMPARE(f.shell.windowSize, QSize(360, 520));
    }

    void quitStopsEveryManagerAndExits()
    {
        Fixture f({"Alpha", "Beta"});
        QCoro::waitFor(f.controller->quit());
        QCOMPARE(f.controller->activityLog("Alpha").first(), QStringLiteral("[09:05:07] Bot is not running"));
        QCOMPARE(f.controller->activityLog("Beta").first(), QStringLiteral("[09:05:07] Bot is not running"));
        QVERIFY(f.shell.trayRemoved);
        QCOMPARE(f.shell.exitStatus, 0);
    }

    void trayErrorIsReportedAndStartupGoesOn()
    {
        orva::test::writeFile(orva::core::SettingsManager::settingsFilePath(), settingsWithProjects({"Alpha"}));
        FakeShell shell;
        shell.trayError = QStringLiteral("no system tray");
        OrvaTeskAppState::Options options;
        options.console = [](const QString &) {};
        OrvaTeskAppState controller(shell, options);
        QCoro::waitFor(controller.initApp());
        QVERIFY(!controller.isLoading());
        QVERIFY(controller.activityLog("Alpha").join('\n').contains("Tray error: no system tray"));
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "test_app_state.moc"
