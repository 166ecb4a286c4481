// The wizard's frame and rules: header and navigation per step, the proceed rules, the token
// checks (no request under 20 characters, only the answer for the current text counts), the user
// ID rules, the project step, and handing over exactly one project.

#include "onboarding_fakes.h"
#include "onboarding_test_util.h"

#include "ui/onboarding/onboarding_wizard.h"
#include "ui/onboarding/steps/step_indicator.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace orva::test;
using orva::ui::OnboardingWizard;
using orva::ui::StepIndicator;
using orva::ui::onboarding::MarkedLineEdit;

class TestOnboardingWizard final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void headerAndNavigationPerStep_data();
    void headerAndNavigationPerStep();
    void disabledMainButtonDoesNothing();
    void cliCheckAgainUnlocksPrerequisites();

    void shortTokenSendsNothing();
    void editingAcceptedTokenDisablesAtOnce();
    void overlappingChecksKeepTheCurrentTextsResult_data();
    void overlappingChecksKeepTheCurrentTextsResult();
    void tokenAnswersWithoutUsableBot_data();
    void tokenAnswersWithoutUsableBot();
    void returningToCreateBotShowsResultWithoutNewRequest();

    void userIdRules_data();
    void userIdRules();
    void projectStepNeedsFolderAndName();

    void launchTwiceHandsOverOneProjectAsTyped();
    void skipOnlyOnWelcomeAndOnlyOnce();

private:
    OnboardingWizard &makeWizard();
    QLineEdit *tokenInput() const { return child<QLineEdit>(_wizard->stepScreen(), "tokenInput"); }
    QPushButton *mainButton() const { return child<QPushButton>(_wizard.get(), "mainButton"); }
    // Replaces the field's text the way a user would, so every keystroke is a change.
    static void retype(QLineEdit *field, const QString &text);

    std::unique_ptr<WizardHarness> _harness;
    std::unique_ptr<OnboardingWizard> _wizard;
};

void TestOnboardingWizard::init()
{
    _harness = std::make_unique<WizardHarness>();
}

void TestOnboardingWizard::cleanup()
{
    _wizard.reset();
    _harness.reset();
}

OnboardingWizard &TestOnboardingWizard::makeWizard()
{
    _wizard = std::make_unique<OnboardingWizard>(_harness->options());
    _wizard->resize(400, 700);
    _wizard->show();
    return *_wizard;
}

void TestOnboardingWizard::retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

void TestOnboardingWizard::headerAndNavigationPerStep_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("mainLabel");
    QTest::newRow("welcome") << 0 << "Welcome"
                             << "Continue";
    QTest::newRow("prerequisites") << 1 << "Prerequisites"
                                   << "Continue";
    QTest::newRow("create bot") << 2 << "Create Bot"
                                << "Continue";
    QTest::newRow("user id") << 3 << "User ID"
                             << "Continue";
    QTest::newRow("project") << 4 << "Project"
                             << "Continue";
    QTest::newRow("launch") << 5 << "Launch"
                            << "Launch Bot";
}

void TestOnboardingWizard::headerAndNavigationPerStep()
{
    QFETCH(int, step);
    QFETCH(QString, title);
    QFETCH(QString, mainLabel);
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, step));

    QCOMPARE(child<QLabel>(&wizard, "stepTitle")->text(), title);
    QCOMPARE(child<QLabel>(&wizard, "progress")->text(), QStringLiteral("%1/6").arg(step + 1));
    QCOMPARE(wizard.findChild<StepIndicator *>()->currentStep(), step);
    QCOMPARE(shown(&wizard, "skipButton"), step == 0);
    QCOMPARE(shown(&wizard, "backButton"), step > 0);
    QCOMPARE(mainButton()->text(), mainLabel);
    // Nothing entered on this step yet: only the welcome and review steps let the user on.
    QCOMPARE(mainButton()->isEnabled(), step == 0 || step == 5);

    if (step > 0) {
        QTest::mouseClick(child<QPushButton>(&wizard, "backButton"), Qt::LeftButton);
        QCOMPARE(wizard.flow().state().currentStep, step - 1);
    }
}

void TestOnboardingWizard::disabledMainButtonDoesNothing()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 1));
    QVERIFY(wizard.flow().state().isCheckingCli);
    QVERIFY(!mainButton()->isEnabled());

    QTest::mouseClick(mainButton(), Qt::LeftButton);
    wizard.flow().nextStep();
    QCOMPARE(wizard.flow().state().currentStep, 1);
}

