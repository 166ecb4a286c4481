// Renders every state of the window's screens to PNG files, so the screens can be looked at
// without a desktop:  ctest -R ui_screen_gallery  then open <build>/screens/*.png
#include "desktop_fixture.h"

#include "app/app_state.h"
#include "core/detached_task.h"
#include "ui/app_window.h"
#include "ui/main_content.h"
#include "ui/overlay_dialog.h"
#include "ui/project_form.h"
#include "ui/theme.h"
#include "ui/voice_settings_view.h"
#include "update/update_service.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using orva::test::DesktopFixture;
using Page = orva::ui::MainContent::Page;

namespace {

// The window as it would appear over a plain desktop, translucent corners included.
void saveScreen(DesktopFixture &f, const QString &name)
{
    // Flushes first so pending layout and paint work lands in the grab. The canvas is 40 pixels
    // larger in each direction and the window is drawn at (20, 20), leaving an even 20-pixel
    // gradient margin, e.g. a 400×600 window gives a 440×640 PNG. Painting the window over the
    // gradient lets its translucent corners show against a backdrop instead of transparency.
    f.flush();
    const QPixmap window = f.window()->grab();
    QImage image(window.size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient desktop(0, 0, image.width(), image.height());
    desktop.setColorAt(0, QColor(0x2A, 0x2F, 0x3A));
    desktop.setColorAt(1, QColor(0x45, 0x4D, 0x5C));
    p.fillRect(image.rect(), desktop);
    p.drawPixmap(20, 20, window);
    p.end();
    // With ORVA_SCREENS_DIR unset, QDir gets an empty path and resolves to the current directory.
    // mkpath creates the folder on first use. A failing QVERIFY here returns from this helper, not
    // from the calling test, though the failure is still recorded.
    const QDir dir(qEnvironmentVariable("ORVA_SCREENS_DIR"));
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    const QString file = dir.filePath(name + QStringLiteral(".png"));
    QVERIFY2(image.save(file), qPrintable(file));
    // Prints the written path so the test log lists every screenshot.
    qInfo("%s", qPrintable(file));
}

// Waits for the tray's showWindow coroutine to finish, then flushes so the shown window has laid
// out before a grab.
void show(DesktopFixture &f)
{
    QCoro::waitFor(f.app().windowTray().showWindow());
    f.flush();
}

// Builds an update-check result carrying the same version in both version fields, a local download
// address and optional notes, for feeding straight into onCheckResult without a network check.
orva::update::UpdateCheckResult result(orva::update::UpdateStatus status, const QString &version,
                                       std::optional<QString> notes = std::nullopt)
{
    orva::update::UpdateCheckResult r;
    r.status = status;
    r.versionInfo = orva::update::VersionInfo{version, version, QStringLiteral("http://127.0.0.1:9/download"), notes};
    return r;
}

}  // namespace

class ScreenGallery final : public QObject
{
    Q_OBJECT

private slots:
    // Applies the app theme once for the whole run, so every screenshot uses the app's palette and
    // styles.
    void initTestCase() { orva::ui::theme::apply(*qApp); }

    void loading()
    {
        // With initialise off, the fixture never finishes loading, so the window stays on the
        // loading page. The window is shown through the shell directly rather than through show(),
        // which would wait on the tray.
        DesktopFixture f({.projects = {{"api"}}, .initialise = false});
        f.shell().showWindow();
        QCOMPARE(f.main()->page(), Page::loading);
        // The numeric prefixes set the order of the files in the screens folder, not the order of
        // these slots.
        saveScreen(f, "01-loading");
    }

    void emptyList()
    {
        DesktopFixture f;
        // Skipping onboarding with no projects leaves the list empty, which gives its empty state.
        QCoro::waitFor(f.app().skipOnboarding());
        show(f);
        saveScreen(f, "02-empty-list");
    }

    void listWithRunningAndStopped()
    {
        DesktopFixture f({.projects = {{"shop-backend"}, {"landing-page"}, {""}}});
        // One bot is started so the list shows running and stopped rows side by side.
        QVERIFY(f.startBot("shop-backend"));
        show(f);
        QCOMPARE(f.main()->page(), Page::list);
        saveScreen(f, "03-list-running-and-stopped");
    }

    void detailWithLog()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        QVERIFY(f.startBot("shop-backend"));
        // Log lines are added before the window is shown, so the detail page opens with them
        // already present.
        f.app().addLogForProject("shop-backend", "Message from 42: add a health endpoint");
        f.app().addLogForProject("shop-backend", "[ERR] Claude exited with code 1");
        f.app().addLogForProject("shop-backend", "Response sent (312 chars)");
        show(f);
        f.main()->selectProject("shop-backend");
        saveScreen(f, "04-detail-with-log");
    }

    void cliWarning()
    {
        // The CLI is reported missing from the start, so the warning is present when the window
        // first appears.
        DesktopFixture f({.projects = {{"shop-backend"}, {"landing-page"}}, .claudeInstalled = false});
        show(f);
        saveScreen(f, "05-cli-warning");
    }

    void updateBanner()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        // The result is fed in directly, which makes the banner show the given version.
        f.app().onCheckResult(result(orva::update::UpdateStatus::updateAvailable, "1.3.0"));
        show(f);
        saveScreen(f, "06-update-banner");
    }

    void formAdd()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        QCoro::waitFor(f.app().projectEditor().showAddProjectDialog());
        f.main()->projectForm()->nameField()->setText("New project");
        saveScreen(f, "07-form-add");
    }

    void formEdit()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        QCoro::waitFor(f.app().projectEditor().showEditProjectDialog(f.app().settings().projects().first()));
        // Saving with an empty name triggers the validation notice. Restoring the name afterwards
        // gives a screenshot with a filled form and the notice still visible.
        f.main()->projectForm()->nameField()->setText("");
        f.main()->projectForm()->save();  // shows the red notice
        f.main()->projectForm()->nameField()->setText("shop-backend");
        saveScreen(f, "08-form-edit");
    }

    void voiceSettings()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        QCoro::waitFor(f.app().showVoiceSettings());
        f.main()->voiceSettings()->urlField()->setText("http://127.0.0.1:8080");
        f.main()->voiceSettings()->languageField()->setText("en");
        saveScreen(f, "11-voice-settings");
    }

    void botRunningDialog()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        QVERIFY(f.startBot("shop-backend"));
        // Started detached rather than waited for, because the dialog has to be captured while the
        // edit call is still pending. QTRY_VERIFY polls the event loop until the shell has the
        // dialog.
        orva::core::startDetached(f.app().projectEditor().showEditProjectDialog(f.app().settings().projects().first()),
                                  &f.app());
        QTRY_VERIFY(f.shell().botRunningDialog());
        saveScreen(f, "09-dialog-bot-running");
        // Cancel answers the dialog and the flush lets the pending call settle before the fixture
        // is torn down.
        f.shell().botRunningDialog()->button("Cancel")->click();
        f.flush();
    }

    void updateRequiredDialog()
    {
        DesktopFixture f({.projects = {{"shop-backend"}}});
        // The notes argument puts release text into the required-update dialog.
        f.app().onCheckResult(result(orva::update::UpdateStatus::updateRequired, "2.0.0",
                                     QStringLiteral("This version fixes a problem with long Telegram messages.")));
        show(f);
        saveScreen(f, "10-dialog-update-required");
    }
};

QTEST_MAIN(ScreenGallery)
#include "screen_gallery.moc"
