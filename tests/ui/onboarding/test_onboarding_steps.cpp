// The step screens on their own: what each state shows, the clipboard and Telegram buttons, the
// folder choice with its name rule and git check, the review's fallbacks and the step indicator.

#include "onboarding_fakes.h"
#include "onboarding_test_util.h"
#include "support/temp_home.h"

#include "ui/onboarding/steps/create_bot_step.h"
#include "ui/onboarding/steps/get_user_id_step.h"
#include "ui/onboarding/steps/prerequisites_step.h"
#include "ui/onboarding/steps/review_step.h"
#include "ui/onboarding/steps/select_project_step.h"
#include "ui/onboarding/steps/step_indicator.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace orva::test;
using namespace orva::ui;

class TestOnboardingSteps final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prerequisitesStates_data();
    void prerequisitesStates();
    void installInstructionNamesTheDesktopsShell_data();
    void installInstructionNamesTheDesktopsShell();
    void copyButtonPutsTheInstallCommandOnTheClipboard();
    void telegramButtonsOpenTheirBots();

    void folderName_data();
    void folderName();
    void gitCheckWantsADirectory_data();
    void gitCheckWantsADirectory();
    void choosingAFolderReplacesTheTypedName();

    void reviewFallsBackToYourBot();
    void stepIndicatorMarksDoneCurrentAndLater();
};

void TestOnboardingSteps::prerequisitesStates_data()
{
    QTest::addColumn<bool>("checking");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<std::optional<QString>>("path");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("checking") << true << false << std::optional<QString>() << "Checking...";
    QTest::newRow("checking again after a find")
        << true << true << std::optional<QString>("/usr/bin/claude") << "Checking...";
    QTest::newRow("found") << false << true << std::optional<QString>("C:/npm/claude.cmd")
                           << "Found at C:/npm/claude.cmd";
    QTest::newRow("found without path") << false << true << std::optional<QString>() << "Found at system path";
    QTest::newRow("missing") << false << false << std::optional<QString>() << "Not found";
}

void TestOnboardingSteps::prerequisitesStates()
{
    QFETCH(bool, checking);
    QFETCH(bool, installed);
    QFETCH(std::optional<QString>, path);
    QFETCH(QString, statusLine);
    int checksAsked = 0;
    // Opened in another state first: the screen must follow the wizard's values.
    PrerequisitesStep step({!installed, std::nullopt, !checking}, [&] { ++checksAsked; });
    step.show();
    step.setValues({installed, path, checking});

    QCOMPARE(child<QLabel>(&step, "cliStatus")->text(), statusLine);
    const bool missing = !checking && !installed;
    // The installation help only once a check has ended without finding the CLI.
    QCOMPARE(shown(&step, "installCard"), missing);
    QCOMPARE(shown(&step, "checkAgainButton"), missing);
    QCOMPARE(showsText(&step, QStringLiteral("npm install -g @anthropic-ai/claude-code")), missing);
    QCOMPARE(step.findChild<onboarding::Spinner *>()->isVisibleTo(&step), checking);
    if (missing) {
        QTest::mouseClick(child<QPushButton>(&step, "checkAgainButton"), Qt::LeftButton);
        QCOMPARE(checksAsked, 1);
    }
}

void TestOnboardingSteps::installInstructionNamesTheDesktopsShell_data()
{
    using Desktop = PrerequisitesStep::Desktop;
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<QString>("instruction");
    QTest::newRow("windows") << Desktop::windows << "Open Command Prompt or PowerShell and run the command below";
    QTest::newRow("macos") << Desktop::macos << "Open the Terminal app and run the command below";
    QTest::newRow("linux") << Desktop::freedesktop << "Open a terminal and run the command below";
}

void TestOnboardingSteps::installInstructionNamesTheDesktopsShell()
{
    QFETCH(PrerequisitesStep::Desktop, desktop);
    QFETCH(QString, instruction);
    QCOMPARE(PrerequisitesStep::openTerminalInstruction(desktop), instruction);

    // The screen built here shows the words of the desktop it runs on.
    if (desktop != PrerequisitesStep::currentDesktop())
        return;
    PrerequisitesStep step({false, std::nullopt, false}, {});
    step.show();
    QVERIFY(showsText(&step, instruction));
    const QString windows = PrerequisitesStep::openTerminalInstruction(PrerequisitesStep::Desktop::windows);
    QVERIFY(desktop == PrerequisitesStep::Desktop::windows || !showsText(&step, windows));
}

void TestOnboardingSteps::copyButtonPutsTheInstallCommandOnTheClipboard()
{
    PrerequisitesStep step({false, std::nullopt, false}, {});
    step.show();
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    auto *copy = child<QToolButton>(&step, "copyButton");
    QCOMPARE(copy->toolTip(), QStringLiteral("Copy to clipboard"));
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("npm install -g @anthropic-ai/claude-code"));
    QVERIFY(step.findChildren<QLabel *>().size() > 0);
    QVERIFY(!showsText(&step, QStringLiteral("Copied!")));
}

void TestOnboardingSteps::telegramButtonsOpenTheirBots()
{
    QList<QUrl> opened;
    const auto open = [&](const QUrl &url) { opened << url; };
    CreateBotStep createBot({}, {}, open);
    GetUserIdStep userId({}, {}, open);
    QTest::mouseClick(child<QPushButton>(&createBot, "openBotFatherButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&userId, "openUserInfoBotButton"), Qt::LeftButton);
    QCOMPARE(opened,
             (QList<QUrl>{QUrl(QStringLiteral("https://t.me/BotFather")),
                          QUrl(QStringLiteral("https://t.me/userinfobot"))}));
}

void TestOnboardingSteps::folderName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("unix path") << "/home/dev/code/orva-demo"
                               << "orva-demo";
    QTest::newRow("drive path as the picker gives it") << "C:/Users/dev/My Project"
                                                       << "My Project";
    QTest::newRow("no slash") << "orva"
                              << "orva";
    QTest::newRow("root") << "/"
                          << "";
}

void TestOnboardingSteps::folderName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(SelectProjectStep::folderName(path), name);
}

