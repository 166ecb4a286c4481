// A project's daily budget: once today's counted cost reaches it new messages wait for the next
// day, unless the chat lets one run anyway or raises the budget; the answer that passes 80 % says
// so, and /usage names the budget.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QJsonArray>
#include <QTest>

using orva::test::BotHarness;
using orva::test::FakeClaudeScript;

namespace {

// An answer whose run cost `cost` dollars.
FakeClaudeScript answerCosting(const QString &text, double cost)
{
    using json = FakeClaudeScript::json;
    return FakeClaudeScript().init().text(text).event(
        json{{"type", "result"},
             {"subtype", "success"},
             {"is_error", false},
             {"result", text.toStdString()},
             {"session_id", std::string(orva::test::kFakeSessionId)},
             {"total_cost_usd", cost},
             {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}},
             {"modelUsage", {{"claude-sonnet-5-5", {{"inputTokens", 10}, {"costUSD", cost}}}}}});
}

const QString kHeldText = QStringLiteral("💰 Today's budget of $1.00 is used ($1.15). Messages wait until tomorrow.");

}  // namespace

class TestDailyBudget final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    BotHarness _bot;
    QList<double> _raised;

    // Sends the prompt, whose run costs `cost`, and waits for its answer (the answer's text first).
    bool ask(const QString &prompt, double cost)
    {
        _bot.claude->setForPrompt(prompt, answerCosting(QStringLiteral("answer ") + prompt, cost));
        _bot.send(prompt);
        return QTest::qWaitFor(
            [&] {
                return !_bot.chat().filter(QStringLiteral("answer ") + prompt).isEmpty()
                    && !_bot.service->claude().isRunning();
            },
            30'000);
    }
    QString answerOf(const QString &prompt) const
    {
        const QStringList found = _bot.chat().filter(QStringLiteral("answer ") + prompt);
        return found.isEmpty() ? QString() : found.constLast();
    }
    // Sends a prompt that the budget holds; the hold notice once it is there.
    QJsonObject held(const QString &prompt, double cost)
    {
        _bot.claude->setForPrompt(prompt, answerCosting(QStringLiteral("answer ") + prompt, cost));
        const int notices = _bot.chat().count(kHeldText);
        _bot.send(prompt);
        if (!QTest::qWaitFor([&] { return _bot.chat().count(kHeldText) > notices; }, 10'000))
            return {};
        return _bot.sentMessageStartingWith(kHeldText);
    }
    static QStringList labelsOf(const QJsonObject &message)
    {
        QStringList labels;
        const QJsonArray rows =
            message.value(QStringLiteral("reply_markup")).toObject().value(QStringLiteral("inline_keyboard")).toArray();
        for (const QJsonValue &row : rows) {
            for (const QJsonValue &button : row.toArray())
                labels << button.toObject().value(QStringLiteral("text")).toString();
        }
        return labels;
    }
    static QString dataOf(const QJsonObject &message, int index)
    {
        const QJsonArray row = message.value(QStringLiteral("reply_markup"))
                                   .toObject()
                                   .value(QStringLiteral("inline_keyboard"))
                                   .toArray()
                                   .at(0)
                                   .toArray();
        return row.at(index).toObject().value(QStringLiteral("callback_data")).toString();
    }

private slots:
    void initTestCase()
    {
        _home = std::make_unique<orva::test::TempHome>();
        QVERIFY(_home->isValid());
    }
    void init()
    {
        _bot.startWallTime = QDateTime(QDate(2026, 3, 10), QTime(23, 0));
        QVERIFY(_bot.start());
        _raised.clear();
        _bot.service->setDailyBudget(1.0);
        _bot.service->setOnDailyBudgetRaised([this](double usd) { _raised << usd; });
    }
    void cleanup() { _bot.stop(); }

    // Past 80 % the answer says so; past the budget the next message waits with its buttons, and
    // "Run anyway" runs that one message; the rest wait for the new day, which runs them.
    void theBudgetHoldsNewRunsUntilTomorrow()
    {
        QVERIFY(ask(QStringLiteral("a"), 0.50));
        QCOMPARE(answerOf(QStringLiteral("a")), QStringLiteral("answer a"));
        QVERIFY(ask(QStringLiteral("b"), 0.35));
        QCOMPARE(answerOf(QStringLiteral("b")),
                 QStringLiteral("answer b\n\n💰 85 % of today's budget of $1.00 is used ($0.85)."));
        QVERIFY(ask(QStringLiteral("c"), 0.30));

        const QJsonObject notice = held(QStringLiteral("d"), 0.10);
        QVERIFY(!notice.isEmpty());
        QCOMPARE(labelsOf(notice), (QStringList{QStringLiteral("▶️ Run anyway"), QStringLiteral("➕ Raise to $2")}));
        QCOMPARE(_bot.claude->invocations().size(), 3);
        QVERIFY(!held(QStringLiteral("e"), 0.10).isEmpty());

        _bot.send(QStringLiteral("/usage"));
        QTRY_VERIFY(!_bot.chat().filter(QStringLiteral("Daily budget: $1.00")).isEmpty());

        // "Run anyway" runs d alone; e still waits.
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, notice, dataOf(notice, 0));
        QTRY_VERIFY(!answerOf(QStringLiteral("d")).isEmpty());
        QTRY_VERIFY(!_bot.service->claude().isRunning());
        QCOMPARE(_bot.claude->invocations().size(), 4);
        QVERIFY(answerOf(QStringLiteral("e")).isEmpty());

        // A new day starts the queue again.
        _bot.clock->advance(std::chrono::minutes(61));
        QTRY_VERIFY(!answerOf(QStringLiteral("e")).isEmpty());
        QCOMPARE(answerOf(QStringLiteral("e")), QStringLiteral("answer e"));
        QVERIFY(_raised.isEmpty());
    }

    // "Raise to $2" doubles the budget for the project and runs what waited.
    void raisingTheBudgetRunsTheWaitingMessages()
    {
        QVERIFY(ask(QStringLiteral("a"), 1.15));
        const QJsonObject notice = held(QStringLiteral("b"), 0.10);
        QVERIFY(!notice.isEmpty());
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, notice, dataOf(notice, 1));
        QTRY_VERIFY(!answerOf(QStringLiteral("b")).isEmpty());
        QCOMPARE(_raised, QList<double>{2.0});
        QVERIFY(_bot.activityHas(QStringLiteral("Daily budget raised to $2.00")));
    }
};

QTEST_GUILESS_MAIN(TestDailyBudget)
#include "test_daily_budget.moc"
