// Telegram update and getFile answers: whatever JSON arrives, reading it never fails and never
// yields more than the JSON holds.
#include "fuzz_check.h"
#include "telegram/types.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>

using namespace orva::telegram;

namespace {

void touch(const Message &message, int depth)
{
    FUZZ_CHECK(depth <= 8);  // reply chains are cut off, whatever the server nests
    (void)message.chatId();
    (void)message.replyThreadId();
    (void)senderName(message.from, QStringLiteral("someone"));
    for (const MessageEntity &entity : message.entities)
        (void)entity.type.size();
    if (message.replyToMessage)
        touch(*message.replyToMessage, depth + 1);
}

void readObject(const QJsonObject &object)
{
    const Update update = updateFromJson(object);
    FUZZ_CHECK(update.message.has_value()
               == (update.kind != UpdateKind::callbackQuery && update.kind != UpdateKind::unknown));
    FUZZ_CHECK(update.callbackQuery.has_value() == (update.kind == UpdateKind::callbackQuery));
    if (update.message)
        touch(*update.message, 0);
    if (update.callbackQuery && update.callbackQuery->message)
        touch(*update.callbackQuery->message, 0);
    (void)update.isEdit();

    const File file = fileFromJson(object);
    (void)file.filePath;
    touch(messageFromJson(object), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (document.isObject()) {
        const QJsonObject object = document.object();
        readObject(object);
        // A whole getUpdates answer: {"ok":true,"result":[...]}.
        for (const QJsonValue &item : object.value(QLatin1StringView("result")).toArray()) {
            if (item.isObject())
                readObject(item.toObject());
        }
        if (object.value(QLatin1StringView("result")).isObject())
            readObject(object.value(QLatin1StringView("result")).toObject());
    } else if (document.isArray()) {
        for (const QJsonValue &item : document.array()) {
            if (item.isObject())
                readObject(item.toObject());
        }
    }
    return 0;
}
