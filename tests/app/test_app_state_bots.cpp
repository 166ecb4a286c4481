#include "app/app_state.h"
#include "app/bot_manager.h"
#include "app/stop_signals.h"
#include "bot/prompt_queue.h"
#include "bot/usage_tally.h"
#include "fake_bot_api.h"
#include "fake_claude.h"
#include "fake_shell.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QtTest>

#include <csignal>

using orva::app::OrvaTeskAppState;
using orva::core::ProjectConfig;
using orva::test::FakeBotApi;
using orva::test::FakeShell;

namespace {

QString tokenOf(const QString &name)
{
    return QStringLiteral("1000:token-of-%1").arg(name);
}

}  // namespace

// The controller with bots that really run: the fake Bot API and the fake CLI.
class TestAppStateBots final : public QObject
{
    Q_OBJECT

private:
    orva::test::TempHome *_home = nullptr;
    FakeBotApi *_api = nullptr;
    orva::test::FakeClaude *_claude = nullptr;
    FakeShell *_shell = nullptr;
    std::unique_ptr<OrvaTeskAppState> _controller;

    QString folder(const QString &name) const
    {
        const QString path = _home->filePath("projects/" + name);
        QDir().mkpath(path);
        return path;
    }

    // `moreSettings` goes into the settings file after the projects (",\"key\":value").
    void startController(const QStringList &names, const QByteArray &moreSettings = {})
    {
        QByteArray projects;
        for (const QString &name : names) {
            _api->addBot(tokenOf(name), name + "_bot");
            projects += (projects.isEmpty() ? "" : ",")
                + QStringLiteral(R"({"name":"%1","path":"%2","telegramBotToken":"%3","telegramUserId":"42"})")
                      .arg(name, folder(name), tokenOf(name))
                      .toUtf8();
        }
        if (!names.isEmpty()) {
            QVERIFY(orva::test::writeFile(orva::core::SettingsManager::settingsFilePath(),
                                          "{\"projects\":[" + projects + "]" + moreSettings + "}"));
        }
        OrvaTeskAppState::Options options;
        options.clock = orva::test::ManualClock::at(QTime(8, 0, 0));
        options.console = [](const QString &) {};
        _controller = std::make_unique<OrvaTeskAppState>(*_shell, options);
        QCoro::waitFor(_controller->initApp());
    }

    static QStringList messages(const QStringList &lines)
    {
        QStringList out;
        for (const QString &line : lines)
            out << line.mid(11);  // "[08:00:00] "
        return out;
    }

private slots:
    // The process-wide log keeps the home folder of its first use, so one home serves every case.
    void initTestCase() { _home = new orva::test::TempHome; }
    void cleanupTestCase() { delete _home; }

    void init()
    {
        QFile::remove(orva::core::SettingsManager::settingsFilePath());
        _api = new FakeBotApi;
        qputenv("ORVA_TESK_TELEGRAM_API", _api->baseUrl().toUtf8());
        _claude = new orva::test::FakeClaude;
        QVERIFY(_claude->isValid());
        _claude->putOnPath();
        _shell = new FakeShell;
    }

    void cleanup()
    {
        if (_controller)
            QCoro::waitFor(_controller->stopAll());
        _controller.reset();
        delete _shell;
        delete _claude;
        delete _api;
    }

    void skipPermissionsLeavesRunningBotsAlone()
    {
        startController({"A", "B"});
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        QPointer<orva::app::BotManager> managerA = _controller->botManager("A");
        QPointer<orva::app::BotManager> managerB = _controller->botManager("B");

        QCoro::waitFor(_controller->handleSkipPermissionsChanged(false));
        QCOMPARE(_controller->botManager("A"), managerA.data());  // running: kept as it was
        QVERIFY(_controller->botManager("A")->skipPermissions);
        QVERIFY(_controller->botManager("B") != managerB.data());  // stopped: rebuilt
        QVERIFY(!_controller->botManager("B")->skipPermissions);

        QCoro::waitFor(_controller->windowTray().updateTrayMenu());
        QCOMPARE(_shell->menuLabels().mid(0, 5), (QStringList{"1/2 bots running", "Stop All", "-", "● A", "○ B"}));
        QVERIFY(_shell->trayIcon.endsWith("tray_icon_running.ico"));
        const auto *stopAll = _shell->menuItem("Stop All");
        stopAll->onTriggered();
        QTRY_VERIFY(!_controller->isBotRunning("A"));
        QTRY_COMPARE(_shell->menuLabels().first(), QStringLiteral("All bots stopped"));
    }

