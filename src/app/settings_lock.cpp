#include "app/settings_lock.h"

#include "core/instance_lock.h"
#include "core/settings_manager.h"

namespace orva::app {

namespace {

class InstanceLockHold final : public HeldSettingsLock
{
public:
    explicit InstanceLockHold(const QString &folder) : lock(folder) { }
    orva::core::InstanceLock lock;
};

}  // namespace

QString settingsLockPath()
{
    return orva::core::InstanceLock(orva::core::SettingsManager::applicationDataDir()).lockFilePath();
}

std::unique_ptr<HeldSettingsLock> takeSettingsLock(QString *reason)
{
    // The same lock a running desktop or headless program holds, so a shell command never writes
    // the settings under one of them.
    auto hold = std::make_unique<InstanceLockHold>(orva::core::SettingsManager::applicationDataDir());
    const auto claim = hold->lock.acquire();
    switch (claim.status) {
    case orva::core::InstanceLock::Status::acquired:
        return hold;
    case orva::core::InstanceLock::Status::heldElsewhere:
        if (reason)
            *reason = claim.pid > 0 ? QStringLiteral("Orva Tesk is running (process %1); stop it first").arg(claim.pid)
                                    : QStringLiteral("Orva Tesk is running; stop it first");
        return nullptr;
    case orva::core::InstanceLock::Status::failed:
        if (reason)
            *reason = claim.error;
        return nullptr;
    }
    return nullptr;
}

}  // namespace orva::app
