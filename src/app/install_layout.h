#pragma once

#include <QString>

namespace orva::app {

// Where the tray icon images are for an executable in executableDir: the "assets" folder
// beside it in a build folder, else the installed data folder (<prefix>/share/orva-tesk/assets
// for <prefix>/bin). The folder beside the executable when neither exists, so a missing image
// is reported with a path the developer expects.
QString assetsDirFor(const QString &executableDir);

}  // namespace orva::app
