#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace orva::telegram {

// The bot a valid token belongs to, with the fields as the Bot API gave them (any may be absent).
struct BotIdentity
{
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<qint64> id;
};

// Checks the Telegram credentials typed into the onboarding wizard. Holds no state
// between calls; several checks may run at once and finish in any order. The
// token goes only into the request path: no text this class returns or logs
// contains it.
class TelegramValidator final
{
public:
    // The Bot API base is BotApiClient::baseUrlFromEnvironment() unless set.
    TelegramValidator();
    explicit TelegramValidator(const QUrl &baseUrl);

    // Asks getMe, through a BotApiClient of the check's own, whether Telegram knows the
    // token. Every failure is an error whose message is the text for the user (one of the
    // constants below, Telegram's own description, or "Validation failed: …").
    QCoro::Task<core::Result<BotIdentity>> validateToken(QString token) const;
    // Not empty and ASCII digits only.
    static bool isValidUserId(const QString &text);
    // The whole-token shape check done before any request.
    static bool hasTokenFormat(const QString &token);

    // Time allowed for the answer, so a server that never answers cannot leave the
    // wizard waiting forever.
    void setAnswerTimeLimit(std::chrono::milliseconds limit) { _answerTimeLimit = limit; }

    static inline const QString kEmptyToken = QStringLiteral("Token cannot be empty");
    static inline const QString kInvalidFormat =
        QStringLiteral("Invalid token format. Should look like: 123456789:ABC-DEF...");
    static inline const QString kNetworkError = QStringLiteral("Network error - check your internet connection");
    static inline const QString kConnectError = QStringLiteral("Could not connect to Telegram servers");
    static inline const QString kUnknownError = QStringLiteral("Unknown error");

private:
    QUrl _baseUrl;
    // Time allowed to connect and send the request (a dead network ends here).
    std::chrono::milliseconds _connectTimeout{10'000};
    std::chrono::milliseconds _answerTimeLimit{30'000};
};

}  // namespace orva::telegram