void TestOnboardingWizard::cliCheckAgainUnlocksPrerequisites()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 1));
    _harness->cliChecks.answerNext(cliMissing());
    QTRY_VERIFY(!wizard.flow().state().isCheckingCli);
    QVERIFY(!wizard.flow().state().cliInstalled);
    QVERIFY(!mainButton()->isEnabled());

    QTest::mouseClick(child<QPushButton>(wizard.stepScreen(), "checkAgainButton"), Qt::LeftButton);
    QVERIFY(wizard.flow().state().isCheckingCli);
    QCOMPARE(_harness->cliChecks.arguments.size(), 2);
    _harness->cliChecks.answerNext(cliFound(std::nullopt));
    QTRY_VERIFY(wizard.flow().state().cliInstalled);
    QVERIFY(!wizard.flow().state().cliPath);
    QVERIFY(mainButton()->isEnabled());
}

void TestOnboardingWizard::shortTokenSendsNothing()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 2));
    auto *field = static_cast<MarkedLineEdit *>(tokenInput());

    const QString token = kSampleToken.left(19);
    retype(field, token);
    QCOMPARE(wizard.flow().state().botToken, token);
    QVERIFY(_harness->tokenChecks.arguments.isEmpty());
    QVERIFY(!wizard.flow().state().isValidatingToken);
    QCOMPARE(field->mark(), MarkedLineEdit::Mark::none);
    QVERIFY(!shown(wizard.stepScreen(), "tokenError"));
    QVERIFY(!mainButton()->isEnabled());

    // The twentieth character starts the first check.
    QTest::keyClick(field, kSampleToken.at(19).toLatin1());
    QCOMPARE(_harness->tokenChecks.arguments, QStringList{kSampleToken.left(20)});
    QVERIFY(wizard.flow().state().isValidatingToken);
    QCOMPARE(field->mark(), MarkedLineEdit::Mark::spinner);

    // Back under 20 characters: the check still out there no longer concerns the field.
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!wizard.flow().state().isValidatingToken);
    QCOMPARE(field->mark(), MarkedLineEdit::Mark::none);
    _harness->tokenChecks.answerNext(validBot(QStringLiteral("too_late_bot")));
    deliverAnswers();
    QVERIFY(!wizard.flow().state().botUsername);
    QCOMPARE(_harness->tokenChecks.arguments.size(), 1);
}

void TestOnboardingWizard::editingAcceptedTokenDisablesAtOnce()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 2));
    retype(tokenInput(), kSampleToken);
    QVERIFY(_harness->tokenChecks.answer(kSampleToken, validBot(QStringLiteral("orva_demo_bot"))));
    QTRY_VERIFY(mainButton()->isEnabled());
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral("Bot connected!")));
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral("@orva_demo_bot")));

    QTest::keyClick(tokenInput(), Qt::Key_X);
    // No answer has come yet: the edit alone takes the acceptance away.
    QVERIFY(!mainButton()->isEnabled());
    QVERIFY(!wizard.flow().state().botUsername);
    QVERIFY(!showsText(wizard.stepScreen(), QStringLiteral("Bot connected!")));
    QCOMPARE(_harness->tokenChecks.arguments.last(), kSampleToken + QLatin1Char('x'));
}

void TestOnboardingWizard::overlappingChecksKeepTheCurrentTextsResult_data()
{
    QTest::addColumn<bool>("currentAnsweredFirst");
    QTest::newRow("answers in order") << false;
    QTest::newRow("answers out of order") << true;
}

