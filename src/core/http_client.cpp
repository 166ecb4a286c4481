#include "core/http_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace orva::core {

HttpClient::HttpClient(const char *environmentVariable, const QString &buildAddress, QObject *owner)
    : HttpClient(baseFromEnvironment(environmentVariable, buildAddress), owner)
{
}

HttpClient::HttpClient(QUrl base, QObject *owner)
    : _base(std::move(base))
    , _network(new QNetworkAccessManager(owner))
    , _ownsNetwork(owner == nullptr)
{
}

HttpClient::~HttpClient()
{
    // A reply of this access may still be delivering its finished signal; deleting the access,
    // and the reply with it, at once would pull the object out from under its own signal.
    if (_ownsNetwork)
        _network->deleteLater();
}

QUrl HttpClient::baseFromEnvironment(const char *environmentVariable, const QString &buildAddress)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable).trimmed();
    return QUrl(fromEnvironment.isEmpty() ? buildAddress : fromEnvironment);
}

QUrl HttpClient::join(QUrl base, const QString &path)
{
    QString joined = base.path();
    while (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    base.setPath(joined + path);
    return base;
}

QCoro::Task<HttpAnswer> HttpClient::get(QString path, std::chrono::milliseconds limit)
{
    ReplyPtr reply(_network->get(QNetworkRequest(url(path))));
    co_return co_await _exchange(std::move(reply), limit);
}

QCoro::Task<HttpAnswer> HttpClient::post(QString path, QByteArray contentType, QByteArray body,
                                         std::chrono::milliseconds limit)
{
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    ReplyPtr reply(_network->post(request, body));
    co_return co_await _exchange(std::move(reply), limit);
}

void HttpClient::postAndForget(const QString &path, const QByteArray &contentType, const QByteArray &body,
                               std::chrono::milliseconds stallLimit)
{
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(int(stallLimit.count()));
    QNetworkReply *reply = _network->post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QCoro::Task<HttpAnswer> HttpClient::_exchange(ReplyPtr reply, std::chrono::milliseconds limit)
{
    const bool timedOut = co_await finish(reply.get(), limit);
    co_return read(*reply, timedOut);
}

QCoro::Task<bool> HttpClient::finish(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit)
{
    bool timedOut = false;
    QTimer deadline;
    if (limit) {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        deadline.start(*limit);
    }
    co_await reply;
    deadline.stop();
    co_return timedOut;
}

HttpAnswer HttpClient::read(QNetworkReply &reply, bool timedOut)
{
    HttpAnswer answer;
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply.error();
    answer.errorString = reply.errorString();
    answer.timedOut = timedOut;
    if (reply.isOpen())
        answer.body = reply.readAll();
    return answer;
}

}  // namespace orva::core
