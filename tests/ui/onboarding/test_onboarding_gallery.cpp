// Renders every onboarding screen, in each of its states, at the onboarding window's size into
// PNG files (the screen gallery), and checks that nothing is wider than the window.

#include "onboarding_fakes.h"

#include "ui/onboarding/onboarding_wizard.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace orva::test;
using orva::ui::OnboardingWizard;

namespace {

const QString kToken = QStringLiteral("7312948823:AAH3kq-Zx9pLmN0vWcR5tYb2uE8sQf1dJgH");
const QSize kOnboardingWindow(400, 700);

}  // namespace

class TestOnboardingGallery final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void render_data();
    void render();

private:
    void _setUp(const QString &scenario, OnboardingWizard &wizard, WizardHarness &harness);

    QDir _out;
    QTemporaryDir _projects;
};

void TestOnboardingGallery::initTestCase()
{
    // As the program draws them: the window's theme is applied to the whole application.
    orva::ui::theme::apply(*qApp);
    const QString dir = qEnvironmentVariable("ORVA_SCREENS_DIR", QDir::current().filePath(QStringLiteral("screens")));
    QVERIFY(QDir().mkpath(dir));
    _out = QDir(dir);
    QVERIFY(_projects.isValid());
    QVERIFY(QDir(_projects.path()).mkpath(QStringLiteral("orva-demo/.git")));
    QVERIFY(QDir(_projects.path()).mkpath(QStringLiteral("scratch-notes")));
}

void TestOnboardingGallery::render_data()
{
    QTest::addColumn<QString>("scenario");
    for (const char *name : {"01_welcome", "02_prerequisites_checking", "03_prerequisites_found",
                             "04_prerequisites_missing", "05_create_bot_empty", "06_create_bot_checking",
                             "07_create_bot_error", "08_create_bot_connected", "09_user_id_invalid", "10_user_id_valid",
                             "11_project_empty", "12_project_git", "13_project_no_git", "14_review"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestOnboardingGallery::_setUp(const QString &scenario, OnboardingWizard &wizard, WizardHarness &harness)
{
    const auto walkTo = [&](int step) {
        while (wizard.flow().state().currentStep < step) {
            switch (wizard.flow().state().currentStep) {
            case 1:
                if (!wizard.flow().state().cliInstalled) {
                    harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
                    QTRY_VERIFY(wizard.flow().state().cliInstalled);
                }
                break;
            case 2:
                harness.tokenChecks.answerAllWith(validBot(QStringLiteral("orva_demo_bot")));
                wizard.flow().validateBotToken(kToken);
                QTRY_VERIFY(wizard.flow().state().botUsername.has_value());
                break;
            case 3:
                wizard.flow().onUserIdChanged(QStringLiteral("123456789"));
                break;
            case 4:
                wizard.flow().onProjectSelected(_projects.filePath(QStringLiteral("orva-demo")),
                                                QStringLiteral("orva-demo"));
                break;
            }
            wizard.flow().nextStep();
        }
    };

    if (scenario.contains(QLatin1String("prerequisites"))) {
        walkTo(1);
        if (scenario.endsWith(QLatin1String("found")))
            harness.cliChecks.answerNext(cliFound(QStringLiteral("C:/Users/dev/AppData/Roaming/npm/claude.cmd")));
        else if (scenario.endsWith(QLatin1String("missing")))
            harness.cliChecks.answerNext(cliMissing());
        QTRY_COMPARE(wizard.flow().state().isCheckingCli, scenario.endsWith(QLatin1String("checking")));
    } else if (scenario.contains(QLatin1String("create_bot"))) {
        walkTo(2);
        auto *input = wizard.findChild<QLineEdit *>(QStringLiteral("tokenInput"));
        if (scenario.endsWith(QLatin1String("empty")))
            return;
        input->setText(kToken);
        wizard.flow().validateBotToken(kToken);
        if (scenario.endsWith(QLatin1String("error")))
            harness.tokenChecks.answer(kToken, rejected(QStringLiteral("Unauthorized")));
        else if (scenario.endsWith(QLatin1String("connected")))
            harness.tokenChecks.answer(kToken, validBot(QStringLiteral("orva_demo_bot")));
        QTRY_COMPARE(wizard.flow().state().isValidatingToken, scenario.endsWith(QLatin1String("checking")));
        input->setFocus();
    } else if (scenario.contains(QLatin1String("user_id"))) {
        walkTo(3);
        const QString id =
            scenario.endsWith(QLatin1String("invalid")) ? QStringLiteral("12345abc") : QStringLiteral("123456789");
        wizard.findChild<QLineEdit *>(QStringLiteral("userIdInput"))->setText(id);
        wizard.flow().onUserIdChanged(id);
    } else if (scenario.contains(QLatin1String("project"))) {
        walkTo(4);
        if (scenario.endsWith(QLatin1String("empty")))
            return;
        harness.nextFolder = _projects.filePath(
            scenario.endsWith(QLatin1String("no_git")) ? QStringLiteral("scratch-notes") : QStringLiteral("orva-demo"));
        wizard.findChild<QPushButton *>(QStringLiteral("folderCard"))->click();
        QTRY_COMPARE(wizard.flow().state().projectFolder, *harness.nextFolder);
    } else if (scenario.contains(QLatin1String("review"))) {
        walkTo(5);
    }
}

void TestOnboardingGallery::render()
{
    QFETCH(QString, scenario);
    WizardHarness harness;
    OnboardingWizard wizard(harness.options());
    wizard.resize(kOnboardingWindow);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));

    _setUp(scenario, wizard, harness);
    QCoreApplication::processEvents();

    // Nothing may need more width than the window gives.
    auto *screen = qobject_cast<QScrollArea *>(wizard.stepScreen());
    QVERIFY(screen);
    QVERIFY2(screen->widget()->minimumSizeHint().width() <= screen->viewport()->width(),
             qPrintable(QStringLiteral("content needs %1 px, has %2")
                            .arg(screen->widget()->minimumSizeHint().width())
                            .arg(screen->viewport()->width())));
    QVERIFY(wizard.minimumSizeHint().width() <= kOnboardingWindow.width());

    const QPixmap shot = wizard.grab();
    QCOMPARE(shot.size() / shot.devicePixelRatio(), kOnboardingWindow);
    const QString file = _out.filePath(QStringLiteral("onboarding_%1.png").arg(scenario));
    QVERIFY2(shot.save(file), qPrintable(file));
}

QTEST_MAIN(TestOnboardingGallery)
#include "test_onboarding_gallery.moc"
