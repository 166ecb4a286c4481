/*
 * Tests the main window content by building a DesktopFixture with named projects in each slot,
 * driving widgets or app state, flushing events and then checking the shown page, the notice bar,
 * the project list and the stored settings. Work that finishes asynchronously is checked with
 * QTRY_ macros, which keep processing events until the condition holds. ReadOnlyFolder is a scoped
 * guard that makes the settings folder refuse writes, so save failures can be produced and the
 * settings file compared before and after. projectNames and messagesOf turn app state into plain
 * string lists for comparison.
 */
#include "desktop_fixture.h"
#include "support/gestures.h"

#include "app/app_state.h"
#include "ui/app_window.h"
#include "ui/main_content.h"
#include "ui/main_sections.h"
#include "ui/notice_bar.h"
#include "ui/project_detail_view.h"
#include "ui/project_form.h"
#include "ui/project_list_view.h"
#include "ui/spinner.h"
#include "ui/swipe_row.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/voice_settings_view.h"
#include "update/update_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

using orva::test::DesktopFixture;
using orva::test::swipeLeft;
using orva::ui::MainContent;
using Page = orva::ui::MainContent::Page;
namespace theme = orva::ui::theme;

namespace {

// Makes a folder refuse new files while the object lives: read-only, and where the test runs as
// root (whom no mode stops) a file stands in the folder's place.
class ReadOnlyFolder final
{
public:
    explicit ReadOnlyFolder(const QString &path) : _path(path)
    {
        // Only owner read and execute are set, which removes write permission for new files in the
        // folder.
        QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The root check uses the effective user id. The folder is moved aside to "<path>.away"
        // and an empty file is created at its old path, so writes into "<path>/…" fail even
        // without permission checks.
        if (::geteuid() == 0) {
            QDir().rename(_path, _path + QStringLiteral(".away"));
            QFile blocking(_path);
            // _replaced records whether the blocking file exists, so the destructor only undoes
            // the rename when the swap actually took place.
            _replaced = blocking.open(QIODevice::WriteOnly);
        }
    }
    ~ReadOnlyFolder()
    {
        // The blocking file is removed before renaming back, because the rename needs the original
        // path to be free.
        if (_replaced) {
            QFile::remove(_path);
            QDir().rename(_path + QStringLiteral(".away"), _path);
        }
        // Restores owner read, write and execute. Any group or other permission bits the folder
        // had before are not restored.
        QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Copying is deleted so the restore in the destructor runs exactly once per guard.
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    QString _path;
    bool _replaced = false;
};

// Lists project names in settings order, so comparisons also check the order in which projects are
// stored.
QStringList projectNames(orva::app::OrvaTeskAppState &app)
{
    QStringList names;
    for (const auto &project : app.settings().projects())
        names << project.name();
    return names;
}

// Activity lines without their "[hh:mm:ss] " time.
QStringList messagesOf(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << line.mid(11);
    return out;
}

}  // namespace

class TestMainContent final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { theme::apply(*qApp); }

    void loadingThenTheList()
    {
        // With initialise off, the app has not loaded yet. The flush lets the window show the
        // loading page, and init() then moves it to the list.
        DesktopFixture f({.projects = {{"api"}, {"web"}}, .initialise = false});
        f.flush();
        QCOMPARE(f.main()->page(), Page::loading);
        f.init();
        QCOMPARE(f.main()->page(), Page::list);
        QVERIFY(!f.main()->projectList()->showsEmptyNotice());
        QVERIFY(f.main()->projectList()->row("api"));
        QVERIFY(f.main()->projectList()->row("web"));
        QVERIFY(f.main()->updateBanner()->isHidden());
        QVERIFY(f.main()->cliWarning()->isHidden());
        // The header version is the app's version prefixed with "v".
        QCOMPARE(f.main()->header()->versionLabel()->text(), "v" + f.app().appVersion());
    }

    void pillFollowsTheBots()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        QLabel *pill = f.main()->header()->pill();
        QCOMPARE(pill->text(), QStringLiteral("Stopped"));
        QVERIFY(pill->styleSheet().startsWith("color: " + theme::css(theme::inactive)));

