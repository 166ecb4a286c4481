#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace orva::bot {

// The messages a stop left unsent because Telegram held their chat (the outbox's kept calls):
// one owner-only JSON file per project beside the prompt journal
// (unsent-<digest of the bot's id and the project folder>.json, as the journal's), replaced whole, gone once the next
// start has taken them. Answers and notices that the user must see survive the program's end this way.
class UnsentMessages
{
public:
    static QString pathFor(const QString &botToken, const QString &projectPath);

    // Adds `kept` after what the file holds; an error text when it could not be written.
    static std::optional<QString> add(const QString &path, const QList<QJsonObject> &kept);
    // What the file holds, in order; the file is removed.
    static QList<QJsonObject> take(const QString &path);
};

}  // namespace orva::bot
