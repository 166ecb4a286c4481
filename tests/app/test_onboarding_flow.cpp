// The onboarding's logic without a screen: the proceed rule of each step, the token checks (no
// request under 20 characters, only the answer for the current text counts), the user ID rule,
// handing over exactly one project as typed, skipping, and the CLI check reaching the controller.

#include "app/app_state.h"
#include "app/fake_shell.h"
#include "app/onboarding_fakes.h"
#include "support/temp_home.h"

#include "core/detached_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace orva::test;
using orva::app::OnboardingFlow;
using orva::app::OrvaTeskAppState;

class TestOnboardingFlow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsUnlockOneByOneAndKeepValues();
    void tokenAnswers_data();
    void tokenAnswers();
    void overlappingChecksKeepTheCurrentTextsResult_data();
    void overlappingChecksKeepTheCurrentTextsResult();
    void userIdRule_data();
    void userIdRule();
    void projectNeedsFolderAndName();
    void completeHandsOverOneProjectAsTyped();
    void skipOnlyOnWelcomeAndOnlyOnce();
    void cliChecksReachTheController();
};

void TestOnboardingFlow::stepsUnlockOneByOneAndKeepValues()
{
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    QSignalSpy changed(&flow, &OnboardingFlow::changed);
    flow.start();
    QVERIFY(flow.state().isCheckingCli);
    QCOMPARE(changed.size(), 1);

    // Welcome always lets the user on, and there is nothing before it.
    QVERIFY(flow.canProceed());
    flow.previousStep();
    QCOMPARE(flow.state().currentStep, 0);
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 1);

    // Prerequisites: blocked while the check runs and after a miss; a find unlocks it.
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 1);
    harness.cliChecks.answerNext(cliMissing());
    QTRY_VERIFY(!flow.state().isCheckingCli);
    QVERIFY(!flow.canProceed());
    orva::core::startDetached(flow.checkClaudeCli(), &flow);
    QVERIFY(flow.state().isCheckingCli);
    harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
    QTRY_VERIFY(flow.canProceed());
    QCOMPARE(flow.state().cliPath, std::optional<QString>(QStringLiteral("/usr/local/bin/claude")));
    flow.nextStep();

    // Create Bot: only an accepted token with a user name unlocks it.
    QVERIFY(!flow.canProceed());
    flow.validateBotToken(kSampleToken);
    harness.tokenChecks.answer(kSampleToken, validBot(QStringLiteral("orva_demo_bot")));
    QTRY_VERIFY(flow.canProceed());
    flow.nextStep();

    // User ID, then Project, then Launch.
    QVERIFY(!flow.canProceed());
    flow.onUserIdChanged(QStringLiteral("123456789"));
    QVERIFY(flow.canProceed());
    flow.nextStep();
    QVERIFY(!flow.canProceed());
    flow.onProjectSelected(QStringLiteral("/work/orva-demo"), QStringLiteral("orva-demo"));
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 5);
    QVERIFY(flow.canProceed());

    // Going back keeps everything and repeats no check.
    const int changesBefore = changed.size();
    for (int step = 4; step >= 0; --step) {
        flow.previousStep();
        QCOMPARE(flow.state().currentStep, step);
    }
    QCOMPARE(changed.size(), changesBefore + 5);
    QCOMPARE(flow.state().botUsername, std::optional<QString>(QStringLiteral("orva_demo_bot")));
    QCOMPARE(flow.state().userId, QStringLiteral("123456789"));
    QCOMPARE(flow.state().projectName, QStringLiteral("orva-demo"));
    QCOMPARE(harness.tokenChecks.arguments.size(), 1);
    QCOMPARE(harness.cliChecks.arguments.size(), 2);
    QVERIFY(harness.completed.isEmpty());
}

void TestOnboardingFlow::tokenAnswers_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("error");
    QTest::newRow("19 characters: no request") << kSampleToken.left(19) << false << false << QString() << QString();
    QTest::newRow("accepted") << kSampleToken << true << true << "orva_demo_bot" << QString();
    QTest::newRow("accepted without a user name") << kSampleToken << true << true << QString() << QString();
    QTest::newRow("rejected by Telegram") << kSampleToken << true << false << QString() << "Unauthorized";
    QTest::newRow("network failure") << kSampleToken.left(20) << true << false << QString()
                                     << "Network error - check your internet connection";
}

