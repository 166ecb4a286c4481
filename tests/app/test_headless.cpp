#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/temp_home.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

using orva::test::FakeBotApi;

namespace {

const QString kToken = QStringLiteral("5151:headless-secret-token");

QString binary()
{
    return qEnvironmentVariable("ORVA_TESK_BINARY");
}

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
        QTest::newRow("version") << QStringList{"--version"} << 0 << "orva-tesk 1.0.0" << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless" << "";
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << "" << "Usage: orva-tesk";
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess process;
        process.start(binary(), args);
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
        process.start(binary(), {"--headless"});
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
        orva::test::TempHome home;
        FakeBotApi api;  // knows no bot: every token is refused
        orva::test::FakeClaude claude;
        QVERIFY(claude.isValid());
        claude.putOnPath();
        const QString project = home.filePath("shop");
        QDir().mkpath(project);
        QVERIFY(orva::test::writeFile(
            home.filePath(".local/share/orva-tesk/settings.prod.json"),
            QStringLiteral(R"({"projects":[{"name":"shop","path":"%1","telegramBotToken":"%2","telegramUserId":"42"}]})")
                .arg(project, kToken)
                .toUtf8()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TESK_TELEGRAM_API", api.baseUrl());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary(), {"--headless"});
        QVERIFY(process.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 90000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains("Every bot has stopped. shop: Bot stopped: Telegram rejected the bot token (401 Unauthorized)"),
                 qPrintable(err));
        QVERIFY(!err.contains(kToken));
    }

    void refusesStrangerAndStopsOnSigterm()
    {
        orva::test::TempHome home;
        FakeBotApi api;
        api.addBot(kToken);
        orva::test::FakeClaude claude;
        QVERIFY(claude.isValid());
        claude.putOnPath();
        const QString project = home.filePath("shop");
        QDir().mkpath(project);
        const QString settings = home.filePath(".local/share/orva-tesk/settings.prod.json");
        QVERIFY(orva::test::writeFile(
            settings,
            QStringLiteral(R"({"projects":[{"name":"shop","path":"%1","telegramBotToken":"%2","telegramUserId":"42"}]})")
                .arg(project, kToken)
                .toUtf8()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TESK_TELEGRAM_API", api.baseUrl());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary(), {"--headless"});
        QVERIFY(process.waitForStarted(30000));
        QString out;
        auto readOut = [&] {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("shop [") && out.contains("Bot running"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(api.waitingPolls() > 0, 30000);

        api.pushText(kToken, 99, 99, "rm -rf /");
        QVERIFY(api.waitForCall("sendMessage", 1, std::chrono::seconds(30)));
        QCOMPARE(api.sentTexts(kToken, 99), QStringList{"You are not authorized to use this bot."});
        QVERIFY(claude.invocations().isEmpty());
        ::kill(pid_t(process.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("Stopping every bot"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(readOut().contains("] Telegram bot stopped"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        readOut();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains("shop [") && out.contains("] Telegram bot stopped"), qPrintable(out));
        QVERIFY(!out.contains(kToken));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
