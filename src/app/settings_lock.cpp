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

orva::core::Result<std::unique_ptr<HeldSettingsLock>> takeSettingsLock()
{
    using orva::core::Error;
    using orva::core::ErrorKind;
    // The same lock a running desktop or headless program holds, so a shell command never writes
    // the settings under one of them.
    auto hold = std::make_unique<InstanceLockHold>(orva::core::SettingsManager::applicationDataDir());
    const auto claim = hold->lock.acquire();
    if (!claim)
        return claim.error();
    if (claim->status == orva::core::InstanceLock::Status::heldElsewhere) {
        return Error{ErrorKind::busy,
                     claim->pid > 0 ? QStringLiteral("Orva Tesk is running (process %1); stop it first").arg(claim->pid)
                                    : QStringLiteral("Orva Tesk is running; stop it first")};
    }
    return std::unique_ptr<HeldSettingsLock>(std::move(hold));
}

}  // namespace orva::app
