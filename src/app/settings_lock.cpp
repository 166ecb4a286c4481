#include "app/settings_lock.h"

#include "core/settings_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace orva::app {

namespace {

class LockFileHold final : public HeldSettingsLock
{
public:
    explicit LockFileHold(const QString &path)
        : lock(path)
    {
        // Held for as long as the program runs, so age never makes it stale; only a holder
        // that has died does (QLockFile checks the recorded process).
        lock.setStaleLockTime(0);
    }
    QLockFile lock;
};

}  // namespace

QString settingsLockPath()
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/orva-tesk.lock");
}

std::unique_ptr<HeldSettingsLock> takeSettingsLock(QString *reason)
{
    const QString path = settingsLockPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (reason)
            *reason = QStringLiteral("the settings folder %1 cannot be created").arg(QFileInfo(path).absolutePath());
        return nullptr;
    }
    auto hold = std::make_unique<LockFileHold>(path);
    if (hold->lock.tryLock(0))
        return hold;
    if (reason) {
        qint64 pid = 0;
        QString host;
        QString app;
        if (hold->lock.error() == QLockFile::LockFailedError && hold->lock.getLockInfo(&pid, &host, &app))
            *reason = QStringLiteral("Orva Tesk is running (process %1); stop it first").arg(pid);
        else if (hold->lock.error() == QLockFile::LockFailedError)
            *reason = QStringLiteral("Orva Tesk is running; stop it first");
        else
            *reason = QStringLiteral("the lock file %1 cannot be created").arg(path);
    }
    return nullptr;
}

}  // namespace orva::app
