#include "telegram/telegram_validator.h"

#include "telegram/bot_api_client.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace orva::telegram {

namespace {

struct LaterDeleter
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

TelegramValidationResult invalid(const QString &error)
{
    TelegramValidationResult result;
    result.error = error;
    return result;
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

TelegramValidator::TelegramValidator() : TelegramValidator(BotApiClient::baseUrlFromEnvironment()) {}

TelegramValidator::TelegramValidator(const QUrl &baseUrl) : _baseUrl(baseUrl) {}

bool TelegramValidator::isValidUserId(const QString &text)
{
    // Anchored as a whole: "$" alone would also accept a trailing newline.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    return digits.match(text).hasMatch();
}

bool TelegramValidator::hasTokenFormat(const QString &token)
{
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+:[A-Za-z0-9_-]+")));
    return shape.match(token).hasMatch();
}

QCoro::Task<TelegramValidationResult> TelegramValidator::validateToken(QString token) const
{
    if (token.isEmpty())
        co_return invalid(kEmptyToken);
    if (!hasTokenFormat(token))
        co_return invalid(kInvalidFormat);

    // Copies: the validator may be gone by the time the answer arrives.
    const auto connectTimeout = _connectTimeout;
    QUrl url = _baseUrl;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/bot") + token + QStringLiteral("/getMe"));

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> network(new QNetworkAccessManager);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(_stallTimeout.count()));
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(network->get(request));

    // The connection limit runs until the request is on the wire.
    bool requestSent = false;
    bool connectTimedOut = false;
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    QObject::connect(&connectLimit, &QTimer::timeout, reply.get(), [&connectTimedOut, r = reply.get()] {
        connectTimedOut = true;
        r->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectLimit, [&requestSent, &connectLimit] {
        requestSent = true;
        connectLimit.stop();
    });
    connectLimit.start(connectTimeout);

    co_await reply.get();
    connectLimit.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (status == 0) {
        // No HTTP answer at all. Timeouts of either kind mean the network did not carry us.
        if (connectTimedOut || isSocketFailure(error) || error == QNetworkReply::OperationCanceledError
            || (!requestSent && error == QNetworkReply::RemoteHostClosedError))
            co_return invalid(kNetworkError);
        co_return invalid(kConnectError);
    }

    // Whatever the status, the Bot API explains itself in the body.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("unreadable answer (%1)").arg(parseError.errorString())
            : QStringLiteral("the answer is not a JSON object");
        co_return invalid(QStringLiteral("Validation failed: ") + why);
    }
    const QJsonObject answer = document.object();
    const QJsonValue ok = answer.value(QLatin1StringView("ok"));
    if (ok.isBool() && ok.toBool()) {
        const QJsonValue result = answer.value(QLatin1StringView("result"));
        if (!result.isObject())
            co_return invalid(QStringLiteral("Validation failed: the answer has no result object"));
        const User bot = userFromJson(result.toObject());
        TelegramValidationResult valid;
        valid.isValid = true;
        valid.username = bot.username;
        if (result.toObject().value(QLatin1StringView("first_name")).isString())
            valid.firstName = bot.firstName;
        if (result.toObject().value(QLatin1StringView("id")).isDouble())
            valid.id = bot.id;
        co_return valid;
    }
    const QJsonValue description = answer.value(QLatin1StringView("description"));
    co_return invalid(description.isString() ? BotApiClient::redactToken(description.toString(), token)
                                             : kUnknownError);
}

}  // namespace orva::telegram