void TestOnboardingSteps::gitCheckWantsADirectory_data()
{
    QTest::addColumn<QString>("dotGit");
    QTest::addColumn<bool>("repository");
    QTest::newRow("directory") << "dir" << true;
    QTest::newRow("file (a worktree link)") << "file" << false;
    QTest::newRow("absent") << "none" << false;
}

void TestOnboardingSteps::gitCheckWantsADirectory()
{
    QFETCH(QString, dotGit);
    QFETCH(bool, repository);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (dotGit == QLatin1String("dir"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".git")));
    else if (dotGit == QLatin1String("file"))
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".git")), "gitdir: /elsewhere/.git/worktrees/x\n"));

    // Opening the screen with the folder already set runs the check too.
    SelectProjectStep step({dir.path(), QStringLiteral("x")}, {}, {});
    step.show();
    QCOMPARE(step.isGitRepo(), repository);
    QCOMPARE(showsText(&step, QStringLiteral("Git repository detected")), repository);
    QCOMPARE(showsText(&step, QStringLiteral("Not a git repository (recommended for version control)")), !repository);
}

void TestOnboardingSteps::choosingAFolderReplacesTheTypedName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("orva-demo"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));

    QList<std::pair<QString, QString>> reported;
    QString pickerTitle;
    SelectProjectStep *stepPtr = nullptr;
    SelectProjectStep step(
        {},
        [&](const QString &f, const QString &n) {
            reported.append({f, n});
            stepPtr->setValues({f, n});
        },
        [&](QWidget *) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> answer = folder;
            co_return answer;
        });
    stepPtr = &step;
    step.show();
    QVERIFY(showsText(&step, QStringLiteral("Choose a folder")));
    QVERIFY(!showsText(&step, QStringLiteral("Git repository detected")));

    auto *name = child<QLineEdit>(&step, "projectNameInput");
    QTest::keyClicks(name, QStringLiteral("typed"));
    QCOMPARE(reported.last(), std::make_pair(QString(), QStringLiteral("typed")));

    QTest::mouseClick(child<QPushButton>(&step, "folderCard"), Qt::LeftButton);
    QTRY_COMPARE(reported.last(), std::make_pair(folder, QStringLiteral("orva-demo")));
    QCOMPARE(name->text(), QStringLiteral("orva-demo"));
    QVERIFY(showsText(&step, QStringLiteral("Folder selected")));
    QVERIFY(showsText(&step, folder));
    QVERIFY(showsText(&step, QStringLiteral("Git repository detected")));

    QTest::keyClicks(name, QStringLiteral("-2"));
    QCOMPARE(reported.last(), std::make_pair(folder, QStringLiteral("orva-demo-2")));
}

void TestOnboardingSteps::reviewFallsBackToYourBot()
{
    ReviewStep withoutName({QStringLiteral("demo"), QStringLiteral("/p/demo"), std::nullopt, QStringLiteral("42")});
    QCOMPARE(child<QLabel>(&withoutName, "reviewBot")->text(), QStringLiteral("@your-bot"));
    ReviewStep withName(
        {QStringLiteral("demo"), QStringLiteral("/p/demo"), QStringLiteral("demo_bot"), QStringLiteral("42")});
    QCOMPARE(child<QLabel>(&withName, "reviewBot")->text(), QStringLiteral("@demo_bot"));
    QCOMPARE(child<QLabel>(&withName, "reviewProject")->text(), QStringLiteral("demo"));
    QCOMPARE(child<onboarding::ElidedLabel>(&withName, "reviewProjectPath")->text(), QStringLiteral("/p/demo"));
    QCOMPARE(child<QLabel>(&withName, "reviewUserId")->text(), QStringLiteral("42"));
}

void TestOnboardingSteps::stepIndicatorMarksDoneCurrentAndLater()
{
    using State = StepIndicator::CircleState;
    StepIndicator indicator(2, 6);
    const QList<State> expected{State::done, State::done, State::current, State::later, State::later, State::later};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(indicator.circleState(i), expected.at(i));
        QCOMPARE(indicator.connectorDone(i), i < 2);
    }
    QCOMPARE(indicator.sizeHint(), QSize(6 * 28 + 5 * 24, 28));

    // Painted on black: the first circle is filled purple, the fourth only faintly.
    QPalette black = indicator.palette();
    black.setColor(QPalette::Window, Qt::black);
    indicator.setPalette(black);
    indicator.setAutoFillBackground(true);
    indicator.resize(indicator.sizeHint());
    const QImage image = indicator.grab().toImage();
    const QColor done = image.pixelColor(14 * image.devicePixelRatio(), 7 * image.devicePixelRatio());
    const QColor later = image.pixelColor((3 * 52 + 14) * image.devicePixelRatio(), 7 * image.devicePixelRatio());
    QCOMPARE(done.name(), QStringLiteral("#a855f7"));
    QVERIFY2(later.lightness() < 40, qPrintable(later.name()));
}

QTEST_MAIN(TestOnboardingSteps)
#include "test_onboarding_steps.moc"
