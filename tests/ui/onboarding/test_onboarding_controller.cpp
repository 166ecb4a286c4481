// The wizard wired to the real controller in the window's root screen: "Launch Bot" stores the
// project once and the main screen replaces the wizard at the normal window size; "Skip" does the
// same without storing anything.

#include "app/fake_shell.h"
#include "onboarding_fakes.h"
#include "support/temp_home.h"

#include "app/app_state.h"
#include "ui/main_content.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/root_view.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace orva::test;
using orva::app::OrvaTeskAppState;
using orva::core::ProjectConfig;
using orva::ui::OnboardingWizard;

namespace {

struct Fixture
{
    TempHome home;
    FakeShell shell;
    std::unique_ptr<OrvaTeskAppState> app;
    WizardHarness harness;
    std::unique_ptr<orva::ui::RootView> root;
    QPointer<OnboardingWizard> wizard;

    Fixture()
    {
        OrvaTeskAppState::Options options;
        options.console = [](const QString &) {};
        app = std::make_unique<OrvaTeskAppState>(shell, options);
        QCoro::waitFor(app->initApp());

        // OnboardingWizard::create, with the checks that would leave the machine replaced.
        const auto factory = [this](OrvaTeskAppState &controller, QWidget *parent) -> QWidget * {
            OnboardingWizard::Options wired = harness.options();
            const orva::app::OnboardingFlow::Options fakes = wired.flow;
            wired.flow = orva::app::OnboardingFlow::optionsFor(controller);
            wired.flow.checkCli = fakes.checkCli;
            wired.flow.validateToken = fakes.validateToken;
            wizard = new OnboardingWizard(wired, parent);
            return wizard;
        };
        root = std::make_unique<orva::ui::RootView>(*app, factory);
        root->resize(orva::app::WindowTray::kOnboardingWindowSize);
        root->show();
    }

    ~Fixture() { root.reset(); }

    QPushButton *button(const char *name) const { return wizard->findChild<QPushButton *>(QString::fromLatin1(name)); }
};

bool hasLine(const QStringList &log, const QString &message)
{
    for (const QString &line : log) {
        if (line.endsWith(QStringLiteral("] ") + message))
            return true;
    }
    return false;
}

}  // namespace

class TestOnboardingController final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchStoresOneProjectAndLeavesOnboarding();
    void skipLeavesOnboardingWithoutStoring();
};

void TestOnboardingController::launchStoresOneProjectAndLeavesOnboarding()
{
    Fixture f;
    QVERIFY(f.app->showOnboarding());
    QVERIFY(f.wizard);
    QCOMPARE(f.root->onboarding(), f.wizard.data());
    QVERIFY(f.root->showsOnboarding());
    QCOMPARE(f.shell.windowSize, orva::app::WindowTray::kOnboardingWindowSize);
    QVERIFY(!f.app->installId().isEmpty());

    const QString folder = f.home.filePath(QStringLiteral("code/orva-demo"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(walkTo(*f.wizard, f.harness, 5, folder));
    QTest::mouseClick(f.button("mainButton"), Qt::LeftButton);
    QTest::mouseClick(f.button("mainButton"), Qt::LeftButton);
    f.wizard->flow().complete();

    QTRY_VERIFY(!f.app->showOnboarding());
    QCOMPARE(f.app->settings().projects(),
             QList<ProjectConfig>{
                 ProjectConfig(QStringLiteral("orva-demo"), folder, kSampleToken, QStringLiteral("123456789"))});
    QCOMPARE(f.shell.windowSize, orva::app::WindowTray::kWindowSize);
    QVERIFY(f.app->botManager(QStringLiteral("orva-demo")));
    QVERIFY(hasLine(f.app->activityLog(QStringLiteral("orva-demo")), QStringLiteral("Added project: orva-demo")));
    QVERIFY(!f.root->showsOnboarding());
    QVERIFY(f.root->mainContent()->isVisibleTo(f.root.get()));
    QTRY_VERIFY(!f.wizard);
}

void TestOnboardingController::skipLeavesOnboardingWithoutStoring()
{
    Fixture f;
    QTest::mouseClick(f.button("skipButton"), Qt::LeftButton);
    QTRY_VERIFY(!f.app->showOnboarding());
    QCOMPARE(f.shell.windowSize, orva::app::WindowTray::kWindowSize);
    QVERIFY(f.app->settings().projects().isEmpty());
    QVERIFY(!f.root->showsOnboarding());
    QTRY_VERIFY(!f.wizard);
}

QTEST_MAIN(TestOnboardingController)
#include "test_onboarding_controller.moc"
