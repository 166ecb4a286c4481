#include "app/instance_channel.h"

#include "core/private_files.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <QCoroSignal>

#include <algorithm>
#include <memory>
#include <optional>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace orva::app {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show");

QString folderHash(const QString &settingsFolder)
{
    // Hashed: a folder path may be longer than a socket name may be.
    const QByteArray folder = QDir(settingsFolder).absolutePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

#if defined(Q_OS_UNIX)
// The owner of whatever is at path, the path itself when it is a link; none when nothing is.
std::optional<uid_t> ownerOf(const QString &path)
{
    struct stat facts;
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        return std::nullopt;
    return facts.st_uid;
}

// A folder that only this user can enter: a real folder (no link), owned by the user, with no
// rights for group or others.
bool isPrivateFolder(const QString &path)
{
    struct stat facts;
    return !path.isEmpty() && QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &facts) == 0
        && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 077) == 0;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUserId(qintptr descriptor)
{
#if defined(Q_OS_LINUX)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(int(descriptor), &user, &group) != 0)
        return std::nullopt;
    return user;
#endif
}

bool peerIsThisUser(const QLocalSocket &socket)
{
    const std::optional<uid_t> peer = peerUserId(socket.socketDescriptor());
    return peer && *peer == ::geteuid();
}
#endif

}  // namespace

InstanceServer::InstanceServer(QString settingsFolder, Kind kind, QObject *parent)
    : QObject(parent)
    , _settingsFolder(std::move(settingsFolder))
    , _kind(kind)
    , _server(new QLocalServer(this))
{
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &InstanceServer::_onConnection);
}

InstanceServer::~InstanceServer() = default;

QString InstanceServer::socketPath(const QString &settingsFolder)
{
#if defined(Q_OS_UNIX)
    // A socket in a folder that others can enter (the shared temporary folder) can be taken by
    // another user before this one listens, and would then answer this user's second start.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return runtime + QStringLiteral("/orva-tesk-") + folderHash(settingsFolder) + QStringLiteral(".sock");
    return QDir(settingsFolder).absolutePath() + QStringLiteral("/orva-tesk.sock");
#else
    return QStringLiteral("orva-tesk-") + folderHash(settingsFolder);
#endif
}

bool InstanceServer::listen(QString *error)
{
    const QString path = socketPath(_settingsFolder);
    const auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
#if defined(Q_OS_UNIX)
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir(folder) == QDir(_settingsFolder) && !core::makePrivateFolder(folder))
        return failed(QStringLiteral("cannot create folder %1").arg(folder));
    if (const std::optional<uid_t> owner = ownerOf(path)) {
        if (*owner != ::geteuid())
            return failed(QStringLiteral("the socket %1 belongs to another user (%2)").arg(path).arg(*owner));
        QFile::remove(path);
    }
#else
    QLocalServer::removeServer(path);
#endif
    if (_server->listen(path))
        return true;
    return failed(_server->errorString());
}

void InstanceServer::_onConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
#if defined(Q_OS_UNIX)
        // The folder keeps others out; this keeps them out should the folder not.
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
#endif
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

QCoro::Task<InstanceAnswer> askRunningInstanceToShow(QString settingsFolder, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    const QString path = InstanceServer::socketPath(settingsFolder);
#if defined(Q_OS_UNIX)
    if (const std::optional<uid_t> owner = ownerOf(path); owner && *owner != ::geteuid())
        co_return InstanceAnswer::foreign;
#endif
    auto socket = std::make_unique<QLocalSocket>();
    // One limit for the whole exchange, however many waits it takes. The waits are short slices
    // because a peer that hangs up sends no readyRead.
    const QDeadlineTimer deadline(limit);
    const auto slice = [&deadline] {
        return std::clamp(std::chrono::milliseconds(deadline.remainingTime()), 1ms, 100ms);
    };

    socket->connectToServer(path);
    while (socket->state() == QLocalSocket::ConnectingState && !deadline.hasExpired())
        co_await qCoro(socket.get(), &QLocalSocket::stateChanged, slice());
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return InstanceAnswer::silent;
#if defined(Q_OS_UNIX)
    // Whoever listens must be this user: anyone else learns nothing and is told nothing.
    if (!peerIsThisUser(*socket))
        co_return InstanceAnswer::foreign;
#endif

    socket->write(kShowRequest + '\n');
    while (!socket->canReadLine() && socket->state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        co_await qCoro(socket.get(), &QLocalSocket::readyRead, slice());
    if (!socket->canReadLine())
        co_return InstanceAnswer::silent;
    const QByteArray answer = socket->readLine().trimmed();
    if (answer == InstanceServer::kShown)
        co_return InstanceAnswer::shown;
    if (answer == InstanceServer::kHeadless)
        co_return InstanceAnswer::headless;
    co_return InstanceAnswer::silent;
}

}  // namespace orva::app