void TestOnboardingWizard::overlappingChecksKeepTheCurrentTextsResult()
{
    QFETCH(bool, currentAnsweredFirst);
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 2));

    // An accepted token, then a change the user pastes over it while its check is out.
    const QString earlier = kSampleToken;
    const QString current = kSampleToken.left(kSampleToken.size() - 1) + QLatin1Char('Q');
    wizard.flow().validateBotToken(earlier);
    wizard.flow().validateBotToken(current);
    QCOMPARE(_harness->tokenChecks.pendingCount(), 2);

    const auto answerEarlier = [&] { _harness->tokenChecks.answer(earlier, validBot(QStringLiteral("stale_bot"))); };
    const auto answerCurrent = [&] { _harness->tokenChecks.answer(current, rejected(QStringLiteral("Unauthorized"))); };
    if (currentAnsweredFirst) {
        answerCurrent();
        QTRY_VERIFY(!wizard.flow().state().isValidatingToken);
        answerEarlier();
    } else {
        answerEarlier();
        // The earlier answer arrives while the current one is still out: nothing changes.
        deliverAnswers();
        QVERIFY(wizard.flow().state().isValidatingToken);
        QVERIFY(!wizard.flow().state().botUsername);
        QVERIFY(!mainButton()->isEnabled());
        answerCurrent();
    }
    QTRY_COMPARE(wizard.flow().state().tokenError, std::optional<QString>(QStringLiteral("Unauthorized")));
    deliverAnswers();
    QVERIFY(!wizard.flow().state().botUsername);
    QVERIFY(!wizard.flow().state().isValidatingToken);
    QCOMPARE(wizard.flow().state().tokenError, std::optional<QString>(QStringLiteral("Unauthorized")));
    QVERIFY(!mainButton()->isEnabled());
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral("Unauthorized")));
}

void TestOnboardingWizard::tokenAnswersWithoutUsableBot_data()
{
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QString>("error");
    QTest::newRow("rejected by Telegram") << false << "Unauthorized";
    QTest::newRow("network failure") << false << "Network error - check your internet connection";
    QTest::newRow("valid but no user name") << true << QString();
}

void TestOnboardingWizard::tokenAnswersWithoutUsableBot()
{
    QFETCH(bool, isValid);
    QFETCH(QString, error);
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 2));

    retype(tokenInput(), kSampleToken);
    _harness->tokenChecks.answer(kSampleToken, isValid ? validBot(std::nullopt) : rejected(error));
    QTRY_VERIFY(!wizard.flow().state().isValidatingToken);

    QVERIFY(!wizard.flow().state().botUsername);
    QVERIFY(!mainButton()->isEnabled());
    QCOMPARE(shown(wizard.stepScreen(), "tokenError"), !isValid);
    if (!isValid)
        QCOMPARE(child<QLabel>(wizard.stepScreen(), "tokenError")->text(), error);
    QVERIFY(!showsText(wizard.stepScreen(), QStringLiteral("Bot connected!")));
    QCOMPARE(static_cast<MarkedLineEdit *>(tokenInput())->mark(), MarkedLineEdit::Mark::none);
}

void TestOnboardingWizard::returningToCreateBotShowsResultWithoutNewRequest()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 3));
    retype(child<QLineEdit>(wizard.stepScreen(), "userIdInput"), QStringLiteral("123456789"));
    const qsizetype requests = _harness->tokenChecks.arguments.size();

    QTest::mouseClick(child<QPushButton>(&wizard, "backButton"), Qt::LeftButton);
    QCOMPARE(wizard.flow().state().currentStep, 2);
    QCOMPARE(tokenInput()->text(), kSampleToken);
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral("Bot connected!")));
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral("@orva_demo_bot")));
    QCOMPARE(static_cast<MarkedLineEdit *>(tokenInput())->mark(), MarkedLineEdit::Mark::check);
    QVERIFY(mainButton()->isEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(_harness->tokenChecks.arguments.size(), requests);

    // The user ID typed before going back is still there on the way forward.
    QTest::mouseClick(mainButton(), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(wizard.stepScreen(), "userIdInput")->text(), QStringLiteral("123456789"));
    QVERIFY(mainButton()->isEnabled());
}

void TestOnboardingWizard::userIdRules_data()
{
    addUserIdCases();
}

void TestOnboardingWizard::userIdRules()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 3));
    auto *field = child<MarkedLineEdit>(wizard.stepScreen(), "userIdInput");

    // Start from a valid entry so that the empty row is a real change.
    retype(field, QStringLiteral("1"));
    retype(field, typed);
    QCOMPARE(wizard.flow().state().userId, typed);
    QCOMPARE(wizard.flow().state().isUserIdValid, valid);
    QCOMPARE(mainButton()->isEnabled(), valid);
    QCOMPARE(field->mark(), valid ? MarkedLineEdit::Mark::check : MarkedLineEdit::Mark::none);
    QCOMPARE(showsText(wizard.stepScreen(), QStringLiteral("User ID should contain only numbers")),
             !valid && !typed.isEmpty());
    QCOMPARE(showsText(wizard.stepScreen(), QStringLiteral("User ID looks good!")), valid);
}

