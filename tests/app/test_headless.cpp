#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/temp_home.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using orva::test::FakeBotApi;

namespace {

const QString kHeadlessToken = QStringLiteral("5151:headless-secret-token");

QString headlessBinary()
{
    return qEnvironmentVariable("ORVA_TESK_BINARY");
}

// One project "shop" for the allowed user 42, written by hand into the settings file of a
// private home, with the fake Bot API (knowing the bot unless told otherwise) and the fake CLI
// on the PATH; the program it starts talks to that fake.
struct HeadlessProject
{
    enum class Bot { known, unknown };

    explicit HeadlessProject(Bot bot = Bot::known)
    {
        if (bot == Bot::known)
            api.addBot(kHeadlessToken);
        claude.putOnPath();
        QDir().mkpath(project);
        written = orva::test::writeFile(
            settings,
            QStringLiteral(
                R"({"projects":[{"name":"shop","path":"%1","telegramBotToken":"%2","telegramUserId":"42"}]})")
                .arg(project, kHeadlessToken)
                .toUtf8());
        env = QProcessEnvironment::systemEnvironment();  // with the private home and the fake's PATH
        env.insert("ORVA_TESK_TELEGRAM_API", api.baseUrl());
    }

    bool isValid() const { return written && claude.isValid(); }

    void start(QProcess &process, const QStringList &args = {"--headless"}) const
    {
        process.setProcessEnvironment(env);
        process.start(headlessBinary(), args);
    }

    orva::test::TempHome home;
    FakeBotApi api;
    orva::test::FakeClaude claude;
    const QString project = home.filePath("shop");
    const QString settings = home.filePath(".local/share/orva-tesk/settings.prod.json");
    QProcessEnvironment env;
    bool written = false;
};

}  // namespace