        QVERIFY(f.startBot("api"));
        // The pill counts running bots out of all projects, here 1 of 2, and switches its colour
        // from the inactive to the success theme colour. The styleSheet check only looks at the
        // start of the sheet.
        QCOMPARE(pill->text(), QStringLiteral("1/2 running"));
        QVERIFY(pill->styleSheet().startsWith("color: " + theme::css(theme::success)));
        QVERIFY(f.main()->projectList()->row("api")->isRunning());
        QVERIFY(!f.main()->projectList()->row("web")->isRunning());

        f.stopBot("api");
        QCOMPARE(pill->text(), QStringLiteral("Stopped"));
    }

    void noProjectsAfterSkippingOnboarding()
    {
        DesktopFixture f;
        // Onboarding is expected to be offered for a fixture with no projects, before it is
        // skipped.
        QVERIFY(f.app().showOnboarding());
        QCoro::waitFor(f.app().skipOnboarding());
        f.flush();
        QCOMPARE(f.main()->page(), Page::list);
        QVERIFY(f.main()->projectList()->showsEmptyNotice());
        QCOMPARE(f.main()->header()->pill()->text(), QStringLiteral("No projects"));
    }

    void swipingARunningProjectIsRefused()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        f.window()->show();
        QVERIFY(f.startBot("api"));
        auto *row = f.main()->projectList()->swipeRow("api");
        swipeLeft(row);
        f.flush();
        // Swiping a running project does not remove it. A notice is shown, both projects stay in
        // settings and the bot keeps running.
        QCOMPARE(f.main()->notice()->text(), QStringLiteral("Stop the bot before removing the project"));
        QCOMPARE(projectNames(f.app()), (QStringList{"api", "web"}));
        QVERIFY(f.app().isBotRunning("api"));
        // The row returns to its resting offset over time, so the check polls until the offset
        // reaches 0.
        QTRY_COMPARE(row->offset(), 0);
    }

    void swipingAStoppedProjectRemovesIt()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        f.window()->show();
        swipeLeft(f.main()->projectList()->swipeRow("api"));
        QTRY_COMPARE(projectNames(f.app()), QStringList{"web"});
        f.flush();
        QVERIFY(!f.main()->projectList()->row("api"));
        // Removing a project writes to the remaining project's log. The removal is the first entry
        // because entries are listed newest first.
        QVERIFY(f.app().activityLog("web").first().endsWith("Removed project: api"));
    }

    void detailShowsTheLogAndFollowsTheProject()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        f.window()->show();
        QTest::mouseClick(f.main()->projectList()->swipeRow("web"), Qt::LeftButton, {}, QPoint(60, 12));
        QCOMPARE(f.main()->page(), Page::detail);
        auto *detail = f.main()->projectDetail();
        QCOMPARE(detail->nameLabel()->text(), QStringLiteral("web"));
        // Clicking the row body opens the detail page for that project, with its log already
        // filled.
        QVERIFY(detail->logView()->toPlainText().startsWith("[09:30:00] Project loaded: web"));

        f.app().addLogForProject("web", "[ERR] Bot crashed");
        f.flush();
        // A new entry appears at the top of the log view, before the older lines.
        QVERIFY(detail->logView()->toPlainText().startsWith("[09:30:00] [ERR] Bot crashed\n"));

        detail->clearButton()->click();
        f.flush();
        QVERIFY(detail->showsEmptyLog());
        // Clearing from the detail page empties only the shown project's log.
        QVERIFY(!f.app().activityLog("api").isEmpty());  // only that project's log

        // Saved under another name (here from outside the screen): back to the list after a frame.
        const auto web = f.app().settings().projects().at(1);
        // Saving with the old name "web" as the second argument renames that entry to "www",
        // keeping its path, token and user id. The detail page then leaves the renamed project and
        // clears the selection.
        QCoro::waitFor(f.app().projectEditor().saveProject(
            orva::core::ProjectConfig("www", web.path(), web.telegramBotToken(), web.telegramUserId()), "web"));
        f.flush();
        QTRY_COMPARE(f.main()->page(), Page::list);
        QVERIFY(!f.main()->selectedProjectName());

        // The back arrow returns too.
        f.main()->selectProject("api");
        QCOMPARE(f.main()->page(), Page::detail);
        detail->backButton()->click();
        QCOMPARE(f.main()->page(), Page::list);
    }

    void missingCliDisablesEveryStartStop()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        // A bot is started before the CLI disappears, so the test can also check that a running
        // project's toggle is disabled.
        QVERIFY(f.startBot("api"));
        f.setClaudeInstalled(false);
        // Changing the fixture flag alone does not update the app state. The explicit check makes
        // the app notice that the CLI is gone.
        QCoro::waitFor(f.app().checkClaudeCli());
        f.flush();
        QVERIFY(!f.main()->cliWarning()->isHidden());
        QCOMPARE(f.main()->cliWarning()->commandLabel()->text(),
                 QStringLiteral("npm install -g @anthropic-ai/claude-code"));
        // The install command label is selectable by mouse so the command can be copied.
        QVERIFY(f.main()->cliWarning()->commandLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!f.main()->projectList()->row("api")->toggleButton()->isEnabled());  // running, still disabled
        QVERIFY(!f.main()->projectList()->row("web")->toggleButton()->isEnabled());
        f.main()->selectProject("api");
        QVERIFY(!f.main()->projectDetail()->toggleButton()->isEnabled());

        f.setClaudeInstalled(true);
        // The "check again" button starts a new check that finishes asynchronously, hence the
        // polled check on claudeInstalled before the warning is expected to be hidden.
        f.main()->cliWarning()->checkAgainButton()->click();
        QTRY_VERIFY(f.app().claudeInstalled());
        f.flush();
        QVERIFY(f.main()->cliWarning()->isHidden());
        QVERIFY(f.main()->projectDetail()->toggleButton()->isEnabled());
    }

    void rowButtonStartsAndStops()
    {
        DesktopFixture f({.projects = {{"api"}}});
        // Starting and stopping through the row toggle complete asynchronously, so both are
        // polled.
        f.main()->projectList()->row("api")->toggleButton()->click();
        QTRY_VERIFY(f.app().isBotRunning("api"));
        f.flush();
        QVERIFY(f.main()->projectList()->row("api")->isRunning());
        f.main()->projectList()->row("api")->toggleButton()->click();
        QTRY_VERIFY(!f.app().isBotRunning("api"));
    }

    void formSavesTrimmedAndRefusesBadNames()
    {
        DesktopFixture f({.projects = {{"api"}}});
        QCoro::waitFor(f.app().projectEditor().showAddProjectDialog());
        f.flush();
        QCOMPARE(f.main()->page(), Page::form);
        auto *form = f.main()->projectForm();
        QCOMPARE(form->titleLabel()->text(), QStringLiteral("Add Project"));

        // Names are trimmed before checks. "   " becomes empty and is refused as missing, and "
        // api " becomes "api" and is refused as a duplicate. The form stays open and settings are
        // unchanged.
        form->nameField()->setText("   ");
        form->saveButton()->click();
        QCOMPARE(f.main()->notice()->text(), QStringLiteral("Project name is required"));
        form->nameField()->setText(" api ");
        form->saveButton()->click();
        QCOMPARE(f.main()->notice()->text(), QStringLiteral("A project with this name already exists"));
        f.flush();
        QCOMPARE(f.main()->page(), Page::form);
        QCOMPARE(projectNames(f.app()), QStringList{"api"});

        // Another project's bot is refused, naming both projects.
        form->nameField()->setText("  new one ");
        // The token is trimmed before comparison too, so the existing project's token with spaces
        // around it still counts as shared.
        form->tokenField()->setText(" " + f.tokenOf("api") + " ");
        form->saveButton()->click();
        QCOMPARE(f.main()->notice()->text(),
                 QStringLiteral("Projects \"new one\" and \"api\" use the same bot token; each project needs a bot "
                                "of its own."));
        f.flush();
        QCOMPARE(f.main()->page(), Page::form);
        QCOMPARE(projectNames(f.app()), QStringList{"api"});

        // Path, token and user id are each stored trimmed, as the comparisons below show, e.g. "
        // /srv/new " is stored as "/srv/new".
        form->pathField()->setText(" /srv/new ");
        form->tokenField()->setText(" 1:AB ");
        form->userIdField()->setText(" 7 ");
        form->saveButton()->click();
        QTRY_COMPARE(projectNames(f.app()), (QStringList{"api", "new one"}));
        const auto added = f.app().settings().projects().at(1);
        QCOMPARE(added.path(), QStringLiteral("/srv/new"));
        QCOMPARE(added.telegramBotToken(), QStringLiteral("1:AB"));
        QCOMPARE(added.telegramUserId(), QStringLiteral("7"));
        f.flush();
        QCOMPARE(f.main()->page(), Page::list);
        // After a successful save the form is on the list page again, with every field back to the
        // default ProjectFields.
        QCOMPARE(form->fields(), orva::ui::ProjectFields{});  // closing empties the form
    }

    void formEditsDeletesAndCancels()
    {
        DesktopFixture f({.projects = {{"api"}, {"web"}}});
        const auto api = f.app().settings().projects().first();
        QCoro::waitFor(f.app().projectEditor().showEditProjectDialog(api));
        f.flush();
        auto *form = f.main()->projectForm();
        QCOMPARE(form->titleLabel()->text(), QStringLiteral("Edit Project"));
        QCOMPARE(form->pathField()->text(), api.path());
        // The edit form loads the stored token but shows it masked in Password echo mode.
        QCOMPARE(form->tokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(form->tokenField()->text(), api.telegramBotToken());

        form->cancelButton()->click();
        f.flush();
        QCOMPARE(f.main()->page(), Page::list);
        // Cancelling returns to the list and clears the project being edited.
        QVERIFY(!f.app().projectEditor().editingProject());

        QCoro::waitFor(f.app().projectEditor().showEditProjectDialog(api));
        f.flush();
        // Delete removes the project without a confirmation step. The polled check waits for the
        // asynchronous removal.
        form->deleteButton()->click();  // no question asked
        QTRY_COMPARE(projectNames(f.app()), QStringList{"web"});
        f.flush();
        QCOMPARE(f.main()->page(), Page::list);
    }

    void aSaveTheSettingsFolderRefusesIsShownAndChangesNothing()
    {
        DesktopFixture f({.projects = {{"api"}}});
        const QString settingsPath = f.app().settingsManager().settingsPath();
        // The file bytes are captured before the guard so the test can later show that the refused
        // saves left the file untouched.
        const QByteArray fileBefore = orva::test::readFile(settingsPath);
        // saveFailed carries the user-facing message as its first argument. The same text is
        // expected in the notice bar.
        QSignalSpy failures(&f.app(), &orva::app::OrvaTeskAppState::saveFailed);
        {
            ReadOnlyFolder readOnly(QFileInfo(settingsPath).absolutePath());

            QCoro::waitFor(f.app().projectEditor().showAddProjectDialog());
            f.flush();
            auto *form = f.main()->projectForm();
            form->nameField()->setText("new one");
            form->pathField()->setText("/srv/new");
            form->tokenField()->setText("1:AB");
            form->userIdField()->setText("7");
            form->saveButton()->click();
            QTRY_COMPARE(failures.count(), 1);
            const QString message = failures.at(0).at(0).toString();
            QVERIFY2(message.startsWith(QStringLiteral("Settings could not be saved to ") + settingsPath),
                     qPrintable(message));
            QCOMPARE(f.main()->notice()->text(), message);
            f.flush();
            // The form stays open with what was typed; the list and the logs are as before.
            QCOMPARE(f.main()->page(), Page::form);
            QCOMPARE(form->nameField()->text(), QStringLiteral("new one"));
            QCOMPARE(projectNames(f.app()), QStringList{"api"});
            QVERIFY(f.app().activityLog("new one").isEmpty());
            // A refused add leaves no log and no bot manager for the new name.
            QVERIFY(!f.app().botManager("new one"));

            // Deleting is refused the same way.
            const auto api = f.app().settings().projects().first();
            QCoro::waitFor(f.app().projectEditor().showEditProjectDialog(api));
            f.flush();
            form->deleteButton()->click();
            QTRY_COMPARE(failures.count(), 2);
            f.flush();
            QCOMPARE(f.main()->page(), Page::form);
            QCOMPARE(projectNames(f.app()), QStringList{"api"});
            // The refused delete keeps the project and its bot manager, and raises a second
            // saveFailed.
            QVERIFY(f.app().botManager("api"));
        }
        // Compared after the guard's scope ends, so permissions are already restored when the file
        // is read.
        QCOMPARE(orva::test::readFile(settingsPath), fileBefore);

        // With the folder writable again the same entries save.
        f.main()->projectForm()->cancelButton()->click();
        QCoro::waitFor(f.app().projectEditor().showAddProjectDialog());
        f.flush();
        auto *form = f.main()->projectForm();
        form->nameField()->setText("new one");
        form->pathField()->setText("/srv/new");
        form->tokenField()->setText("1:AB");
        form->userIdField()->setText("7");
        form->saveButton()->click();
        QTRY_COMPARE(projectNames(f.app()), (QStringList{"api", "new one"}));
        // The successful save adds no failures, so the count stays at the 2 from the refused
        // operations.
        QCOMPARE(failures.count(), 2);
    }

    // The voice section saves through the controller; the stored key is never shown, an empty
    // key field keeps it, and an empty address turns transcription off.
    void voiceSettingsSaveAndNeverShowTheKey()
    {
        DesktopFixture f({.projects = {{"api"}}});
        const QString settingsPath = f.app().settingsManager().settingsPath();
        QSignalSpy failures(&f.app(), &orva::app::OrvaTeskAppState::saveFailed);
        auto *voice = f.main()->voiceSettings();
        // Each opening waits for the voice page. A failing QCOMPARE inside the lambda returns only
        // from the lambda.
        const auto open = [&] {
            QCoro::waitFor(f.app().showVoiceSettings());
            f.flush();
            QCOMPARE(f.main()->page(), Page::voice);
        };

        open();
        QCOMPARE(voice->keyField()->placeholderText(), orva::ui::VoiceSettingsView::kNoKeyHint);
        // The address is stored trimmed, without its surrounding spaces.
        voice->urlField()->setText(" http://127.0.0.1:9/ ");
        voice->modelField()->setText("whisper-large");
        voice->languageField()->setText("de");
        voice->keyField()->setText("sk-secret-1");
        voice->saveButton()->click();
        QTRY_COMPARE(f.main()->page(), Page::list);
        orva::core::VoiceTranscription stored = f.app().settings().voiceTranscription();
        QCOMPARE(stored.baseUrl, QStringLiteral("http://127.0.0.1:9/"));
        QCOMPARE(stored.model, QStringLiteral("whisper-large"));
        QCOMPARE(stored.language, QStringLiteral("de"));
        QCOMPARE(stored.apiKey, QStringLiteral("sk-secret-1"));
        // The key is checked against the raw settings file to confirm it is not written there in
        // plain text.
        QVERIFY(!orva::test::readFile(settingsPath).contains("sk-secret-1"));  // sealed like a bot token
        QVERIFY(messagesOf(f.app().activityLog("api")).contains(QStringLiteral("Voice transcription on")));

        // Open again: the address is there, the key is not; saving with the field empty keeps it.
        open();
        QCOMPARE(voice->urlField()->text(), QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY(voice->keyField()->text().isEmpty());
        // On reopening, the key field is empty and its placeholder says a key is stored. Saving
        // with it empty keeps the stored key.
        QCOMPARE(voice->keyField()->placeholderText(), QStringLiteral("stored"));
        voice->modelField()->clear();
        voice->saveButton()->click();
        QTRY_COMPARE(f.main()->page(), Page::list);
        QCOMPARE(f.app().settings().voiceTranscription().apiKey, QStringLiteral("sk-secret-1"));

        // Not an http address: said in the notice bar, nothing saved, the section keeps the text.
        open();
        voice->urlField()->setText("ftp://files.example");
        voice->saveButton()->click();
        // Validation errors use the same saveFailed signal as write failures, so the spy counts
        // this rejection as the first failure.
        QTRY_COMPARE(failures.count(), 1);
        QCOMPARE(f.main()->notice()->text(), QStringLiteral("ftp://files.example is not an http or https address"));
        f.flush();
        QCOMPARE(f.main()->page(), Page::voice);
        QCOMPARE(voice->urlField()->text(), QStringLiteral("ftp://files.example"));
        QCOMPARE(f.app().settings().voiceTranscription().baseUrl, QStringLiteral("http://127.0.0.1:9/"));

        // A save the settings folder refuses shows why and changes nothing.
        const QByteArray fileBefore = orva::test::readFile(settingsPath);
        {
            ReadOnlyFolder readOnly(QFileInfo(settingsPath).absolutePath());
            // The cleared address would turn transcription off, but the write is refused. After
            // the guard ends, transcription is still enabled.
            voice->urlField()->clear();
            voice->saveButton()->click();
            QTRY_COMPARE(failures.count(), 2);
            QVERIFY(f.main()->notice()->text().startsWith(QStringLiteral("Settings could not be saved to ")));
            f.flush();
            QCOMPARE(f.main()->page(), Page::voice);
        }
        QCOMPARE(orva::test::readFile(settingsPath), fileBefore);
        QVERIFY(f.app().settings().voiceTranscription().enabled());

        // An empty address turns it off and keeps the key; forgetting the key removes it.
        voice->saveButton()->click();
        QTRY_COMPARE(f.main()->page(), Page::list);
        QVERIFY(!f.app().settings().voiceTranscription().enabled());
        QCOMPARE(f.app().settings().voiceTranscription().apiKey, QStringLiteral("sk-secret-1"));
        QVERIFY(messagesOf(f.app().activityLog("api")).contains(QStringLiteral("Voice transcription off")));
        open();
        // Checking the forget box on save removes the stored key entirely.
        voice->forgetKeyBox()->setChecked(true);
        voice->saveButton()->click();
        QTRY_COMPARE(f.main()->page(), Page::list);
        QVERIFY(f.app().settings().voiceTranscription().apiKey.isEmpty());

        // Cancel leaves everything as it was.
        open();
        // The changed address is discarded by Cancel, with no new failure and transcription still
        // off.
        voice->urlField()->setText("http://elsewhere.example");
        voice->cancelButton()->click();
        f.flush();
        QCOMPARE(f.main()->page(), Page::list);
        QVERIFY(!f.app().settings().voiceTranscription().enabled());
        QCOMPARE(failures.count(), 2);
    }

    // The detail shows today's figures of the project's runs, its model and a signed-out CLI.
    void detailShowsTodaysUsageAndTheSignInNote()
    {
        DesktopFixture f({.projects = {{"api"}}});
        f.main()->selectProject("api");
        auto *detail = f.main()->projectDetail();
        // A project with no runs shows zeros for every figure and the default model.
        QCOMPARE(detail->usageLabel()->text(),
                 QStringLiteral("Today: 0 runs · 0 in · 0 out · $0.0000 · Model: Default"));
        QVERIFY(detail->signedOutLabel()->isHidden());
        // The second argument controls the signed-out note: true shows it with its fixed text.
        detail->setProjectNotes(QStringLiteral("Today: 1 run"), true);
        QVERIFY(!detail->signedOutLabel()->isHidden());
        QCOMPARE(detail->signedOutLabel()->text(), QStringLiteral("Claude is not signed in on this computer"));
    }

    void updateBannerOnlyForAnAvailableUpdate()
    {
        using namespace orva::update;
        DesktopFixture f({.projects = {{"api"}}});
        UpdateCheckResult available;
        available.status = UpdateStatus::updateAvailable;
        // The banner shows the first version field: "1.4.0" here, not "1.0.0".
        available.versionInfo = VersionInfo{"1.4.0", "1.0.0", "http://127.0.0.1:9/download", std::nullopt};
        f.app().onCheckResult(available);
        f.flush();
        QVERIFY(!f.main()->updateBanner()->isHidden());
        QCOMPARE(f.main()->updateBanner()->text(), QStringLiteral("Update available (v1.4.0)"));

        // Without version info, the banner still shows but with an empty version, giving "(v)".
        available.versionInfo.reset();
        f.app().onCheckResult(available);
        f.flush();
        QCOMPARE(f.main()->updateBanner()->text(), QStringLiteral("Update available (v)"));

        UpdateCheckResult failed;
        failed.status = UpdateStatus::checkFailed;
        // A failed check hides a banner that was shown before.
        f.app().onCheckResult(failed);
        f.flush();
        QVERIFY(f.main()->updateBanner()->isHidden());
    }
};

QTEST_MAIN(TestMainContent)
#include "test_main_content.moc"