    // The switch as the settings file holds it reaches the bots (headless mode reads only the
    // file); changed later, it reaches the running bot at once and the file.
    void formattedAnswersFollowTheSetting()
    {
        startController({"A"}, R"(,"formattedAnswers":false)");
        QVERIFY(!_controller->settings().formattedAnswers());
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        QVERIFY(!_controller->botManager("A")->botService()->formattedAnswers());

        QCoro::waitFor(_controller->handleFormattedAnswersChanged(true));
        QVERIFY(_controller->botManager("A")->botService()->formattedAnswers());
        QVERIFY(orva::test::readFile(orva::core::SettingsManager::settingsFilePath())
                    .contains(R"("formattedAnswers":true)"));
        QCoro::waitFor(_controller->windowTray().updateTrayMenu());
        QVERIFY(_shell->menuItem("Formatted answers")->checked);
    }

    void completingOnboardingStartsTheBot()
    {
        startController({});
        QVERIFY(_controller->showOnboarding());
        _api->addBot(tokenOf("first"));
        const ProjectConfig project("first", folder("first"), tokenOf("first"), "42");
        QCoro::waitFor(_controller->projectEditor().completeOnboarding(project));
        QVERIFY(!_controller->showOnboarding());
        QCOMPARE(_shell->windowSize, QSize(360, 520));
        QVERIFY(_controller->isBotRunning("first"));
        const QStringList log = messages(_controller->activityLog("first"));
        QCOMPARE(log.first(), QStringLiteral("Bot started"));
        QCOMPARE(log.at(1), QStringLiteral("Bot running"));
        QCOMPARE(log.last(), QStringLiteral("Added project: first"));
        QVERIFY(log.contains("Claude CLI found: " + _claude->executablePath()));
    }

    void editingARunningProjectAsksFirst()
    {
        startController({"A"});
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        const ProjectConfig project = _controller->settings().projects().first();

        _shell->stopBotAnswer = false;
        QCoro::waitFor(_controller->projectEditor().showEditProjectDialog(project));
        QCOMPARE(_shell->stopBotQuestions, 1);
        QVERIFY(_controller->isBotRunning("A"));
        QVERIFY(!_controller->projectEditor().editingProject());

        _shell->stopBotAnswer = true;
        QCoro::waitFor(_controller->projectEditor().showEditProjectDialog(project));
        QVERIFY(!_controller->isBotRunning("A"));
        QCOMPARE(_controller->projectEditor().editingProject(), std::optional<ProjectConfig>(project));
        QVERIFY(_shell->windowVisible);
    }

    void updateRequiredBlocksEveryBot()
    {
        startController({"A"});
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        orva::update::UpdateCheckResult result;
        result.status = orva::update::UpdateStatus::updateRequired;
        _controller->onCheckResult(result);
        QCOMPARE(_shell->updateDialogs, 1);
        QVERIFY(_controller->botManager("A")->updateRequired());
        QCOMPARE(messages(_controller->activityLog("A")).first(),
                 QStringLiteral("Update required - blocking all messages"));
        _api->pushText(tokenOf("A"), 42, 42, "hello");
        QVERIFY(_api->waitForCall("sendMessage"));
        QVERIFY(_api->lastCall("sendMessage").text("text").contains("*Update Required*"));
        QVERIFY(_claude->invocations().isEmpty());
    }

