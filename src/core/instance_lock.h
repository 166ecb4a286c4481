#pragma once

#include "core/result.h"

#include <QString>

#include <memory>

class QLockFile;

namespace orva::core {

// One running program per settings folder. Two processes on the same settings would overwrite
// each other's file and poll the same bots (which Telegram answers with 409 Conflict), so every
// start that works on the settings takes this lock first and keeps it until it ends.
//
// The lock is a file in the settings folder. A lock left behind by a process that is gone (a
// crash, a power cut) is taken over; one held by a live process is never broken, however old.
//
//     InstanceLock lock(SettingsManager::applicationDataDir());
//     const auto claim = lock.acquire();
//     if (!claim)
//         ... "cannot lock: {claim.error().message}" ...
//     if (claim->status == InstanceLock::Status::heldElsewhere)
//         ... "already running (process {claim->pid})" ...
//
// The lock is released by release() or when the object is destroyed; the operating system
// frees nothing by itself, but the next start finds the holder gone and takes the lock over.
class InstanceLock final
{
public:
    enum class Status {
        acquired,  // this object holds the lock
        heldElsewhere,  // a live process holds it; pid names it (0 when it could not be read)
    };
    struct Claim
    {
        Status status = Status::acquired;
        qint64 pid = 0;
    };

    static inline const QString kFileName = QStringLiteral("orva-tesk.lock");

    // folder: the settings folder; made (with its parents) on acquire when missing.
    explicit InstanceLock(QString folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Tries once, without waiting. Calling it again while held answers acquired. An error (of
    // kind file) when the lock file cannot be made, saying why.
    Result<Claim> acquire();
    bool isHeld() const;
    void release();

    QString folder() const { return _folder; }
    QString lockFilePath() const;

private:
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
};

}  // namespace orva::core
