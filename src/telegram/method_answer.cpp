/*
 * Reads one finished HTTP exchange of a Bot API call and yields its `result` value or a classified
 * Error, and moves a poll's offset past each new update. Checks run in a fixed order:
 * cancellation, timeout, transport failure (no status), an unreadable body, success, and finally
 * Telegram's own refusal, whose code, description and retry wait are copied into the error's
 * remote details. For a refusal, the message is picked by rejected token, conflicting poller,
 * flood control, description or bare code, tested in that order.
 */
#include "telegram/method_answer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace orva::telegram {

using core::Error;
using core::ErrorKind;
using core::Result;

// Whole seconds print without a fraction, e.g. 30000 ms gives "30 s"; otherwise one decimal, e.g.
// 500 ms gives "0.5 s".
QString secondsText(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + QStringLiteral(" s");
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

Error makeError(ErrorKind kind, QString message)
{
    Error error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

// Turns the exchange of a Bot API method into its `result` value or an Error.
// Texts are not yet redacted; the caller does that once for every path.
Result<QJsonValue> interpretMethodAnswer(const Exchange &exchange, const QString &method,
                                         std::chrono::milliseconds limit)
{
    // The first flag set decides the outcome: a cancelled exchange is reported as cancelled even
    // if it also timed out.
    if (exchange.cancelled)
        return makeError(ErrorKind::cancelled, QStringLiteral("Request cancelled (%1)").arg(method));
    if (exchange.timedOut)
        return makeError(ErrorKind::timeout,
                         QStringLiteral("No answer from Telegram within %1 (%2)").arg(secondsText(limit), method));
    // Status 0 means no HTTP answer arrived at all, so the reply's network error describes the
    // failure.
    if (exchange.status == 0) {
        Error error = makeError(ErrorKind::network, QStringLiteral("Network error: %1").arg(exchange.errorString));
        error.remote.networkError = exchange.networkError;
        error.remote.requestSent = exchange.requestSent;
        // Only refused connections and unknown hosts are marked neverSent; every other network
        // error leaves it false.
        error.remote.neverSent = exchange.networkError == QNetworkReply::ConnectionRefusedError
            || exchange.networkError == QNetworkReply::HostNotFoundError;
        return error;
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(exchange.body, &parseError);
    const QJsonObject answer = document.object();
    const QJsonValue okValue = answer.value(QLatin1StringView("ok"));

    // A body that is not an object with a boolean "ok", such as an HTML error page, becomes an
    // http error when the status is not 200, and an invalidResponse when it is 200.
    if (!document.isObject() || !okValue.isBool()) {
        if (exchange.status != 200) {
            Error error = makeError(
                ErrorKind::http,
                QStringLiteral("Telegram answered HTTP %1 (%2)").arg(QString::number(exchange.status), method));
            error.remote.httpStatus = exchange.status;
            return error;
        }
        Error error =
            makeError(ErrorKind::invalidResponse, QStringLiteral("Unreadable answer from Telegram (%1)").arg(method));
        error.remote.httpStatus = exchange.status;
        return error;
    }

    if (okValue.toBool()) {
        // An ok answer must carry "result"; one without it is refused rather than read as an empty
        // value.
        if (!answer.contains(QLatin1StringView("result"))) {
            Error error = makeError(ErrorKind::invalidResponse,
                                    QStringLiteral("Answer from Telegram without a result (%1)").arg(method));
            error.remote.httpStatus = exchange.status;
            return error;
        }
        return answer.value(QLatin1StringView("result"));
    }

    Error error;
    error.kind = ErrorKind::api;
    core::RemoteDetails &remote = error.remote;
    remote.httpStatus = exchange.status;
    const QJsonValue code = answer.value(QLatin1StringView("error_code"));
    // Without a numeric error_code, the HTTP status stands in for it.
    remote.errorCode = code.isDouble() ? int(code.toInteger()) : exchange.status;
    const QJsonValue description = answer.value(QLatin1StringView("description"));
    remote.description = description.isString() ? description.toString() : QString();
    const QJsonValue retryAfter =
        answer.value(QLatin1StringView("parameters")).toObject().value(QLatin1StringView("retry_after"));
    // Read as a number of any size: a wait beyond int's range is still a (very) long wait, never
    // a negative or a short one.
    if (retryAfter.isDouble() && retryAfter.toDouble() >= 0) {
        // The fraction is dropped by the int conversion, e.g. 3.7 gives a 3 s wait; 1e12 is
        // clamped to the int maximum.
        const double wait = retryAfter.toDouble();
        remote.retryAfter =
            wait >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(wait);
    }

    // E.g. code 400 with description "Bad Request" gives "400 Bad Request"; with no description,
    // just "400".
    const QString detail = remote.description.isEmpty()
        ? QString::number(remote.errorCode)
        : QString::number(remote.errorCode) + QLatin1Char(' ') + remote.description;
    // Token rejection and conflict are tested before the 429 check, so their messages win over the
    // flood-control text.
    if (isTokenRejected(error)) {
        error.message = QStringLiteral("Telegram rejected the bot token (%1)").arg(detail);
    } else if (isConflict(error)) {
        error.message = QStringLiteral("Another program is polling the same bot token (%1)").arg(detail);
    } else if (remote.errorCode == 429) {
        error.message = remote.retryAfter
            ? QStringLiteral("Telegram flood control: retry after %1 s (%2)").arg(*remote.retryAfter).arg(method)
            : QStringLiteral("Telegram flood control: %1 (%2)").arg(detail, method);
    } else if (!remote.description.isEmpty()) {
        error.message = QStringLiteral("%1 (%2)").arg(remote.description, method);
    } else {
        error.message = QStringLiteral("Telegram error %1 (%2)").arg(QString::number(remote.errorCode), method);
    }
    return error;
}

// Example: with offset 10, id 9 is refused; id 10 is taken and the offset becomes 11; id 15 is
// taken and the offset becomes 16, since gaps between ids are allowed.
bool takeUpdate(qint64 &offset, qint64 updateId)
{
    if (updateId < offset || updateId == std::numeric_limits<qint64>::max())
        return false;
    offset = updateId + 1;
    return true;
}

}  // namespace orva::telegram
