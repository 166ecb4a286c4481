#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace orva::ui {

// The two tray icons: the product tile (a paper plane) in colour with a green dot while a bot
// runs, and a muted grey tile when none does. Drawn in code; assets/ holds the rendered files.
QImage paintTrayIcon(bool running, int size);

// The application's icon for menus and launchers: the product tile in colour, without the
// status dot of the tray.
QImage paintAppIcon(int size);

// Sizes of the application icon installed into the hicolor icon theme.
inline const QList<int> kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

// Sizes written into the .ico files: what the Windows tray and the taskbar pick from.
inline const QList<int> kTrayIconSizes{16, 20, 24, 32, 40, 48, 64, 256};

// An .ico file holding the images as PNG entries (readable since Windows Vista and by Qt).
QByteArray encodeIco(const QList<QImage> &images);

}  // namespace orva::ui