void TestOnboardingFlow::tokenAnswers()
{
    QFETCH(QString, token);
    QFETCH(bool, answered);
    QFETCH(bool, isValid);
    QFETCH(QString, username);
    QFETCH(QString, error);
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 2));

    flow.validateBotToken(token);
    QCOMPARE(flow.state().botToken, token);
    QCOMPARE(flow.state().isValidatingToken, answered);
    QCOMPARE(harness.tokenChecks.arguments, answered ? QStringList{token} : QStringList{});
    if (answered) {
        const auto bot = validBot(username.isEmpty() ? std::nullopt : std::optional<QString>(username));
        QVERIFY(harness.tokenChecks.answer(token, isValid ? bot : rejected(error)));
        QTRY_VERIFY(!flow.state().isValidatingToken);
    }

    QCOMPARE(flow.state().botUsername.value_or(QString()), username);
    QCOMPARE(flow.state().tokenError.value_or(QString()), error);
    QCOMPARE(flow.canProceed(), !username.isEmpty());
}

void TestOnboardingFlow::overlappingChecksKeepTheCurrentTextsResult_data()
{
    QTest::addColumn<bool>("currentAnsweredFirst");
    QTest::newRow("answers in order") << false;
    QTest::newRow("answers out of order") << true;
}

void TestOnboardingFlow::overlappingChecksKeepTheCurrentTextsResult()
{
    QFETCH(bool, currentAnsweredFirst);
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 2));

    const QString earlier = kSampleToken;
    const QString current = kSampleToken.left(kSampleToken.size() - 1) + QLatin1Char('Q');
    flow.validateBotToken(earlier);
    flow.validateBotToken(current);
    QCOMPARE(harness.tokenChecks.pendingCount(), 2);

    const auto answerEarlier = [&] { harness.tokenChecks.answer(earlier, validBot(QStringLiteral("stale_bot"))); };
    const auto answerCurrent = [&] { harness.tokenChecks.answer(current, rejected(QStringLiteral("Unauthorized"))); };
    if (currentAnsweredFirst) {
        answerCurrent();
        QTRY_VERIFY(!flow.state().isValidatingToken);
        answerEarlier();
    } else {
        answerEarlier();
        deliverAnswers();
        QVERIFY(flow.state().isValidatingToken);
        QVERIFY(!flow.state().botUsername);
        answerCurrent();
    }
    QTRY_COMPARE(flow.state().tokenError, std::optional<QString>(QStringLiteral("Unauthorized")));
    deliverAnswers();
    QVERIFY(!flow.state().botUsername);
    QVERIFY(!flow.state().isValidatingToken);
    QVERIFY(!flow.canProceed());

    // Back under 20 characters: the check still out there no longer concerns the field.
    flow.validateBotToken(kSampleToken);
    flow.validateBotToken(kSampleToken.left(19));
    QVERIFY(!flow.state().isValidatingToken);
    harness.tokenChecks.answerNext(validBot(QStringLiteral("too_late_bot")));
    deliverAnswers();
    QVERIFY(!flow.state().botUsername);
    QVERIFY(!flow.state().tokenError);
}

void TestOnboardingFlow::userIdRule_data()
{
    addUserIdCases();
}

void TestOnboardingFlow::userIdRule()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 3));
    flow.onUserIdChanged(QStringLiteral("1"));
    flow.onUserIdChanged(typed);
    QCOMPARE(flow.state().userId, typed);
    QCOMPARE(flow.state().isUserIdValid, valid);
    QCOMPARE(flow.canProceed(), valid);
}

void TestOnboardingFlow::projectNeedsFolderAndName()
{
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 4));
    QVERIFY(!flow.canProceed());
    flow.onProjectSelected(QString(), QStringLiteral("typed-first"));
    QVERIFY(!flow.canProceed());
    flow.onProjectSelected(QStringLiteral("/home/dev/code/orva-demo"), QStringLiteral("orva-demo"));
    QVERIFY(flow.canProceed());
    flow.onProjectSelected(QStringLiteral("/home/dev/code/orva-demo"), QString());
    QVERIFY(!flow.canProceed());
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 4);
}

