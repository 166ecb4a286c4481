// The wizard's token field with the real credential validator, against the fake Bot API server:
// a pasted token is checked through getMe and the answer, or the failure, reaches the screen.

#include "fake_bot_api.h"
#include "onboarding_fakes.h"
#include "onboarding_test_util.h"

#include "ui/onboarding/onboarding_wizard.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace orva::test;
using namespace std::chrono_literals;
using orva::ui::OnboardingWizard;

namespace {
const QString kUnknownToken = QStringLiteral("1111111111:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

class TestOnboardingValidator final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void pastedTokenIsCheckedThroughGetMe_data();
    void pastedTokenIsCheckedThroughGetMe();
    void refusedConnectionShowsTheNetworkText();

private:
    // Creates the wizard (its validator takes the Bot API address from the environment) and
    // takes it to the token step.
    bool openOnTokenStep();
    void paste(const QString &text);

    std::unique_ptr<FakeBotApi> _api;
    QByteArray _savedTelegramApi;
    std::unique_ptr<WizardHarness> _harness;
    std::unique_ptr<OnboardingWizard> _wizard;
};

void TestOnboardingValidator::init()
{
    _api = std::make_unique<FakeBotApi>();
    _api->addBot(kSampleToken, QStringLiteral("orva_demo_bot"));
    _api->addBot(QStringLiteral("2222222222:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"), QString());
    _savedTelegramApi = qgetenv("ORVA_TESK_TELEGRAM_API");
    qputenv("ORVA_TESK_TELEGRAM_API", _api->baseUrl().toUtf8());
    _harness = std::make_unique<WizardHarness>();
}

void TestOnboardingValidator::cleanup()
{
    _wizard.reset();
    _harness.reset();
    _api.reset();
    qputenv("ORVA_TESK_TELEGRAM_API", _savedTelegramApi);
}

bool TestOnboardingValidator::openOnTokenStep()
{
    OnboardingWizard::Options options = _harness->options();
    options.flow.validateToken = nullptr;
    _wizard = std::make_unique<OnboardingWizard>(options);
    _wizard->resize(400, 700);
    _wizard->show();
    return walkTo(*_wizard, *_harness, 2);
}

void TestOnboardingValidator::paste(const QString &text)
{
    auto *field = child<QLineEdit>(_wizard->stepScreen(), "tokenInput");
    QApplication::clipboard()->setText(text);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), text);
}

void TestOnboardingValidator::pastedTokenIsCheckedThroughGetMe_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("connectedAs");
    QTest::addColumn<QString>("error");
    QTest::newRow("known bot") << kSampleToken << "@orva_demo_bot" << QString();
    QTest::newRow("rejected token passes Telegram's text") << kUnknownToken << QString() << "Unauthorized";
    QTest::newRow("bot without user name")
        << "2222222222:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB" << QString() << QString();
    QTest::newRow("malformed, long enough to check") << "7312948823:AAH3kq Zx9pLmN0vWcR5tYb2" << QString()
                                                     << "Invalid token format. Should look like: 123456789:ABC-DEF...";
}

void TestOnboardingValidator::pastedTokenIsCheckedThroughGetMe()
{
    QFETCH(QString, token);
    QFETCH(QString, connectedAs);
    QFETCH(QString, error);
    QVERIFY(openOnTokenStep());
    OnboardingWizard &wizard = *_wizard;
    // A slow answer: the field must show the check running while the event loop goes on.
    _api->injectFault(QStringLiteral("getMe"), Fault::delayed(200ms));

    paste(token);
    if (error.startsWith(QLatin1String("Invalid token format"))) {
        QTRY_VERIFY(wizard.flow().state().tokenError.has_value());
    } else {
        QVERIFY(wizard.flow().state().isValidatingToken);
        QTRY_VERIFY(!wizard.flow().state().isValidatingToken);
    }

    const auto *screen = wizard.stepScreen();
    QCOMPARE(showsText(screen, QStringLiteral("Bot connected!")), !connectedAs.isEmpty());
    if (!connectedAs.isEmpty())
        QVERIFY(showsText(screen, connectedAs));
    QCOMPARE(shown(screen, "tokenError"), !error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(child<QLabel>(screen, "tokenError")->text(), error);
    QCOMPARE(child<QPushButton>(&wizard, "mainButton")->isEnabled(), !connectedAs.isEmpty());

    // One paste, one check; a malformed token never leaves the machine.
    const QList<RecordedCall> calls = _api->calls(QStringLiteral("getMe"));
    if (error.startsWith(QLatin1String("Invalid token format"))) {
        QVERIFY(calls.isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().token, token);
    }
}

void TestOnboardingValidator::refusedConnectionShowsTheNetworkText()
{
    QVERIFY(openOnTokenStep());
    OnboardingWizard &wizard = *_wizard;
    _api->shutDown();
    paste(kSampleToken);
    QTRY_VERIFY(!wizard.flow().state().isValidatingToken);
    QCOMPARE(child<QLabel>(wizard.stepScreen(), "tokenError")->text(),
             QStringLiteral("Network error - check your internet connection"));
    QVERIFY(!wizard.flow().state().botUsername);
}

QTEST_MAIN(TestOnboardingValidator)
#include "test_onboarding_validator.moc"
