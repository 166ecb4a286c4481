#pragma once

#include "telegram/types.h"

#include <QString>

// Words in a prompt that the owner did not write: the message they reply to, the part of it they
// quoted, a message they forwarded (its caption, or its voice note's transcript). With permissions
// skipped the CLI acts on whatever the prompt says, so the prompt names whose words these are and
// encloses them where nothing inside can end the enclosure: a line of backticks longer than any
// run of backticks in the words opens and closes them, so the first such line after the opening
// one is always the closing one.
namespace orva::bot {

// Longest quoted text a reply's context carries, in UTF-16 units ("..." follows a longer one).
inline constexpr qsizetype kQuotedContextLength = 500;

// Who wrote quoted words, as the prompt names them.
struct WordsAuthor
{
    enum class Kind { owner, claude, other };
    Kind kind = Kind::other;
    // For someone else: their name and user id ("Ann Lee (user id 42)"), a hidden account's name
    // or a chat's title; one line without brackets.
    QString name;
};

// The author of a message the owner replies to or quotes: the origin of a forwarded one, else the
// chat it was posted as, else its sender. `ownerId` is the user whose messages the bot runs.
WordsAuthor authorOfMessage(const telegram::Message &message, qint64 ownerId);
// The author a forward's or an external reply's origin names.
WordsAuthor authorOfOrigin(const telegram::MessageOrigin &origin, qint64 ownerId);

// The fence that encloses `words`: backticks, at least three and one more than the longest run of
// backticks inside.
QString fenceFor(const QString &words);
// `words` between two fence lines.
QString enclosedWords(const QString &words);

// The context of a reply: a line saying whose words follow, then the words enclosed.
QString replyContext(const WordsAuthor &author, const QString &words);

// The prompt a message with text `body` runs: a reply's context in front (the quoted part the
// owner selected when there is one, else the replied-to message, cut to kQuotedContextLength), or
// that of a reply to a message in another chat; a forwarded message's body is someone else's
// words, enclosed under "[Forwarded from {author}…]".
QString promptForMessage(const telegram::Message &message, const QString &body, qint64 ownerId);
// Words that came with `message` (a caption, a voice note's transcript): enclosed under
// "[Forwarded from …]" when the message was forwarded from someone else, unchanged otherwise.
QString forwardedWords(const telegram::Message &message, const QString &words, qint64 ownerId);

}  // namespace orva::bot