void TestOnboardingFlow::completeHandsOverOneProjectAsTyped()
{
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 4));
    flow.onProjectSelected(QStringLiteral("/home/dev/code/orva-demo"), QStringLiteral(" My Project "));
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 5);

    QSignalSpy changed(&flow, &OnboardingFlow::changed);
    flow.nextStep();
    flow.nextStep();
    flow.complete();
    flow.previousStep();
    flow.skip();

    QCOMPARE(harness.completed.size(), 1);
    const orva::core::ProjectConfig &project = harness.completed.first();
    QCOMPARE(project.name(), QStringLiteral(" My Project "));
    QCOMPARE(project.path(), QStringLiteral("/home/dev/code/orva-demo"));
    QCOMPARE(project.telegramBotToken(), kSampleToken);
    QCOMPARE(project.telegramUserId(), QStringLiteral("123456789"));
    // Closing redraws once, so the screens can take the main button away.
    QVERIFY(flow.isClosing());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(flow.state().currentStep, 5);
    QCOMPARE(harness.skipped, 0);
}

void TestOnboardingFlow::skipOnlyOnWelcomeAndOnlyOnce()
{
    FlowHarness harness;
    OnboardingFlow flow(harness.flowOptions());
    flow.start();
    QVERIFY(walkTo(flow, harness, 1));
    flow.skip();
    QCOMPARE(harness.skipped, 0);
    QVERIFY(!flow.isClosing());

    flow.previousStep();
    flow.skip();
    flow.skip();
    QCOMPARE(harness.skipped, 1);
    QVERIFY(flow.isClosing());
    // A skipped flow goes nowhere any more.
    flow.nextStep();
    QCOMPARE(flow.state().currentStep, 0);
    QVERIFY(harness.completed.isEmpty());
}

void TestOnboardingFlow::cliChecksReachTheController()
{
    TempHome home;
    FakeShell shell;
    OrvaTeskAppState::Options appOptions;
    appOptions.console = [](const QString &) {};
    OrvaTeskAppState app(shell, appOptions);
    QCoro::waitFor(app.initApp());
    QVERIFY(app.showOnboarding());

    FlowHarness harness;
    OnboardingFlow::Options options = OnboardingFlow::optionsFor(app);
    QCOMPARE(options.installId, app.installId());
    QVERIFY(!options.installId.isEmpty());
    options.checkCli = harness.flowOptions().checkCli;
    OnboardingFlow flow(options);
    flow.start();

    // The controller's flag, which the main screen's CLI warning shows, follows every check.
    harness.cliChecks.answerNext(cliMissing());
    QTRY_VERIFY(!flow.state().isCheckingCli);
    QTRY_VERIFY(!app.claudeInstalled());
    orva::core::startDetached(flow.checkClaudeCli(), &flow);
    harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
    QTRY_VERIFY(flow.state().cliInstalled);
    QTRY_VERIFY(app.claudeInstalled());

    // A check that answers at once, as a missing CLI can, reaches the controller only after the
    // call that started it: the controller's redraw may be what is building the wizard.
    FlowHarness quick;
    quick.cliChecks.answerAllWith(cliMissing());
    OnboardingFlow::Options quickOptions = OnboardingFlow::optionsFor(app);
    quickOptions.checkCli = quick.flowOptions().checkCli;
    OnboardingFlow quickFlow(quickOptions);
    QSignalSpy redraws(&app, &OrvaTeskAppState::changed);
    quickFlow.start();
    QVERIFY(!quickFlow.state().isCheckingCli);
    QCOMPARE(redraws.size(), 0);
    QTRY_VERIFY(!app.claudeInstalled());

    // Skipping goes to the controller too.
    flow.skip();
    QTRY_VERIFY(!app.showOnboarding());
    QVERIFY(app.settings().projects().isEmpty());
}

QTEST_MAIN(TestOnboardingFlow)
#include "test_onboarding_flow.moc"
