// The shell commands that configure projects, driven through the real executable: the token
// arrives on standard input, getMe goes to the fake Bot API, and the settings file is read
// back from a temporary home.

#include "fake_bot_api.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using orva::test::FakeBotApi;

namespace {

const QString kShopToken = QStringLiteral("5151:shop-SECRET-token");
const QString kOtherToken = QStringLiteral("6262:blog-SECRET-token");
const QString kUnknownToken = QStringLiteral("7373:nobody-SECRET-token");

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

}  // namespace

class TestProjectCommands final : public QObject
{
    Q_OBJECT

private:
    FakeBotApi *_api = nullptr;
    orva::test::TempHome *_home = nullptr;

    QString settingsPath() const { return _home->filePath(".local/share/orva-tesk/settings.prod.json"); }

    QString folder(const QString &name) const
    {
        const QString path = _home->filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Runs the executable to its end while the fake Bot API keeps answering on this event loop.
    Run run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TESK_TELEGRAM_API", _api->baseUrl());
        process.setProcessEnvironment(env);
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
        process.start(qEnvironmentVariable("ORVA_TESK_BINARY"), args);
        process.write(input);
        process.closeWriteChannel();
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        Run result;
        result.status = process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            ? process.exitCode()
            : -1;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        // Whatever happened, no output ever shows a token.
        for (const QString &token : {kShopToken, kOtherToken, kUnknownToken})
            [&] { QVERIFY2(!result.out.contains(token) && !result.err.contains(token), "a token was printed"); }();
        return result;
    }

    QJsonArray storedProjects() const
    {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value("projects").toArray();
    }

    // "shop" in ~/shop for user 42, added through the command itself.
    bool addShop()
    {
        const Run added = run({"project", "add", "shop", folder("shop"), "--user", "42"}, kShopToken.toUtf8() + '\n');
        if (added.status != 0)
            qWarning("%s", qPrintable(added.err));
        return added.status == 0;
    }

private slots:
    void init()
    {
        _home = new orva::test::TempHome;
        _api = new FakeBotApi;
        _api->addBot(kShopToken, "shop_bot");
        _api->addBot(kOtherToken, "blog_bot");
    }

