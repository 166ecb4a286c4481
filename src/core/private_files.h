#pragma once

#include <QFileDevice>
#include <QString>

namespace orva::core {

inline constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

enum class Tightening { unchanged, tightened, failed };

// Takes every right of group and others away from an existing file or folder,
// which then has exactly ownerRights. Files that hold credentials, prompts or CLI
// output must not be readable by other users of the machine. A link is left
// alone. Only Unix has such rights; elsewhere the per-user profile folders
// already keep others out, and nothing changes.
Tightening restrictToOwner(const QString &path, QFileDevice::Permissions ownerRights);

}  // namespace orva::core
