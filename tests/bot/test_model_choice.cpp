// The model chosen from the chat with /model: the project's choice, shown by /status and /usage,
// passed as --model to a new CLI and switched with set_model in a kept one.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using orva::test::BotHarness;
using orva::test::FakeClaude;

class TestModelChoice final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    BotHarness _bot;
    QStringList _chosen;

    bool ask(const QString &prompt)
    {
        _bot.claude->setForPrompt(prompt, orva::test::answering(QStringLiteral("answer ") + prompt));
        _bot.send(prompt);
        return QTest::qWaitFor([&] { return _bot.chat().contains(QStringLiteral("answer ") + prompt); }, 30'000);
    }
    // Sends /model and returns its message once it is there.
    QJsonObject modelMessage(const QString &shown)
    {
        const auto modelMessages = [&] {
            return _bot.chat().filter(QRegularExpression(QStringLiteral("^Model: "))).size();
        };
        const qsizetype before = modelMessages();
        _bot.send(QStringLiteral("/model"));
        if (!QTest::qWaitFor([&] { return modelMessages() > before; }, 10'000))
            return {};
        const QJsonObject message = _bot.sentMessageStartingWith(QStringLiteral("Model: ") + shown);
        return message;
    }
    static QString buttonData(const QJsonObject &message, const QString &label)
    {
        const QJsonArray rows =
            message.value(QStringLiteral("reply_markup")).toObject().value(QStringLiteral("inline_keyboard")).toArray();
        for (const QJsonValue &row : rows) {
            for (const QJsonValue &button : row.toArray()) {
                const QString text = button.toObject().value(QStringLiteral("text")).toString();
                if (text == label || text == QStringLiteral("✅ ") + label)
                    return button.toObject().value(QStringLiteral("callback_data")).toString();
            }
        }
        return {};
    }
    // Presses the model's button on a fresh /model message and waits for the message redrawn.
    bool choose(const QString &shownBefore, const QString &label)
    {
        const QJsonObject message = modelMessage(shownBefore);
        const QString data = buttonData(message, label);
        if (data.isEmpty())
            return false;
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, message, data);
        return QTest::qWaitFor(
            [&] { return !_bot.sentMessageStartingWith(QStringLiteral("Model: ") + label + u'\n').isEmpty(); }, 10'000);
    }
    static QString modelArgument(const orva::test::FakeClaudeInvocation &invocation)
    {
        const qsizetype at = invocation.arguments.indexOf(QStringLiteral("--model"));
        return at < 0 ? QString() : invocation.arguments.value(at + 1);
    }

private slots:
    void initTestCase()
    {
        _home = std::make_unique<orva::test::TempHome>();
        QVERIFY(_home->isValid());
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }
    void init()
    {
        QVERIFY(_bot.start());
        _chosen.clear();
        _bot.service->setOnModelChosen([this](const QString &model) { _chosen << model; });
    }
    void cleanup() { _bot.stop(); }

    // /model names the model in force and offers the aliases and "Default", the current one
    // ticked; a choice goes to the project, /status and /usage name it, and the next new CLI gets
    // it as --model.
    void aChoiceReachesTheNextNewCli()
    {
        const QJsonObject first = modelMessage(QStringLiteral("Default"));
        QCOMPARE(first.value(QStringLiteral("text")).toString(),
                 QStringLiteral("Model: Default\nThe next message runs with the model chosen here."));
        const QJsonArray rows =
            first.value(QStringLiteral("reply_markup")).toObject().value(QStringLiteral("inline_keyboard")).toArray();
        QStringList labels;
        for (const QJsonValue &row : rows) {
            for (const QJsonValue &button : row.toArray())
                labels << button.toObject().value(QStringLiteral("text")).toString();
        }
        QCOMPARE(labels, (QStringList{"opus", "sonnet", "haiku", "✅ Default"}));

        QVERIFY(ask(QStringLiteral("before")));
        QVERIFY(modelArgument(_bot.claude->invocations().at(0)).isEmpty());

        QVERIFY(choose(QStringLiteral("Default"), QStringLiteral("sonnet")));
        QCOMPARE(_chosen, QStringList{QStringLiteral("sonnet")});
        QCOMPARE(_bot.service->model(), QStringLiteral("sonnet"));
        QVERIFY(_bot.activityHas(QStringLiteral("Model set to sonnet")));
        QVERIFY(ask(QStringLiteral("after")));
        QCOMPARE(modelArgument(_bot.claude->invocations().at(1)), QStringLiteral("sonnet"));

        _bot.send(QStringLiteral("/status"));
        QTRY_VERIFY(!_bot.chat().filter(QStringLiteral("Bot Status")).isEmpty());
        QVERIFY(
            _bot.chat().filter(QStringLiteral("Bot Status")).constLast().endsWith(QStringLiteral("\nModel: sonnet")));
        _bot.send(QStringLiteral("/usage"));
        QTRY_VERIFY(!_bot.chat().filter(QStringLiteral("📊 Usage")).isEmpty());
        QVERIFY(_bot.chat().filter(QStringLiteral("📊 Usage")).constLast().endsWith(QStringLiteral("\nModel: sonnet")));
    }

    // A kept CLI switches models between turns with set_model and stays; "Default" cannot be
    // switched to, so the next message starts a CLI without --model.
    void aKeptCliSwitchesModels()
    {
        _bot.service->setKeepClaudeReady(std::chrono::minutes(10));
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        const qint64 pid = _bot.claude->invocations().at(0).pid;

        QVERIFY(choose(QStringLiteral("Default"), QStringLiteral("opus")));
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->invocations().size(), 1);
        const QList<orva::test::FakeClaudeTurn> switches = _bot.claude->modelSwitches();
        QCOMPARE(switches.size(), 1);
        QCOMPARE(switches.at(0).pid, pid);
        QCOMPARE(switches.at(0).prompt, QStringLiteral("opus"));
        QCOMPARE(_bot.claude->turns().constLast().pid, pid);

        QVERIFY(choose(QStringLiteral("opus"), QStringLiteral("Default")));
        QCOMPARE(_chosen, (QStringList{QStringLiteral("opus"), QString()}));
        QVERIFY(ask(QStringLiteral("three")));
        QCOMPARE(_bot.claude->invocations().size(), 2);
        QVERIFY(modelArgument(_bot.claude->invocations().at(1)).isEmpty());
    }

    // A button whose key this chat was never given (or a name that is no alias) is expired and
    // changes nothing.
    void aForeignKeyIsExpired()
    {
        const QJsonObject message = modelMessage(QStringLiteral("Default"));
        const QString data = buttonData(message, QStringLiteral("haiku"));
        QVERIFY(!data.isEmpty());
        const QString key = data.section(u':', 1, 1);
        for (const QString &forged :
             {QStringLiteral("model:bogus123:haiku"), QStringLiteral("model:%1:gpt").arg(key)}) {
            const int answered = _bot.api->callCount(QStringLiteral("answerCallbackQuery"));
            _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, message, forged);
            QTRY_COMPARE(_bot.api->callCount(QStringLiteral("answerCallbackQuery")), answered + 1);
            QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                     QStringLiteral("This request has expired"));
        }
        QVERIFY(_bot.sendMarker());
        QVERIFY(_chosen.isEmpty());
        QVERIFY(_bot.service->model().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestModelChoice)
#include "test_model_choice.moc"
