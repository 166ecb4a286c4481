// The program itself on the real CLI: `orva-tesk --headless` with the real CLI's wrapper first on
// PATH, a project for the allowed user 42 and the fake Bot API, so a change in the CLI or in how
// the program drives it shows up here. The stand-in model answers by the keyword in each prompt.
#include "cli_contract.h"
#include "fake_bot_api.h"
#include "support/temp_home.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <csignal>

using orva::test::FakeBotApi;

namespace {

const QString kRealCliToken = QStringLiteral("6161:real-cli-secret-token");
constexpr qint64 kOwner = 42;
constexpr int kAnswerMs = 180000;

// One project "shop" in a private home, the fake Bot API, and the real CLI on PATH sharing that
// home (its session files are where the program looks for them).
struct RealCliProject
{
    explicit RealCliProject(const QString &modelUrl, bool skipPermissions = true)
    {
        api.addBot(kRealCliToken);
        // The program's stop waits for its long poll: short polls keep each test's end short.
        api.setLongPollCap(std::chrono::milliseconds(500));
        QDir().mkpath(project);
        written = orva::test::writeFile(
            settings,
            QStringLiteral(R"({"projects":[{"name":"shop","path":"%1","telegramBotToken":"%2","telegramUserId":"42"}],)"
                           R"("skipPermissions":%3})")
                .arg(project, kRealCliToken, skipPermissions ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVA_TESK_TELEGRAM_API"), api.baseUrl());
        env.insert(QStringLiteral("PATH"), orva::test::realCliFolder() + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("CLAUDE_REAL_HOME"), home.path());
        env.insert(QStringLiteral("FAKE_ANTHROPIC_URL"), modelUrl);
        env.insert(QStringLiteral("REAL_CLI_ARGV_LOG"), argvLog);
    }

    ~RealCliProject()
    {
        if (program.state() != QProcess::NotRunning) {
            ::kill(pid_t(program.processId()), SIGTERM);
            // The fake Bot API answers the program's last calls from this event loop.
            if (!QTest::qWaitFor([this] { return program.state() == QProcess::NotRunning; }, 60000))
                program.kill();
            program.waitForFinished(10000);
        }
    }

    bool start()
    {
        if (!written)
            return false;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(qEnvironmentVariable("ORVA_TESK_BINARY"), {QStringLiteral("--headless")});
        if (!program.waitForStarted(30000))
            return false;
        return QTest::qWaitFor([this] { return api.waitingPolls() > 0; }, 60000);
    }

    void send(const QString &text) { api.pushText(kRealCliToken, kOwner, kOwner, text); }

    bool chatHas(const QString &part) const
    {
        for (const QString &text : api.sentTexts(kRealCliToken, kOwner)) {
            if (text.contains(part))
                return true;
        }
        return false;
    }

    // The message that carries the button and the button's data; none while no such button was sent.
    std::optional<std::pair<QJsonObject, QString>> button(const QString &label) const
    {
        for (const QJsonObject &message : api.sentMessages(kRealCliToken, kOwner)) {
            const QJsonArray rows = message.value(QStringLiteral("reply_markup"))
                                        .toObject()
                                        .value(QStringLiteral("inline_keyboard"))
                                        .toArray();
            for (const QJsonValue &row : rows) {
                for (const QJsonValue &value : row.toArray()) {
                    if (value.toObject().value(QStringLiteral("text")).toString() == label)
                        return std::pair{message, value.toObject().value(QStringLiteral("callback_data")).toString()};
                }
            }
        }
        return std::nullopt;
    }

    bool press(const QString &label)
    {
        const auto found = button(label);
        if (!found)
            return false;
        api.pushCallbackQuery(kRealCliToken, kOwner, found->first, found->second);
        return true;
    }

    // The CLI processes the program started (stream-JSON runs; not its probes).
    QList<QJsonObject> cliStarts() const
    {
        QList<QJsonObject> starts;
        QFile file(argvLog);
        if (!file.open(QIODevice::ReadOnly))
            return starts;
        while (!file.atEnd()) {
            const QJsonObject call = QJsonDocument::fromJson(file.readLine()).object();
            if (call.value(QStringLiteral("argv")).toArray().contains(QStringLiteral("--input-format")))
                starts << call;
        }
        return starts;
    }

    orva::test::TempHome home;
    FakeBotApi api;
    const QString project = home.filePath(QStringLiteral("shop"));
    const QString settings = home.filePath(QStringLiteral(".local/share/orva-tesk/settings.prod.json"));
    const QString argvLog = home.filePath(QStringLiteral("cli-calls.jsonl"));
    QProcessEnvironment env;
    QProcess program;
    bool written = false;
};

}  // namespace

class TestRealCliProduct final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<orva::test::FakeModelServer> _model;

private slots:
    void initTestCase()
    {
        if (const std::optional<QString> why = orva::test::realCliUnavailable())
            QSKIP(qPrintable(QStringLiteral("Product runs on the real CLI skipped: ") + *why));
        _model = std::make_unique<orva::test::FakeModelServer>();
        QVERIFY(_model->start());
    }

