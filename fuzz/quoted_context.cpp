// The prompt's quoted context: a reply to someone's message, a selected quote, a reply to another
// chat, a forward. Properties: the line before the words is one bracket naming their author, and
// the words sit between two fence lines with nothing inside able to close the fence early: the
// first fence after the opening one ends exactly the words, and what follows is the owner's text.
#include "bot/quoted_words.h"
#include "bot/text_helpers.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

#include <memory>

using namespace orva::bot;
using namespace orva::telegram;

namespace {

constexpr qint64 kFuzzOwner = 1;

// Checks the bracket line and the enclosed words starting at `from`; returns where the closing
// fence ends.
qsizetype checkEnclosed(const QString &prompt, qsizetype from, const QString &words)
{
    const qsizetype lineEnd = prompt.indexOf(QLatin1Char('\n'), from);
    FUZZ_CHECK(lineEnd > from);
    const QStringView header = QStringView(prompt).mid(from, lineEnd - from);
    FUZZ_CHECK(header.startsWith(QLatin1Char('[')) && header.endsWith(QLatin1String(":]")));
    FUZZ_CHECK(header.count(QLatin1Char('[')) == 1 && header.count(QLatin1Char(']')) == 1);
    for (const QChar c : header)
        FUZZ_CHECK(c == QLatin1Char(' ') || !c.isSpace());

    qsizetype fenceEnd = lineEnd + 1;
    while (fenceEnd < prompt.size() && prompt[fenceEnd] == QLatin1Char('`'))
        ++fenceEnd;
    const qsizetype width = fenceEnd - lineEnd - 1;
    FUZZ_CHECK(width >= 3);
    FUZZ_CHECK(fenceEnd < prompt.size() && prompt[fenceEnd] == QLatin1Char('\n'));
    const QString fence(width, QLatin1Char('`'));
    const qsizetype wordsStart = fenceEnd + 1;
    const qsizetype closing = prompt.indexOf(fence, wordsStart);
    FUZZ_CHECK(closing == wordsStart + words.size() + 1);
    FUZZ_CHECK(QStringView(prompt).mid(wordsStart, words.size()) == words);
    FUZZ_CHECK(prompt[closing - 1] == QLatin1Char('\n'));
    const qsizetype end = closing + width;
    FUZZ_CHECK(end == prompt.size() || prompt[end] != QLatin1Char('`'));
    return end;
}

User fuzzUser(qint64 id, const QString &name, bool isBot)
{
    User user;
    user.id = id;
    user.isBot = isBot;
    user.firstName = name;
    return user;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 5;
    const QString input = (data[0] / 5) % 2
        ? utf16Text(data + 1, size - 1)
        : QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Name, quoted words and the owner's text, separated by U+001F.
    const QStringList parts = input.split(QChar(0x1F));
    const QString name = parts.value(0);
    const QString quoted = parts.value(1);
    const QString body = parts.value(2);

    Message message;
    message.from = fuzzUser(kFuzzOwner, QStringLiteral("Owner"), false);
    MessageOrigin origin;
    origin.type = QStringLiteral("user");
    origin.senderUser = fuzzUser(666, name, false);

    QString words;
    if (mode == 0 || mode == 1) {
        auto replied = std::make_shared<Message>();
        replied->from = fuzzUser(mode == 0 ? 666 : 7, name, mode == 1);
        replied->text = quoted;
        message.replyToMessage = replied;
        words = quoted;
    } else if (mode == 2) {
        auto replied = std::make_shared<Message>();
        replied->from = message.from;
        replied->forwardOrigin = origin;
        replied->caption = QStringLiteral("caption");
        message.replyToMessage = replied;
        message.quote = TextQuote{quoted, 0, true};
        words = quoted.isEmpty() ? QStringLiteral("caption") : quoted;
    } else if (mode == 3) {
        ExternalReplyInfo external;
        Chat chat;
        chat.id = -100;
        chat.title = name;
        external.chat = chat;
        message.externalReply = external;
        message.quote = TextQuote{quoted, 0, false};
        words = quoted;
    } else {
        message.forwardOrigin = origin;
    }

    const QString prompt = promptForMessage(message, body, kFuzzOwner);
    if (mode == 4) {
        const qsizetype end = checkEnclosed(prompt, 0, body);
        FUZZ_CHECK(end == prompt.size());
        FUZZ_CHECK(forwardedWords(message, body, kFuzzOwner) == prompt);
        return 0;
    }
    if (mode == 3 && quoted.isEmpty()) {
        FUZZ_CHECK(prompt.endsWith(QStringLiteral("in another chat]\n\n") + body));
        return 0;
    }
    if (words.isEmpty()) {
        FUZZ_CHECK(prompt == body);
        return 0;
    }
    const qsizetype end = checkEnclosed(prompt, 0, truncateText(words, kQuotedContextLength));
    FUZZ_CHECK(prompt.mid(end) == QStringLiteral("\n\n") + body);
    return 0;
}