    void cleanup()
    {
        delete _api;
        delete _home;
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no command") << QStringList{"project"} << "\"project\" needs a command";
        QTest::newRow("unknown command") << QStringList{"project", "rename", "a", "b"} << "unknown command";
        QTest::newRow("add without path") << QStringList{"project", "add", "shop", "--user", "1"} << "NAME and a PATH";
        QTest::newRow("add without user") << QStringList{"project", "add", "shop", "/tmp"} << "needs --user ID";
        QTest::newRow("option without value")
            << QStringList{"project", "add", "shop", "/tmp", "--user"} << "--user needs a value";
        QTest::newRow("token on the command line")
            << QStringList{"project", "add", "shop", "/tmp", "--token=1:a"} << "unknown option: --token";
        QTest::newRow("set without change") << QStringList{"project", "set", "shop"} << "needs --path, --user";
        QTest::newRow("option twice") << QStringList{"project", "set", "shop", "--user", "1", "--user=2"}
                                      << "--user given twice";
        QTest::newRow("list with argument") << QStringList{"project", "list", "shop"} << "takes no arguments";
        QTest::newRow("remove two") << QStringList{"project", "remove", "a", "b"} << "one NAME";
        QTest::newRow("settings without command") << QStringList{"settings"} << "needs a command";
        QTest::newRow("voice with a word") << QStringList{"settings", "voice", "on"} << "takes only options";
        QTest::newRow("voice key on the command line")
            << QStringList{"settings", "voice", "--key=sk-1"} << "unknown option: --key";
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const Run result = run(args, kShopToken.toUtf8());
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(reason), qPrintable(result.err));
        QVERIFY(result.err.contains("orva-tesk project add NAME PATH --user ID"));
        QVERIFY(!QFile::exists(settingsPath()));
        QCOMPARE(_api->callCount("getMe"), 0);
    }

    void settingsPathNamesTheFileWithoutMakingIt()
    {
        const Run result = run({"settings", "path"});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, settingsPath() + '\n');
        QVERIFY(!QFile::exists(settingsPath()));
    }

    // Commands that only read hold no lock: a running instance may own the file. They leave it
    // as it is, a plain token and rights that are too wide included: not a byte, not its time
    // stamp, not its rights, and no key file beside it.
    void readingCommandsNeverWrite()
    {
        const QByteArray plain = "{\"projects\":[{\"name\":\"shop\",\"path\":\"" + folder("shop").toUtf8()
            + "\",\"telegramBotToken\":\"" + kShopToken.toUtf8() + "\",\"telegramUserId\":\"42\"}]}";
        QVERIFY(orva::test::writeFile(settingsPath(), plain));
        const auto wide =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(settingsPath(), wide));
        const QDateTime past = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        {
            QFile file(settingsPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
        const QString settingsFolder = QFileInfo(settingsPath()).absolutePath();
        const QStringList entries = QDir(settingsFolder).entryList(QDir::AllEntries | QDir::Hidden);

        const Run listed = run({"project", "list"});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains("  bot:     @shop_bot\n"), qPrintable(listed.out));
        QCOMPARE(run({"settings", "path"}).status, 0);

        QCOMPARE(orva::test::readFile(settingsPath()), plain);
        QCOMPARE(QFileInfo(settingsPath()).lastModified(), past);
        QCOMPARE(QFileInfo(settingsPath()).permissions() & ~QFileDevice::Permissions(0x0700), wide);
        QCOMPARE(QDir(settingsFolder).entryList(QDir::AllEntries | QDir::Hidden), entries);

        // A command that changes the settings does put both right.
        QCOMPARE(run({"project", "set", "shop", "--user", "43"}).status, 0);
        QVERIFY(!orva::test::readFile(settingsPath()).contains(kShopToken.toUtf8()));
        QCOMPARE(QFileInfo(settingsPath()).permissions() & ~QFileDevice::Permissions(0x0700),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Transcription set up from the shell: the key is read like the token, stored sealed, kept by
    // later changes and never printed; an address that is not one is refused.
    void voiceTranscriptionFromTheShell()
    {
        const QByteArray key = "sk-VOICE-SECRET-key";
        const auto noKeyShown = [&](const Run &result) {
            return !result.out.contains(key) && !result.err.contains(key);
        };
        const QString line = QStringLiteral("Voice transcription: endpoint http://127.0.0.1:8080/v1/audio/"
                                            "transcriptions, model base.en, language %1, API key set.\n");
        const Run set =
            run({"settings", "voice", "--url", "http://127.0.0.1:8080/", "--model=base.en", "--key-stdin"}, key + '\n');
        QCOMPARE(set.status, 0);
        QCOMPARE(set.out, line.arg("detected"));
        QVERIFY(noKeyShown(set));
        const QByteArray file = orva::test::readFile(settingsPath());
        QVERIFY(!file.contains(key));
        const QJsonObject stored = QJsonDocument::fromJson(file).object().value("voiceTranscription").toObject();
        QCOMPARE(stored.value("baseUrl").toString(), QStringLiteral("http://127.0.0.1:8080/"));
        QVERIFY(stored.value("apiKey").toString().startsWith("v2:"));

        const Run language = run({"settings", "voice", "--language", "de"});
        QCOMPARE(language.status, 0);
        QCOMPARE(language.out, line.arg("de"));
        const Run shown = run({"settings", "voice"});
        QCOMPARE(shown.out, line.arg("de"));
        QVERIFY(noKeyShown(language) && noKeyShown(shown));

        const Run refused = run({"settings", "voice", "--url", "localhost:8080"});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("localhost:8080 is not an http or https address"), qPrintable(refused.err));
        const Run off = run({"settings", "voice", "--url", ""});
        QCOMPARE(off.out, QStringLiteral("Voice transcription is off.\n"));
    }

    // A token typed on a terminal is not echoed, and the terminal gets its echo back afterwards.
    void tokenTypedOnATerminalIsHidden()
    {
        int master = -1, slave = -1;
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        const auto closeBoth = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_TESK_TELEGRAM_API", _api->baseUrl());
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([slave] { ::dup2(slave, STDIN_FILENO); });
        process.start(qEnvironmentVariable("ORVA_TESK_BINARY"),
                      {"project", "add", "shop", folder("shop"), "--user", "42"});
        QVERIFY(process.waitForStarted());

        // Typed once the program has switched echo off (typing earlier would be flushed).
        const auto echoing = [slave] {
            termios settings{};
            return ::tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ECHO);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!echoing(), 30'000);
        const QByteArray typed = kShopToken.toUtf8() + '\n';
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        // The fake Bot API answers on this event loop, which must keep running meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60'000);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardError().contains("Bot token (input is hidden): "));
        QVERIFY(echoing());

        // What the terminal showed: the line end, never the token.
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        QByteArray shown;
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, n);
        QVERIFY2(!shown.contains("SECRET"), shown.constData());
        QCOMPARE(storedProjects().size(), 1);
    }

    void addListSetRemove()
    {
        const QString shop = folder("shop");
        // A relative folder is stored as the absolute path; the token line may carry blanks.
        const Run added = run({"project", "add", "shop", QDir::current().relativeFilePath(shop), "--user", "42"},
                              "  " + kShopToken.toUtf8() + " \r\n");
        QCOMPARE(added.status, 0);
        QVERIFY2(added.out.contains("Project \"shop\" added: bot @shop_bot"), qPrintable(added.out + added.err));
        QCOMPARE(_api->lastCall("getMe").token, kShopToken);

        // The file holds the sealed token only.
        const QByteArray raw = orva::test::readFile(settingsPath());
        QVERIFY(!raw.contains(kShopToken.toUtf8()));
        QVERIFY(!raw.contains("SECRET"));
        QJsonArray projects = storedProjects();
        QCOMPARE(projects.size(), 1);
        QJsonObject stored = projects[0].toObject();
        QCOMPARE(stored.value("name").toString(), "shop");
        QCOMPARE(stored.value("path").toString(), shop);
        QCOMPARE(stored.value("telegramUserId").toString(), "42");
        QVERIFY(stored.value("telegramBotToken").toString().startsWith("v2:"));
        QCOMPARE(QFile(settingsPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        Run listed = run({"project", "list"});
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out, QStringLiteral("shop\n  folder:  %1\n  user ID: 42\n  bot:     @shop_bot\n").arg(shop));

        const QString blog = folder("blog folder");
        const Run changed =
            run({"project", "set", "shop", "--user=43", "--path", blog, "--token-stdin"}, kOtherToken.toUtf8());
        QCOMPARE(changed.status, 0);
        QVERIFY2(changed.out.contains("Project \"shop\" updated: folder " + blog + ", user ID 43, bot @blog_bot."),
                 qPrintable(changed.out + changed.err));
        listed = run({"project", "list"});
        QCOMPARE(listed.out, QStringLiteral("shop\n  folder:  %1\n  user ID: 43\n  bot:     @blog_bot\n").arg(blog));
        QVERIFY(!orva::test::readFile(settingsPath()).contains("SECRET"));

        // Changing only the user keeps the stored token working.
        QCOMPARE(run({"project", "set", "shop", "--user", "44"}).status, 0);
        QVERIFY(run({"project", "list"}).out.contains("  user ID: 44\n  bot:     @blog_bot\n"));

        // The daily budget is set, kept by later changes, and cleared by 0.
        const Run budget = run({"project", "set", "shop", "--daily-budget", "7.5"});
        QCOMPARE(budget.status, 0);
        QVERIFY2(budget.out.contains("updated: daily budget $7.50."), qPrintable(budget.out + budget.err));
        QCOMPARE(run({"project", "set", "shop", "--user", "45"}).status, 0);
        QCOMPARE(storedProjects()[0].toObject().value("dailyBudget").toDouble(), 7.5);
        QCOMPARE(run({"project", "set", "shop", "--daily-budget=0"}).status, 0);
        QVERIFY(!storedProjects()[0].toObject().contains("dailyBudget"));

        const Run removed = run({"project", "remove", "shop"});
        QCOMPARE(removed.status, 0);
        QCOMPARE(removed.out, "Project \"shop\" removed.\n");
        QCOMPARE(storedProjects().size(), 0);
        QCOMPARE(run({"project", "list"}).out, "No project is configured.\n");
    }

    void listShowsBotsItCannotReach()
    {
        QVERIFY(addShop());
        _api->removeBot(kShopToken);
        const Run listed = run({"project", "list"});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains("  bot:     unknown (Unauthorized)\n"), qPrintable(listed.out));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("asksTelegram");
        const QString shop = QStringLiteral("<shop>");
        QTest::newRow("name taken") << QStringList{"project", "add", "shop", shop, "--user", "7"} << kOtherToken
                                    << "a project named \"shop\" already exists" << false;
        QTest::newRow("blank name") << QStringList{"project", "add", "  ", shop, "--user", "7"} << kOtherToken
                                    << "Project name is required" << false;
        QTest::newRow("token taken") << QStringList{"project", "add", "blog", shop, "--user", "7"} << kShopToken
                                     << "this bot token is already used by project \"shop\"" << false;
        QTest::newRow("token unknown to Telegram")
            << QStringList{"project", "add", "blog", shop, "--user", "7"} << kUnknownToken
            << "the bot token was refused: Unauthorized" << true;
        QTest::newRow("token malformed") << QStringList{"project", "add", "blog", shop, "--user", "7"} << "123-SECRET"
                                         << "the bot token was refused: Invalid token format" << false;
        QTest::newRow("no token") << QStringList{"project", "add", "blog", shop, "--user", "7"} << ""
                                  << "the bot token was refused: Token cannot be empty" << false;
        QTest::newRow("user id with a letter") << QStringList{"project", "add", "blog", shop, "--user", "12a"}
                                               << kOtherToken << "User ID should contain only numbers" << false;
        QTest::newRow("negative user id") << QStringList{"project", "set", "shop", "--user", "-5"} << ""
                                          << "User ID should contain only numbers" << false;
        QTest::newRow("no such folder") << QStringList{"project", "add", "blog", "/nonexistent/blog", "--user", "7"}
                                        << kOtherToken << "no folder at /nonexistent/blog" << false;
        QTest::newRow("remove unknown") << QStringList{"project", "remove", "Shop"} << ""
                                        << "no project named \"Shop\"" << false;
        QTest::newRow("budget not a number") << QStringList{"project", "set", "shop", "--daily-budget", "five"} << ""
                                             << "the daily budget must be a number of dollars, 0 or more" << false;
        QTest::newRow("set unknown") << QStringList{"project", "set", "blog", "--user", "7"} << ""
                                     << "no project named \"blog\"" << false;
        QTest::newRow("set refused token") << QStringList{"project", "set", "shop", "--token-stdin"} << kUnknownToken
                                           << "the bot token was refused: Unauthorized" << true;
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, input);
        QFETCH(QString, reason);
        QFETCH(bool, asksTelegram);
        QVERIFY(addShop());
        args.replaceInStrings("<shop>", folder("shop"));
        const QByteArray before = orva::test::readFile(settingsPath());
        _api->clearCalls();

        const Run refused = run(args, input.toUtf8());
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("orva-tesk: " + reason), qPrintable(refused.err));
        QCOMPARE(refused.out, QString());
        QCOMPARE(orva::test::readFile(settingsPath()), before);
        QCOMPARE(_api->callCount("getMe") > 0, asksTelegram);
    }

    void runningInstanceBlocksChangesOnly()
    {
        QVERIFY(addShop());
        const QString lockPath = _home->filePath(".local/share/orva-tesk/orva-tesk.lock");
        const QByteArray before = orva::test::readFile(settingsPath());
        {
            // This process stands in for a running Orva Tesk.
            QLockFile running(lockPath);
            QVERIFY(running.tryLock(0));
            for (const QStringList &args :
                 {QStringList{"project", "add", "blog", folder("blog"), "--user", "7"},
                  QStringList{"project", "remove", "shop"}, QStringList{"project", "set", "shop", "--user", "8"}}) {
                const Run refused = run(args, kOtherToken.toUtf8());
                QCOMPARE(refused.status, 1);
                QVERIFY2(refused.err.contains("Orva Tesk is running (process " + QString::number(qApp->applicationPid())
                                              + "); stop it first"),
                         qPrintable(refused.err));
            }
            QCOMPARE(orva::test::readFile(settingsPath()), before);
            QCOMPARE(run({"project", "list"}).status, 0);
            QCOMPARE(run({"settings", "path"}).status, 0);
        }

        // A lock left by a process that has ended is taken over.
        QProcess ended;
        ended.start("sh", {"-c", "echo $$"});
        QVERIFY(ended.waitForFinished(30000));
        const QByteArray deadPid = ended.readAllStandardOutput().trimmed();
        QVERIFY(!deadPid.isEmpty());
        QVERIFY(orva::test::writeFile(lockPath, deadPid + "\norva-tesk\n\n"));
        QCOMPARE(run({"project", "remove", "shop"}).status, 0);
        QCOMPARE(storedProjects().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProjectCommands)
#include "test_project_commands.moc"