void TestOnboardingWizard::projectStepNeedsFolderAndName()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 4));
    auto *name = child<QLineEdit>(wizard.stepScreen(), "projectNameInput");
    QVERIFY(!mainButton()->isEnabled());

    // A name alone is not enough.
    retype(name, QStringLiteral("typed-first"));
    QCOMPARE(wizard.flow().state().projectName, QStringLiteral("typed-first"));
    QVERIFY(!mainButton()->isEnabled());

    _harness->nextFolder = QStringLiteral("/home/dev/code/orva-demo");
    QTest::mouseClick(child<QPushButton>(wizard.stepScreen(), "folderCard"), Qt::LeftButton);
    QTRY_COMPARE(wizard.flow().state().projectFolder, QStringLiteral("/home/dev/code/orva-demo"));
    // The folder's last part replaces what was typed.
    QCOMPARE(wizard.flow().state().projectName, QStringLiteral("orva-demo"));
    QCOMPARE(name->text(), QStringLiteral("orva-demo"));
    QVERIFY(mainButton()->isEnabled());

    retype(name, QString());
    QVERIFY(wizard.flow().state().projectName.isEmpty());
    QVERIFY(!mainButton()->isEnabled());

    retype(name, QStringLiteral("Demo"));
    QCOMPARE(wizard.flow().state().projectFolder, QStringLiteral("/home/dev/code/orva-demo"));
    QVERIFY(mainButton()->isEnabled());

    // Cancelling the picker changes nothing.
    _harness->nextFolder.reset();
    QTest::mouseClick(child<QPushButton>(wizard.stepScreen(), "folderCard"), Qt::LeftButton);
    QTRY_COMPARE(_harness->folderPrompts, 2);
    QCOMPARE(wizard.flow().state().projectFolder, QStringLiteral("/home/dev/code/orva-demo"));
    QCOMPARE(wizard.flow().state().projectName, QStringLiteral("Demo"));
    QCOMPARE(name->text(), QStringLiteral("Demo"));
}

void TestOnboardingWizard::launchTwiceHandsOverOneProjectAsTyped()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 4));
    _harness->nextFolder = QStringLiteral("/home/dev/code/orva-demo");
    QTest::mouseClick(child<QPushButton>(wizard.stepScreen(), "folderCard"), Qt::LeftButton);
    QTRY_COMPARE(wizard.flow().state().projectFolder, *_harness->nextFolder);
    retype(child<QLineEdit>(wizard.stepScreen(), "projectNameInput"), QStringLiteral(" My Project "));
    QTest::mouseClick(mainButton(), Qt::LeftButton);
    QCOMPARE(wizard.flow().state().currentStep, 5);
    QVERIFY(showsText(wizard.stepScreen(), QStringLiteral(" My Project ")));

    QTest::mouseClick(mainButton(), Qt::LeftButton);
    QTest::mouseClick(mainButton(), Qt::LeftButton);
    wizard.flow().nextStep();
    wizard.flow().complete();

    QCOMPARE(_harness->completed.size(), 1);
    const orva::core::ProjectConfig &project = _harness->completed.first();
    QCOMPARE(project.name(), QStringLiteral(" My Project "));
    QCOMPARE(project.path(), QStringLiteral("/home/dev/code/orva-demo"));
    QCOMPARE(project.telegramBotToken(), kSampleToken);
    QCOMPARE(project.telegramUserId(), QStringLiteral("123456789"));
    QVERIFY(wizard.flow().isClosing());
    QVERIFY(!mainButton()->isEnabled());
    QCOMPARE(_harness->skipped, 0);
}

void TestOnboardingWizard::skipOnlyOnWelcomeAndOnlyOnce()
{
    OnboardingWizard &wizard = makeWizard();
    QVERIFY(walkTo(wizard, *_harness, 1));
    wizard.flow().skip();
    QCOMPARE(_harness->skipped, 0);

    QTest::mouseClick(child<QPushButton>(&wizard, "backButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&wizard, "skipButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&wizard, "skipButton"), Qt::LeftButton);
    QCOMPARE(_harness->skipped, 1);
    QVERIFY(_harness->completed.isEmpty());
}

QTEST_MAIN(TestOnboardingWizard)
#include "test_onboarding_wizard.moc"
