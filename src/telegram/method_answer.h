#pragma once

#include "telegram/api_errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QNetworkReply>
#include <QString>

#include <chrono>

// The pure half of a Bot API call: what one finished HTTP exchange means, and which updates a
// poll hands out. Kept apart from the client so both can be checked without a network.
namespace orva::telegram {

// The answer of one HTTP exchange, read off a finished reply.
struct Exchange
{
    bool cancelled = false;
    bool timedOut = false;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    bool requestSent = false;
};

core::Error makeError(core::ErrorKind kind, QString message);

// "30 s", "0.5 s".
QString secondsText(std::chrono::milliseconds limit);

// Turns the exchange of a Bot API method into its `result` value or an Error (a refusal of the
// Bot API's own is of kind api, with Telegram's details in `remote`).
// Texts are not yet redacted; the caller does that once for every path.
core::Result<QJsonValue> interpretMethodAnswer(const Exchange &exchange, const QString &method,
                                               std::chrono::milliseconds limit);

// Whether the update with `updateId` is new for a poll whose next offset is `offset`; when it
// is, `offset` moves past it. The offset never goes back, and an id with no successor (the
// largest 64-bit value) is never handed out, since no offset could confirm it.
bool takeUpdate(qint64 &offset, qint64 updateId);

}  // namespace orva::telegram