// Drives the real executable: arguments, a hand-written settings file, a refused sender on the
// fake Bot API, and a clean stop on SIGTERM.
class TestHeadless final : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "orva-tesk 1.0.0"
                                 << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless"
                              << "";
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << ""
                                 << "Usage: orva-tesk";
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess process;
        process.start(headlessBinary(), args);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), status);
        QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(stdoutHas));
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(stderrHas));
    }

    void noProjectExitsWithOne()
    {
        orva::test::TempHome home;
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(headlessBinary(), {"--headless"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains("No project is configured"), qPrintable(err));
        QVERIFY(err.contains(home.path() + "/.local/share/orva-tesk/settings.prod.json"));
    }

    // With its only bot's token refused nothing serves: the process ends with status 1 and the
    // reason on standard error, so a service manager sees it.
    void refusedTokenEndsTheProcess()
    {
        HeadlessProject shop(HeadlessProject::Bot::unknown);  // every token is refused
        QVERIFY(shop.isValid());
        QProcess process;
        shop.start(process);
        QVERIFY(process.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 90000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(
                     "Every bot has stopped. shop: Bot stopped: Telegram rejected the bot token (401 Unauthorized)"),
                 qPrintable(err));
        QVERIFY(!err.contains(kHeadlessToken));
    }

    void refusesStrangerAndStopsOnSigterm()
    {
        HeadlessProject shop;
        QVERIFY(shop.isValid());
        FakeBotApi &api = shop.api;
        QProcess process;
        shop.start(process);
        QVERIFY(process.waitForStarted(30000));
        QString out;
        auto readOut = [&] {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("shop [") && out.contains("Bot running"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(api.waitingPolls() > 0, 30000);

        api.pushText(kHeadlessToken, 99, 99, "rm -rf /");
        QVERIFY(api.waitForCall("sendMessage", 1, std::chrono::seconds(30)));
        QCOMPARE(api.sentTexts(kHeadlessToken, 99), QStringList{"You are not authorized to use this bot."});
        QVERIFY(shop.claude.invocations().isEmpty());
        ::kill(pid_t(process.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("Stopping every bot"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("] Telegram bot stopped"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        readOut();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains("shop [") && out.contains("] Telegram bot stopped"), qPrintable(out));
        QVERIFY(!out.contains(kHeadlessToken));
    }

    // Under a file-size limit (ulimit -f, a service's LimitFSIZE) a download that crosses it fails
    // and is reported in the chat; the write must not end the program by SIGXFSZ.
    void fileSizeLimitFailsTheDownloadNotTheProgram()
    {
        HeadlessProject shop;
        QVERIFY(shop.isValid());
        FakeBotApi &api = shop.api;
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        shop.start(process);
        QVERIFY(process.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(api.waitingPolls() > 0, 60000);

        api.pushDocument(kHeadlessToken, 42, 42, "big.pdf", QByteArray(3 << 20, 'x'));
        QVERIFY(api.waitForCall("sendMessage", 1, std::chrono::seconds(60)));
        QTRY_VERIFY_WITH_TIMEOUT(api.sentTexts(kHeadlessToken, 42).contains("Failed to download document."), 60000);
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(shop.claude.invocations().isEmpty());

        ::kill(pid_t(process.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // The program killed outright while one prompt runs and two wait: at the next start the
    // two run, each announced first, and the interrupted one is reported, not run again (it may
    // have changed files).
    void waitingPromptsOutliveAKill()
    {
        HeadlessProject shop;
        QVERIFY(shop.isValid());
        FakeBotApi &api = shop.api;
        orva::test::FakeClaude &claude = shop.claude;
        claude.setForPrompt("first", orva::test::FakeClaudeScript().init().hang());
        for (const char *prompt : {"second", "third"})
            claude.setForPrompt(prompt,
                                orva::test::FakeClaudeScript()
                                    .init()
                                    .text(QStringLiteral("answer ") + prompt)
                                    .result(QStringLiteral("answer ") + prompt));

        QProcess first;
        shop.start(first);
        QVERIFY(first.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(api.waitingPolls() > 0, 60000);
        api.pushText(kHeadlessToken, 42, 42, "first");
        QTRY_VERIFY_WITH_TIMEOUT(claude.invocations().size() == 1, 60000);
        api.pushText(kHeadlessToken, 42, 42, "second");
        api.pushText(kHeadlessToken, 42, 42, "third");
        // Both arrived during the same run: one notice counts them.
        const QString queued2 = QStringLiteral("⏳ Queued — 2 messages, run after the current one (1 ahead).");
        QTRY_VERIFY_WITH_TIMEOUT(api.sentTexts(kHeadlessToken, 42).contains(queued2), 60000);
        // Both updates confirmed by a later poll, so Telegram would not hand them over again.
        QTRY_VERIFY_WITH_TIMEOUT(api.pendingUpdateCount(kHeadlessToken) == 0 && api.waitingPolls() > 0, 60000);
        ::kill(pid_t(first.processId()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, 60000);
        // The orphaned CLI of the killed run.
        ::kill(pid_t(claude.invocations().at(0).pid), SIGKILL);

        QProcess second;
        shop.start(second);
        QVERIFY(second.waitForStarted(30000));
        const QStringList expected{
            queued2,
            QStringLiteral("⚠️ The run of “first” was interrupted by a restart; send it again to retry."),
            QStringLiteral("▶️ Running your message from before the restart: “second”"),
            QStringLiteral("answer second"),
            QStringLiteral("▶️ Running your message from before the restart: “third”"),
            QStringLiteral("answer third"),
        };
        QTRY_VERIFY_WITH_TIMEOUT(api.sentTexts(kHeadlessToken, 42).endsWith(expected.last()), 60000);
        QStringList shown = api.sentTexts(kHeadlessToken, 42);
        shown.removeAll(QStringLiteral("Thinking..."));
        QCOMPARE(shown, expected);
        // "third" went to the CLI that "second" started and left ready.
        QCOMPARE(claude.invocations().size(), 2);
        const QList<orva::test::FakeClaudeTurn> turns = claude.turns();
        QCOMPARE(turns.size(), 3);
        QCOMPARE(turns.at(2).prompt, QStringLiteral("third"));
        QCOMPARE(turns.at(2).pid, turns.at(1).pid);

        ::kill(pid_t(second.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitCode(), 0);
    }

    // What a hand-written file gets wrong is named, and the file stays as it was.
    void unusableSettingsAreExplained_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("stderrHas");
        QTest::newRow("user id as a number")
            << QByteArray(R"({"projects":[{"name":"shop","path":"/srv/shop","telegramBotToken":"1:a",)"
                          R"("telegramUserId":987654321}]})")
            << QStringList{"project 1", "\"telegramUserId\" must be a string", "left unchanged"};
        // (Its plain tokens are sealed at load, as in any readable file.)
        QTest::newRow("one bot for two projects")
            << QByteArray(R"({"projects":[{"name":"shop","path":"/srv/shop","telegramBotToken":"1:same"},)"
                          R"({"name":"blog","path":"/srv/blog","telegramBotToken":"1:same"}]})")
            << QStringList{"Projects \"shop\" and \"blog\" use the same bot token"};
    }

    void unusableSettingsAreExplained()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, stderrHas);
        orva::test::TempHome home;
        const QString path = home.filePath(".local/share/orva-tesk/settings.prod.json");
        QVERIFY(orva::test::writeFile(path, settings));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(headlessBinary(), {"--headless"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        for (const QString &part : stderrHas)
            QVERIFY2(err.contains(part), qPrintable(err));
        QVERIFY(!err.contains("No project is configured"));
        QVERIFY(QDir(home.filePath(".local/share/orva-tesk")).entryList({"*.unreadable-*"}).isEmpty());
        if (QByteArray(QTest::currentDataTag()) == "user id as a number") {
            QVERIFY2(err.contains(path), qPrintable(err));
            QCOMPARE(orva::test::readFile(path), settings);
        }
    }

    // A hand-written file with a plain token holds only the sealed form, owner-only, after one
    // start; a second headless start, or a desktop start, on the same settings is refused with
    // the first one's process id.
    void oneInstanceSealsTheTokenAndRefusesASecond()
    {
        HeadlessProject shop;
        QVERIFY(shop.isValid());
        const QString &settings = shop.settings;
        QVERIFY(QFile::setPermissions(settings, QFileDevice::Permissions(0x6644)));

        QProcess first;
        shop.start(first);
        QVERIFY(first.waitForStarted(30000));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(first.readAllStandardOutput())).contains("Bot running"),
                                 60000);

        const QByteArray stored = orva::test::readFile(settings);
        QVERIFY(!stored.contains(kHeadlessToken.toUtf8()));
        QVERIFY(stored.contains("\"telegramBotToken\":\"v2:"));
        QCOMPARE(QFileInfo(settings).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());

        const QString pid = QString::number(first.processId());
        for (const QStringList &args : {QStringList{"--headless"}, QStringList{}}) {
            QProcess second;
            shop.start(second, args);
            QVERIFY(second.waitForFinished(60000));
            QCOMPARE(second.exitCode(), 1);
            const QString err = QString::fromUtf8(second.readAllStandardError());
            QVERIFY2(err.contains("already running") && err.contains("(process " + pid + ")"), qPrintable(err));
        }

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
