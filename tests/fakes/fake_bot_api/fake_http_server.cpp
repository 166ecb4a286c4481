/*
 * Serves HTTP/1.1 on the loopback interface for tests. FakeHttpServer listens on a port the system
 * picks and wraps each accepted socket in an HttpConnection. The connection buffers incoming
 * bytes, parses one request at a time and passes it, with an HttpResponder, to the shared handler.
 * The responder's shared state points back at its connection, so the handler may answer later,
 * stream endlessly or drop; once its done flag is set, respond, streamEndless and drop do nothing.
 * After an answer, the connection parses its buffer again on a later event loop turn, so pipelined
 * requests are served strictly in order.
 */
#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace orva::test {

// One client connection: parses requests one after the other and hands each to
// the handler. While an answer is outstanding, later bytes wait in the buffer.
class HttpConnection final : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, FakeHttpServer::Handler handler, QObject *parent)
        : QObject(parent)
        , _socket(socket)
        , _handler(std::move(handler))
    {
        // Parenting the socket to the connection makes it go away when the connection's
        // deleteLater runs.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::_process);
        connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::_onDisconnected);
    }

    void send(const HttpResponse &response)
    {
        if (!_socket || _socket->state() != QAbstractSocket::ConnectedState)
            return;
        // The reason phrase comes from reason(), e.g. status 429 gives "HTTP/1.1 429 Too Many
        // Requests".
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto &[name, value] : response.extraHeaders)
            head += name + ": " + value + "\r\n";
        // _closeAfter mirrors a "Connection: close" header on the request being answered.
        head += _closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        _socket->write(head + response.body);
        // Clearing _busy before the queued _process lets the next buffered request be parsed;
        // queuing keeps the handler from running inside the current respond() call.
        _busy = false;
        if (_closeAfter) {
            _socket->disconnectFromHost();
            return;
        }
        // A request that arrived while this one was outstanding.
        QMetaObject::invokeMethod(this, &HttpConnection::_process, Qt::QueuedConnection);
    }

    // A 200 answer whose chunked body never ends: `chunk` again and again, written as fast as the
    // client reads, until the client goes away.
    void streamEndless(const QByteArray &contentType, const QByteArray &chunk)
    {
        if (!_socket || _socket->state() != QAbstractSocket::ConnectedState)
            return;
        _socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Chunk sizes are written in hex, e.g. a 26-byte chunk is framed as "1a\r\n" + chunk +
        // "\r\n".
        const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        const auto refill = [this, framed] {
            // Keeps fewer than four framed chunks' worth of bytes waiting and tops up on every
            // bytesWritten, so memory stays bounded while the client keeps reading.
            while (_socket && _socket->bytesToWrite() < 4 * framed.size())
                _socket->write(framed);
        };
        connect(_socket, &QTcpSocket::bytesWritten, this, refill);
        refill();
    }

    void drop()
    {
        // Clearing the buffer discards any pipelined requests; abort() resets the socket without
        // writing an answer.
        _busy = false;
        _buffer.clear();
        if (_socket)
            _socket->abort();
        deleteLater();
    }

    bool isConnected() const { return _socket && _socket->state() == QAbstractSocket::ConnectedState; }

    void closeNow()
    {
        if (_socket)
            _socket->abort();
        deleteLater();
    }

