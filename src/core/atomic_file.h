#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace orva::core {

inline constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Replaces the whole file at path by bytes in one step: they go to a temporary
// file beside it that is synced and renamed over the old one only when
// complete, so a crash at any point leaves either the old file or the new one,
// whole. The new file gets the given permissions. Missing folders are created.
// On failure the old file is untouched and *error says why.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions,
                         QString *error = nullptr);

}  // namespace orva::core
