#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;

namespace orva::test {

class HttpConnection;

// One parsed HTTP/1.1 request. Header names are lower-case.
struct HttpRequest
{
    QByteArray method;  // "GET", "POST", ...
    QString path;  // percent-decoded, without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;  // de-chunked

    QByteArray header(const QByteArray &lowerCaseName) const { return headers.value(lowerCaseName); }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> extraHeaders;
};

// The answer side of one request. Answer now or keep it and answer later (a long
// poll, a delay); copies share the same request. Only the first respond/drop counts.
class HttpResponder
{
public:
    HttpResponder() = default;
    // Sends the response; the connection stays open for the next request.
    void respond(const HttpResponse &response);
    // Answers 200 with a chunked body that never ends (`chunk` repeated) until the client leaves.
    void streamEndless(const QByteArray &contentType, const QByteArray &chunk);
    // Closes the connection without an answer, as a crashed server or a cut cable would.
    void drop();
    // False once answered, or when the client has gone away.
    bool isOpen() const;

private:
    friend class HttpConnection;
    struct State
    {
        QPointer<HttpConnection> connection;
        bool done = false;
    };
    std::shared_ptr<State> _state;
};

// A minimal real HTTP/1.1 server on 127.0.0.1 with a port chosen by the system.
// Keep-alive, Content-Length and chunked request bodies; every request goes to
// the handler on the event thread.
class FakeHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest &request, HttpResponder responder)>;

    explicit FakeHttpServer(Handler handler, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // Stops accepting and closes every open connection: the next request is refused.
    void close();
    // Listens again on the same port after close(): the network is back.
    bool reopen();
    // Number of connections accepted so far.
    int connectionCount() const { return _connectionCount; }

private:
    void _onNewConnection();

    Handler _handler;
    QTcpServer *_server;
    QList<QPointer<HttpConnection>> _connections;
    quint16 _port = 0;
    int _connectionCount = 0;
};

}  // namespace orva::test
