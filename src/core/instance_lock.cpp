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

Result<InstanceLock::Claim> InstanceLock::acquire()
{
    if (isHeld())
        return Claim{Status::acquired, 0};
    // The settings folder holds the settings, the token keys and the instance channel's socket.
    if (!makePrivateFolder(_folder))
        return Error{ErrorKind::file, QStringLiteral("cannot create folder %1").arg(_folder)};

    _lock = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: only a holder that is no longer running gives the lock up.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0))
        return Claim{Status::acquired, 0};

    const QLockFile::LockError error = _lock->error();
    Claim held{Status::heldElsewhere, 0};
    if (error == QLockFile::LockFailedError) {
        QString host;
        QString app;
        if (!_lock->getLockInfo(&held.pid, &host, &app))
            held.pid = 0;
    }
    _lock.reset();
    switch (error) {
    case QLockFile::LockFailedError:
        return held;
    case QLockFile::PermissionError:
        return Error{ErrorKind::file, QStringLiteral("no permission to create %1").arg(lockFilePath())};
    default:
        return Error{ErrorKind::file, QStringLiteral("cannot create %1").arg(lockFilePath())};
    }
}

void InstanceLock::release()
{
    if (_lock)
        _lock->unlock();
    _lock.reset();
}

}  // namespace orva::core
