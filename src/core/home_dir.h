#pragma once

#include <QString>

namespace orva::core {

// The user's home folder: $HOME, else $USERPROFILE, else the empty text.
// The log folder, the CLI search and the CLI's own folders all hang off it.
QString homeDir();

}  // namespace orva::core
