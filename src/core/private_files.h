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

// Makes the folder (its missing parents with the usual rights) and gives it exactly
// kOwnerOnlyFolder, set explicitly rather than through the process's umask, which the CLI
// inherits and must keep: the files the agent writes keep the user's usual rights. A folder that
// is already there loses the rights of group and others (restrictToOwner). False when the folder
// could not be made or is not a folder.
bool makePrivateFolder(const QString &path);

}  // namespace orva::core
