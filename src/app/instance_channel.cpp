#include "app/instance_channel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include <algorithm>
#include <memory>

namespace orva::app {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show");

}  // namespace

InstanceServer::InstanceServer(QString settingsFolder, Kind kind, QObject *parent)
    : QObject(parent)
    , _settingsFolder(std::move(settingsFolder))
    , _kind(kind)
    , _server(new QLocalServer(this))
{
    // Other users of the machine may not talk to it.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &InstanceServer::_onConnection);
}

InstanceServer::~InstanceServer() = default;

QString InstanceServer::serverName(const QString &settingsFolder)
{
    // Hashed: a folder path may be longer than a socket name may be.
    const QByteArray folder = QDir(settingsFolder).absolutePath().toUtf8();
    return QStringLiteral("orva-tesk-")
        + QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

bool InstanceServer::listen(QString *error)
{
    const QString name = serverName(_settingsFolder);
    QLocalServer::removeServer(name);
    if (_server->listen(name))
        return true;
    if (error)
        *error = _server->errorString();
    return false;
}

void InstanceServer::_onConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine().trimmed();
            if (request != kShowRequest) {
                socket->disconnectFromServer();
                return;
            }
            socket->write((_kind == Kind::desktop ? kShown : kHeadless) + '\n');
            socket->flush();
            socket->disconnectFromServer();
            if (_kind == Kind::desktop)
                Q_EMIT showRequested();
        });
    }
}

QCoro::Task<QByteArray> askRunningInstanceToShow(QString settingsFolder, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    auto socket = std::make_unique<QLocalSocket>();
    // One limit for the whole exchange, however many waits it takes. The waits are short slices
    // because a peer that hangs up sends no readyRead.
    const QDeadlineTimer deadline(limit);
    const auto slice = [&deadline] {
        return std::clamp(std::chrono::milliseconds(deadline.remainingTime()), 1ms, 100ms);
    };

    socket->connectToServer(InstanceServer::serverName(settingsFolder));
    while (socket->state() == QLocalSocket::ConnectingState && !deadline.hasExpired())
        co_await qCoro(socket.get(), &QLocalSocket::stateChanged, slice());
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return QByteArray();

    socket->write(kShowRequest + '\n');
    while (!socket->canReadLine() && socket->state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        co_await qCoro(socket.get(), &QLocalSocket::readyRead, slice());
    if (!socket->canReadLine())
        co_return QByteArray();
    co_return socket->readLine().trimmed();
}

}  // namespace orva::app