    // A run that finds the CLI signed out marks the project until a later run succeeds, also
    // across a restart of its bot; each run's figures reach today's line. Every change redraws.
    void signInStateAndUsageReachTheProject()
    {
        QFile::remove(orva::bot::UsageTally::pathFor(tokenOf("A"), folder("A")));
        startController({"A"});
        QCOMPARE(_controller->usageToday("A"), QStringLiteral("Today: 0 runs · 0 in · 0 out · $0.0000"));
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        int redraws = 0;
        // The counter lives in this function: so does the connection (the controller outlives it).
        QObject counting;
        connect(_controller.get(), &OrvaTeskAppState::changed, &counting, [&] { ++redraws; });
        const QString login = QStringLiteral("OAuth token has expired · Please run /login");
        _claude->setForPrompt("signed out",
                              orva::test::FakeClaudeScript().init().text(login).result(login, true).exitCode(1));
        _claude->setForPrompt("fine", orva::test::FakeClaudeScript().init().text("ok").result("ok"));

        _api->pushText(tokenOf("A"), 42, 42, "signed out");
        QTRY_VERIFY(_controller->claudeSignedOut("A"));
        QVERIFY(redraws > 0);
        QCoro::waitFor(_controller->toggleBot("A"));
        QTRY_VERIFY(!_controller->isBotRunning("A"));
        QVERIFY(_controller->claudeSignedOut("A"));
        QCoro::waitFor(_controller->toggleBot("A"));
        QTRY_VERIFY(_controller->isBotRunning("A"));

        _api->pushText(tokenOf("A"), 42, 42, "fine");
        QTRY_VERIFY_WITH_TIMEOUT(!_controller->claudeSignedOut("A"), 20'000);
        // The fake's result line: 4 + 100 + 2000 tokens in, 20 out, $0.01; the failed run's too.
        // The second run continues the first's session, whose running total its result reports
        // ($0.02): only what the run added counts.
        QTRY_COMPARE(_controller->usageToday("A"), QStringLiteral("Today: 2 runs · 4.2k in · 40 out · $0.0200"));
        // The run is over once its journal is gone; later cases share the home.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(orva::bot::PromptQueue::journalPathFor(tokenOf("A"), folder("A"))),
                                 20'000);
        QFile::remove(orva::bot::UsageTally::pathFor(tokenOf("A"), folder("A")));
    }

    // Managers made after a forced-update answer start with the gate shut: a text to their bot
    // gets the notice, never a run.
    void updateRequiredHoldsForLaterManagers_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("skip permissions toggled") << "skip";
        QTest::newRow("project saved") << "save";
        QTest::newRow("onboarding finished") << "onboarding";
    }

    void updateRequiredHoldsForLaterManagers()
    {
        QFETCH(QString, change);
        startController(change == "onboarding" ? QStringList{} : QStringList{"A"});
        orva::update::UpdateCheckResult result;
        result.status = orva::update::UpdateStatus::updateRequired;
        _controller->onCheckResult(result);

        if (change == "skip") {
            QCoro::waitFor(_controller->handleSkipPermissionsChanged(false));
        } else if (change == "save") {
            const ProjectConfig project = _controller->settings().projects().first();
            QCoro::waitFor(_controller->projectEditor().saveProject(project, project.name()));
        } else {
            _api->addBot(tokenOf("A"), "A_bot");
            QCoro::waitFor(
                _controller->projectEditor().completeOnboarding(ProjectConfig("A", folder("A"), tokenOf("A"), "42")));
        }
        QVERIFY(_controller->botManager("A")->updateRequired());
        if (!_controller->isBotRunning("A"))
            QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        QTRY_VERIFY(_api->waitingPolls() > 0);
        _api->pushText(tokenOf("A"), 42, 42, "hello");
        QVERIFY(_api->waitForCall("sendMessage"));
        QVERIFY(_api->lastCall("sendMessage").text("text").contains("*Update Required*"));
        QVERIFY(_claude->invocations().isEmpty());
    }

    // SIGTERM or SIGINT during a run quits as "Quit" does, and ends the CLI too: a stop alone
    // would leave it running after the program is gone. The chat learns that its message was
    // not finished.
    void aStopSignalEndsTheRunningCli_data()
    {
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void aStopSignalEndsTheRunningCli()
    {
        QFETCH(int, stopSignal);
        startController({"A"});
        _claude->setStream(orva::test::FakeClaudeScript().init().hang());
        QVERIFY(QCoro::waitFor(_controller->botManager("A")->start()));
        QTRY_VERIFY(_api->waitingPolls() > 0);
        _api->pushText(tokenOf("A"), 42, 42, "a long job");
        QTRY_COMPARE(_claude->invocations().size(), 1);
        const auto pid = pid_t(_claude->invocations().first().pid);
        QVERIFY(::kill(pid, 0) == 0);

        orva::app::StopSignals stopSignals;
        QVERIFY(stopSignals.install());
        orva::app::quitOnStopRequest(stopSignals, *_controller);
        ::raise(stopSignal);
        QTRY_COMPARE_WITH_TIMEOUT(_shell->exitStatus, std::optional<int>(0), 30000);
        QVERIFY(!_controller->isBotRunning("A"));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 30000);
        QVERIFY2(_api->sentTexts(tokenOf("A"), 42).contains("⏹️ The run was ended on the computer."),
                 qPrintable(_api->sentTexts(tokenOf("A"), 42).join(" | ")));
    }
};

QTEST_GUILESS_MAIN(TestAppStateBots)
#include "test_app_state_bots.moc"
