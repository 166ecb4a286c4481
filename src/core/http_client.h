#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QObject;

namespace orva::core {

// Lets go of a reply on a later turn of the event loop: the last owner usually lets go while the
// reply's own finished signal is still being delivered.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A finished exchange, read off its reply.
struct HttpAnswer
{
    // HTTP status; 0 when no answer arrived.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    // The time limit ended the exchange.
    bool timedOut = false;
    QByteArray body;
};

// One outside service spoken to over HTTP: its base address, read once when the client is made
// (from an environment variable that points it elsewhere, else the build's address), requests
// to paths under it, each with a time limit, and replies that never outlive their use.
class HttpClient final
{
public:
    // The network access lives as long as `owner` when one is given, else as long as the client.
    HttpClient(const char *environmentVariable, const QString &buildAddress, QObject *owner = nullptr);
    explicit HttpClient(QUrl base, QObject *owner = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The variable's value when set and not blank (trimmed), else `buildAddress`.
    static QUrl baseFromEnvironment(const char *environmentVariable, const QString &buildAddress);
    // `path` (which starts with "/") below the base address, whose own path may end in "/".
    static QUrl join(QUrl base, const QString &path);

    QUrl base() const { return _base; }
    void setBase(QUrl base) { _base = std::move(base); }
    QUrl url(const QString &path) const { return join(_base, path); }
    QNetworkAccessManager &network() const { return *_network; }

    // Sends and waits at most `limit` in total; then the request is aborted and the answer says
    // timedOut. The call needs nothing of the caller's once it has started, and the client only
    // until the request is sent; the reply goes with the network access that made it.
    QCoro::Task<HttpAnswer> get(QString path, std::chrono::milliseconds limit);
    QCoro::Task<HttpAnswer> post(QString path, QByteArray contentType, QByteArray body,
                                 std::chrono::milliseconds limit);
    // Sends a post whose answer nobody reads: the reply goes away when it finishes or when the
    // time without progress passes.
    void postAndForget(const QString &path, const QByteArray &contentType, const QByteArray &body,
                       std::chrono::milliseconds stallLimit);

    // Waits until `reply` finishes, aborting it when `limit` (if any) passes first; true when
    // the limit ended it. For replies a caller sends itself (uploads, streamed downloads,
    // requests it may cancel).
    static QCoro::Task<bool> finish(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit);
    // The answer of a finished reply; the body is read when the reply still holds it.
    static HttpAnswer read(QNetworkReply &reply, bool timedOut);

private:
    static QCoro::Task<HttpAnswer> _exchange(ReplyPtr reply, std::chrono::milliseconds limit);

    QUrl _base;
    QNetworkAccessManager *_network;
    bool _ownsNetwork;
};

}  // namespace orva::core
