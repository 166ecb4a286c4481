#include "telegram/telegram_validator.h"

#include "telegram/bot_api_client.h"

#include <QRegularExpression>

namespace orva::telegram {

namespace {

using core::Error;
using core::ErrorKind;
using core::Result;

Error invalid(const QString &message, ErrorKind kind = ErrorKind::api)
{
    return Error{kind, message, {}};
}

// Failures of the socket itself, before any HTTP answer: the user's network is
// the likely cause.
bool isSocketFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

}  // namespace

TelegramValidator::TelegramValidator() : TelegramValidator(BotApiClient::baseUrlFromEnvironment())
{
}

TelegramValidator::TelegramValidator(const QUrl &baseUrl) : _baseUrl(baseUrl)
{
}

bool TelegramValidator::isValidUserId(const QString &text)
{
    // Anchored as a whole: "$" alone would also accept a trailing newline.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    return digits.match(text).hasMatch();
}

bool TelegramValidator::hasTokenFormat(const QString &token)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+:[A-Za-z0-9_-]+")));
    return shape.match(token).hasMatch();
}

QCoro::Task<Result<BotIdentity>> TelegramValidator::validateToken(QString token) const
{
    if (token.isEmpty())
        co_return invalid(kEmptyToken, ErrorKind::invalidResponse);
    if (!hasTokenFormat(token))
        co_return invalid(kInvalidFormat, ErrorKind::invalidResponse);

    // A client of its own for each check, so checks never share state. A 429 is shown, not
    // waited out: the user is looking at the field.
    ClientTimeouts limits;
    limits.connect = _connectTimeout;
    limits.request = _answerTimeLimit;
    limits.floodWaitBudget = std::chrono::milliseconds(0);
    BotApiClient client(token, _baseUrl, limits);
    const Result<User> me = co_await client.getMe();

    if (me.ok()) {
        const User &bot = me.value();
        BotIdentity valid;
        valid.username = bot.username;
        if (!bot.firstName.isEmpty())
            valid.firstName = bot.firstName;
        if (bot.id != 0)
            valid.id = bot.id;
        co_return valid;
    }

    // The client's texts already have the token replaced.
    const Error &error = me.error();
    switch (error.kind) {
    case ErrorKind::api:
        // Whatever the status, the Bot API explains itself in the description.
        co_return invalid(error.remote.description.isEmpty() ? kUnknownError : error.remote.description);
    case ErrorKind::timeout:
    case ErrorKind::cancelled:
        // Either time limit passed: the network did not carry the request.
        co_return invalid(kNetworkError, ErrorKind::timeout);
    case ErrorKind::network:
        if (isSocketFailure(error.remote.networkError)
            || (!error.remote.requestSent && error.remote.networkError == QNetworkReply::RemoteHostClosedError))
            co_return invalid(kNetworkError, ErrorKind::network);
        co_return invalid(kConnectError, ErrorKind::network);
    default:
        co_return invalid(QStringLiteral("Validation failed: ") + error.message, error.kind);
    }
}

}  // namespace orva::telegram
