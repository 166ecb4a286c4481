#include "core/instance_lock.h"

#include "core/private_files.h"

#include <QDir>
#include <QLockFile>

namespace orva::core {

InstanceLock::InstanceLock(QString folder) : _folder(std::move(folder))
{
}

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::lockFilePath() const
{
    return _folder + QLatin1Char('/') + kFileName;
}

bool InstanceLock::isHeld() const
{
    return _lock && _lock->isLocked();
}

InstanceLock::Claim InstanceLock::acquire()
{
    if (isHeld())
        return {Status::acquired, 0, {}};
    // The settings folder holds the settings, the token keys and the instance channel's socket.
    if (!makePrivateFolder(_folder))
        return {Status::failed, 0, QStringLiteral("cannot create folder %1").arg(_folder)};

    _lock = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: only a holder that is no longer running gives the lock up.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0))
        return {Status::acquired, 0, {}};

    Claim claim;
    switch (_lock->error()) {
    case QLockFile::LockFailedError: {
        claim.status = Status::heldElsewhere;
        QString host;
        QString app;
        if (!_lock->getLockInfo(&claim.pid, &host, &app))
            claim.pid = 0;
        break;
    }
    case QLockFile::PermissionError:
        claim.error = QStringLiteral("no permission to create %1").arg(lockFilePath());
        break;
    default:
        claim.error = QStringLiteral("cannot create %1").arg(lockFilePath());
        break;
    }
    _lock.reset();
    return claim;
}

void InstanceLock::release()
{
    if (_lock)
        _lock->unlock();
    _lock.reset();
}

}  // namespace orva::core
