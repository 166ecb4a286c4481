// Renders the tray icons, and the application icon in the sizes of the hicolor icon theme,
// into a folder (the repository's assets/ by default):
//   orva-make-tray-icons [folder]
#include "ui/tray_icon_image.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ORVA_ASSETS_DIR));
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;

    bool ok = true;
    for (bool running : {true, false}) {
        const QString base = folder.filePath(running ? "tray_icon_running" : "tray_icon_stopped");
        QList<QImage> images;
        for (int size : orva::ui::kTrayIconSizes)
            images << orva::ui::paintTrayIcon(running, size);
        ok = writeBytes(base + ".ico", orva::ui::encodeIco(images)) && ok;
        ok = orva::ui::paintTrayIcon(running, 64).save(base + ".png", "PNG") && ok;
        std::printf("%s.ico, %s.png\n", qPrintable(base), qPrintable(base));
    }
    for (int size : orva::ui::kAppIconSizes) {
        const QString sized = QStringLiteral("icons/hicolor/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder.filePath(sized)))
            return 1;
        const QString path = folder.filePath(sized + QStringLiteral("/" ORVA_DESKTOP_ID ".png"));
        ok = orva::ui::paintAppIcon(size).save(path, "PNG") && ok;
        std::printf("%s\n", qPrintable(path));
    }
    return ok ? 0 : 1;
}
