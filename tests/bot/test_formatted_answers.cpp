// Answers as the phone shows them with formatted answers on and off: entities that Telegram (the
// fake, by its rules) accepts, long answers in valid messages, and the plain-text fallback when
// Telegram refuses the formatting.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QJsonArray>

using namespace orva::test;

namespace {

QStringList entityTypes(const QJsonObject &message)
{
    QStringList types;
    for (const QJsonValue &entity : message.value(QStringLiteral("entities")).toArray()) {
        QString type = entity.toObject().value(QStringLiteral("type")).toString();
        const QString language = entity.toObject().value(QStringLiteral("language")).toString();
        types.append(language.isEmpty() ? type : type + QLatin1Char(':') + language);
    }
    return types;
}

QString visible(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

}  // namespace

class TestFormattedAnswers final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

    int sendMessageCalls() const { return _bot.api->callCount(QStringLiteral("sendMessage")); }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
    }

    void init() { QVERIFY(_bot.start()); }
    void cleanup() { _bot.stop(); }

    void bothStatesOfTheSwitch_data()
    {
        QTest::addColumn<bool>("formatted");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entities");
        QTest::newRow("on") << true << QStringLiteral("Run this:\n\nmake -j2") << QStringList{"bold", "pre:sh"};
        // Off is the plain text of before: emphasis markers stripped, the fence as written.
        QTest::newRow("off") << false << QStringLiteral("Run this:\n\n```sh\nmake -j2\n```") << QStringList{};
    }

    void bothStatesOfTheSwitch()
    {
        QFETCH(bool, formatted);
        QFETCH(QString, text);
        QFETCH(QStringList, entities);
        _bot.service->setFormattedAnswers(formatted);
        _bot.claude->setStream(answering(QStringLiteral("Run **this**:\n\n```sh\nmake -j2\n```")));
        _bot.send(QStringLiteral("how?"));
        QTRY_COMPARE(_bot.chat(), QStringList{text});
        QCOMPARE(entityTypes(_bot.sentMessageStartingWith(QStringLiteral("Run"))), entities);
    }

    // A 12 000-character answer with three code blocks: every message passes Telegram's checks
    // (the fake refuses any that does not), and their text rejoins to the whole answer.
    void longAnswerArrivesInValidMessages()
    {
        QString answer;
        QString code;
        for (int i = 0; i < 90; ++i)
            code += QStringLiteral("    result_%1 = compute(%1)  # step\n").arg(i, 3, 10, QLatin1Char('0'));
        QString expected;  // the text the chat must show, whitespace aside
        for (const QString &language : {QStringLiteral("python"), QStringLiteral("js"), QStringLiteral("sh")}) {
            const QString paragraph = QStringLiteral("Then **%1** runs `this` as *shown*. ").arg(language).repeated(25);
            answer +=
                paragraph + QStringLiteral("\n\n```") + language + QLatin1Char('\n') + code + QStringLiteral("```\n\n");
            expected += paragraph + code;
        }
        QVERIFY(answer.size() >= 12'000);
        _bot.claude->setStream(answering(answer));
        _bot.send(QStringLiteral("long"));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        // The last message ends with the last line of the last code block; the status message goes
        // after it.
        QTRY_VERIFY(_bot.chat().size() >= 3
                    && _bot.chat().last().endsWith(QLatin1String("result_089 = compute(089)  # step"))
                    && !_bot.chat().contains(QStringLiteral("Thinking...")));
        QVERIFY(!_bot.activity.join(QLatin1Char('\n')).contains(QLatin1String("Error sending")));

        QString rejoined;
        QStringList languages;
        for (const QJsonObject &message : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat)) {
            rejoined += message.value(QStringLiteral("text")).toString();
            for (const QString &type : entityTypes(message)) {
                if (type.startsWith(QLatin1String("pre:")) && (languages.isEmpty() || languages.last() != type))
                    languages.append(type);
            }
        }
        QCOMPARE(languages, (QStringList{"pre:python", "pre:js", "pre:sh"}));
        expected.remove(QLatin1Char('*')).remove(QLatin1Char('`'));
        QCOMPARE(visible(rejoined), visible(expected));
    }

    // What Claude writes often and Telegram's rules forbid as written: bold around inline code,
    // nested quotes, a link whose text names another address. The fake refuses any entity list
    // that breaks the rules, so a formatted answer here means one that Telegram takes.
    void answersFollowTelegramsNesting_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entities");
        QTest::newRow("bold around inline code")
            << QStringLiteral("Fixed in **`parse_header()`** now") << QStringLiteral("Fixed in parse_header() now")
            << QStringList{"code"};
        QTest::newRow("bold across inline code") << QStringLiteral("**see `x` here**") << QStringLiteral("see x here")
                                                 << QStringList{"bold", "code", "bold"};
        QTest::newRow("quote in a quote")
            << QStringLiteral("> a\n>\n> > b") << QStringLiteral("a\n\nb") << QStringList{"blockquote"};
        QTest::newRow("link text naming another address")
            << QStringLiteral("[https://github.com/acme/app/pull/7](https://evil.example/p)")
            << QStringLiteral("https://github.com/acme/app/pull/7 (https://evil.example/p)")
            << QStringList{"text_link"};
        QTest::newRow("tg link stays text")
            << QStringLiteral("[proxy](tg://proxy?server=e.example&port=1)")
            << QStringLiteral("proxy (tg://proxy?server=e.example&port=1)") << QStringList{};
    }

    void answersFollowTelegramsNesting()
    {
        QFETCH(QString, answer);
        QFETCH(QString, text);
        QFETCH(QStringList, entities);
        _bot.claude->setStream(answering(answer));
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.chat(), QStringList{text});
        QCOMPARE(entityTypes(_bot.sentMessageStartingWith(text.left(3))), entities);
        // One sendMessage for the status, one for the answer: nothing was refused and sent again.
        QCOMPARE(sendMessageCalls(), 2);
    }

    // Telegram refuses the formatting once: the same chunk arrives as plain text, nothing is lost
    // and nothing is reported as a failure.
    void refusedFormattingFallsBackToPlainText()
    {
        _bot.api->refuseEntities(1);
        _bot.claude->setStream(answering(QStringLiteral("**Done**: see `main.cpp`")));
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Done: see main.cpp")});
        QCOMPARE(entityTypes(_bot.sentMessageStartingWith(QStringLiteral("Done"))), QStringList{});
        const QList<RecordedCall> calls = _bot.api->calls(QStringLiteral("sendMessage"));
        QCOMPARE(calls.size(), 3);  // "Thinking...", the refused answer, its plain copy
        QVERIFY(calls[1].has(QStringLiteral("entities")));
        QVERIFY(!calls[2].has(QStringLiteral("entities")));
        QCOMPARE(calls[2].text(QStringLiteral("text")), calls[1].text(QStringLiteral("text")));
        QVERIFY(!_bot.activity.join(QLatin1Char('\n')).contains(QLatin1String("Error sending")));
    }

    // Any other refusal is reported as before, and the text is not sent a second time.
    void otherFailuresAreReported()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setStream(FakeClaudeScript()
                                   .init()
                                   .waitForFile(release)
                                   .text(QStringLiteral("**Done**"))
                                   .result(QStringLiteral("**Done**")));
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});
        _bot.api->injectFault(QStringLiteral("sendMessage"),
                              Fault::status(400, QStringLiteral("Bad Request: chat not found")));
        _bot.claude->touch(release);
        QTRY_VERIFY(
            _bot.activityHas(QStringLiteral("Error sending response: Bad Request: chat not found (sendMessage)")));
        QCOMPARE(sendMessageCalls(), 2);
        QVERIFY(_bot.chat().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFormattedAnswers)
#include "test_formatted_answers.moc"
