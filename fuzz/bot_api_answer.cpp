// The Bot API answer interpreter (HTTP status + body) and the offset arithmetic of polling.
// Input: two bytes choose the status, the rest is the body.
#include "fuzz_check.h"
#include "telegram/method_answer.h"
#include "telegram/types.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <set>

using namespace orva::telegram;
using orva::core::Error;
using orva::core::Result;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static constexpr int kStatuses[] = {0, 200, 200, 200, 400, 401, 403, 404, 409, 429, 500, 502, 503, 504};
    Exchange exchange;
    exchange.status =
        data[0] < 2 * std::size(kStatuses) ? kStatuses[data[0] % std::size(kStatuses)] : int(data[0]) * 4 + data[1] % 4;
    exchange.timedOut = data[1] == 0xFE;
    exchange.cancelled = data[1] == 0xFF;
    exchange.errorString = QStringLiteral("Connection refused");
    exchange.body = QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Result<QJsonValue> answer = interpretMethodAnswer(exchange, QStringLiteral("getUpdates"), 65s);
    if (!answer.ok()) {
        const Error &error = answer.error();
        FUZZ_CHECK(!error.message.isEmpty());
        if (error.remote.retryAfter)
            FUZZ_CHECK(*error.remote.retryAfter >= 0);  // a wait is never negative
        (void)isTokenRejected(error);
        (void)isConflict(error);
        return 0;
    }
    FUZZ_CHECK(!exchange.cancelled && !exchange.timedOut && exchange.status != 0);

    // Poll as the client does: hand out each new update once, in order, the offset only rising.
    const QJsonValue result = answer.value();
    if (!result.isArray())
        return 0;
    for (const qint64 start : {qint64(0), qint64(1) << 40, std::numeric_limits<qint64>::max() - 2}) {
        qint64 offset = start;
        std::set<qint64> handedOut;
        for (const QJsonValue &item : result.toArray()) {
            if (!item.isObject())
                continue;
            const Update update = updateFromJson(item.toObject());
            const qint64 before = offset;
            if (takeUpdate(offset, update.updateId)) {
                FUZZ_CHECK(update.updateId >= before);
                FUZZ_CHECK(offset == update.updateId + 1);
                FUZZ_CHECK(handedOut.insert(update.updateId).second);
            } else {
                FUZZ_CHECK(offset == before);
            }
            FUZZ_CHECK(offset >= before);
        }
    }
    return 0;
}