private:
    // Statuses not listed get the generic phrase "Status".
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
        }
    }

    void _onDisconnected()
    {
        _busy = false;
        deleteLater();
    }

    void _process()
    {
        if (!_socket)
            return;
        _buffer += _socket->readAll();
        // While an answer is outstanding, bytes only accumulate; send() later queues _process to
        // parse them.
        if (_busy)
            return;
        HttpRequest request;
        qsizetype consumed = 0;
        // When the request is still incomplete, nothing is consumed and the next readyRead retries
        // with more bytes.
        if (!_parse(request, consumed))
            return;
        _buffer.remove(0, consumed);
        _busy = true;
        _closeAfter = request.header("connection").toLower() == "close";
        HttpResponder responder;
        // Each request gets a fresh state, so a responder kept from an earlier request cannot
        // answer this one.
        responder._state = std::make_shared<HttpResponder::State>();
        responder._state->connection = this;
        _handler(request, responder);
    }

    // Parses one complete request from the front of the buffer.
    bool _parse(HttpRequest &request, qsizetype &consumed) const
    {
        // The head ends at the first blank line; lines are split on '\n' and trimmed, which also
        // drops each '\r'.
        const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype question = target.indexOf('?');
        // Only the path is percent-decoded here; the query string is kept apart as a QUrlQuery.
        request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        if (question >= 0)
            request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A colon at position 0 or no colon at all skips the line; names are stored
            // lowercased.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }

        qsizetype position = headEnd + 4;
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            QByteArray body;
            for (;;) {
                const qsizetype lineEnd = _buffer.indexOf("\r\n", position);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                const qsizetype size =
                    _buffer.mid(position, lineEnd - position).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return false;
                position = lineEnd + 2;
                // After the zero-size chunk only one more line is consumed, which is the empty
                // line when no trailers follow.
                if (size == 0) {
                    const qsizetype trailerEnd = _buffer.indexOf("\r\n", position);
                    if (trailerEnd < 0)
                        return false;
                    position = trailerEnd + 2;
                    break;
                }
                // The chunk's data and its closing CRLF must both be buffered before it is taken.
                if (_buffer.size() < position + size + 2)
                    return false;
                body += _buffer.mid(position, size);
                position += size + 2;
            }
            request.body = body;
        } else {
            // A missing or non-numeric Content-Length reads as 0, giving an empty body.
            const qsizetype length = request.header("content-length").toLongLong();
            if (_buffer.size() < position + length)
                return false;
            request.body = _buffer.mid(position, length);
            position += length;
        }
        // consumed spans head and body, so the next request starts right after this one in the
        // buffer.
        consumed = position;
        return true;
    }

    QPointer<QTcpSocket> _socket;
    FakeHttpServer::Handler _handler;
    QByteArray _buffer;
    bool _busy = false;
    bool _closeAfter = false;
};

void HttpResponder::respond(const HttpResponse &response)
{
    if (!isOpen())
        return;
    _state->done = true;
    _state->connection->send(response);
}

void HttpResponder::streamEndless(const QByteArray &contentType, const QByteArray &chunk)
{
    if (!isOpen())
        return;
    _state->done = true;
    _state->connection->streamEndless(contentType, chunk);
}

void HttpResponder::drop()
{
    if (!_state || _state->done)
        return;
    _state->done = true;
    if (_state->connection)
        _state->connection->drop();
}

bool HttpResponder::isOpen() const
{
    return _state && !_state->done && _state->connection && _state->connection->isConnected();
}

FakeHttpServer::FakeHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , _handler(std::move(handler))
    , _server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port; failing to listen aborts the test run.
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(_server->errorString()));
    _port = _server->serverPort();
    connect(_server, &QTcpServer::newConnection, this, &FakeHttpServer::_onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

quint16 FakeHttpServer::port() const
{
    return _port;
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

void FakeHttpServer::close()
{
    _server->close();
    // QPointer is null for connections already deleted, so only live ones are aborted.
    for (const QPointer<HttpConnection> &connection : std::as_const(_connections)) {
        if (connection)
            connection->closeNow();
    }
    _connections.clear();
}

bool FakeHttpServer::reopen()
{
    // Returns true at once when still listening; otherwise it listens again on the port first
    // chosen, which can fail if that port is taken.
    return _server->isListening() || _server->listen(QHostAddress::LocalHost, _port);
}

void FakeHttpServer::_onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        ++_connectionCount;
        // Pruning null pointers of connections already deleted keeps the list from growing over
        // many connections.
        _connections.removeIf([](const QPointer<HttpConnection> &connection) { return connection.isNull(); });
        _connections.append(new HttpConnection(socket, _handler, this));
    }
}

}  // namespace orva::test
