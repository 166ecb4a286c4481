#pragma once

#include "core/result.h"

#include <QString>

#include <memory>

namespace orva::app {

// The lock a running Orva Tesk holds on its settings folder while it may change the settings.
// The shell commands that change projects take it for as long as they run, so they never write
// the file under a running program (which would overwrite their change at its next save).
class HeldSettingsLock
{
public:
    virtual ~HeldSettingsLock() = default;
};

// <settings folder>/orva-tesk.lock.
QString settingsLockPath();

// Takes the lock for as long as the returned object lives. An error saying why when another live
// process holds it, or when it cannot be taken at all. A lock left behind by a process that has
// ended is taken over.
orva::core::Result<std::unique_ptr<HeldSettingsLock>> takeSettingsLock();

}  // namespace orva::app