    // A message is answered; a second one goes to the CLI kept for the chat, in the same session.
    void messagesThroughTheKeptCli()
    {
        RealCliProject shop(_model->url());
        QVERIFY(shop.start());
        shop.send(QStringLiteral("fake:echo first message"));
        QTRY_VERIFY_WITH_TIMEOUT(shop.chatHas(QStringLiteral("fake:echo first message")), kAnswerMs);
        QCOMPARE(shop.cliStarts().size(), 1);

        shop.send(QStringLiteral("fake:echo second message"));
        QTRY_VERIFY_WITH_TIMEOUT(shop.chatHas(QStringLiteral("fake:echo second message")), kAnswerMs);
        QCOMPARE(shop.cliStarts().size(), 1);
    }

    // Ask mode: the CLI's permission request becomes a question in the chat; "✅ Allow" pressed
    // there lets the command run, and the answer follows.
    void permissionAllowedFromTheChat()
    {
        RealCliProject shop(_model->url(), false);
        QVERIFY(shop.start());
        const QString target = shop.project + QStringLiteral("/touched.txt");
        shop.send(QStringLiteral("fake:touch:") + target);
        QTRY_VERIFY_WITH_TIMEOUT(shop.button(QStringLiteral("✅ Allow")).has_value(), kAnswerMs);
        QVERIFY(!QFile::exists(target));
        QVERIFY(shop.press(QStringLiteral("✅ Allow")));
        QTRY_VERIFY_WITH_TIMEOUT(shop.chatHas(QStringLiteral("Done. The tool said:")), kAnswerMs);
        QVERIFY(QFile::exists(target));
    }

    // /plan: the plan comes as a question; approved, the CLI leaves plan mode and answers.
    void planApprovedFromTheChat()
    {
        RealCliProject shop(_model->url());
        QVERIFY(shop.start());
        shop.send(QStringLiteral("/plan fake:plan"));
        QTRY_VERIFY_WITH_TIMEOUT(shop.button(QStringLiteral("✅ Approve")).has_value(), kAnswerMs);
        QVERIFY(shop.chatHas(QStringLiteral("Add the button.")));
        QVERIFY(shop.press(QStringLiteral("✅ Approve")));
        QTRY_VERIFY_WITH_TIMEOUT(shop.chatHas(QStringLiteral("User has approved your plan")), kAnswerMs);
        const QList<QJsonObject> starts = shop.cliStarts();
        QCOMPARE(starts.size(), 1);
        QVERIFY(starts.first().value(QStringLiteral("argv")).toArray().contains(QStringLiteral("plan")));
    }
};

QTEST_GUILESS_MAIN(TestRealCliProduct)
#include "test_real_cli_product.moc"
