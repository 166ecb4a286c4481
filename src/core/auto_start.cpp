#include "core/auto_start.h"

#include "core/atomic_file.h"
#include "core/home_dir.h"

#include <QFile>
#include <QStandardPaths>

namespace orva::core {

QStringList windowsAutoStartArguments(bool enabled, const QString &executablePath)
{
    const QString key = QString::fromLatin1(kWindowsRunKey);
    const QString name = QString::fromLatin1(kWindowsRunValueName);
    if (!enabled)
        return {QStringLiteral("delete"), key, QStringLiteral("/v"), name, QStringLiteral("/f")};
    // The value is the path alone, in Windows form (Qt reports it with forward
    // slashes); it travels as one argument, so blanks need no quotes.
    QString nativePath = executablePath;
    nativePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {
        QStringLiteral("add"), key,        QStringLiteral("/v"), name, QStringLiteral("/t"), QStringLiteral("REG_SZ"),
        QStringLiteral("/d"),  nativePath, QStringLiteral("/f")};
}

QString desktopAutoStartExecutable(const QString &runningExecutable, const QString &appImage)
{
    return appImage.isEmpty() ? runningExecutable : appImage;
}

QString desktopAutoStartPath()
{
    // Honours XDG_CONFIG_HOME, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/orva-tesk.desktop");
}

QString desktopExecArgument(const QString &argument)
{
    // First the Exec rules: an argument holding a reserved character is put
    // in double quotes, inside which " ` $ and \ take a backslash; "%" is
    // doubled everywhere so it is not read as a field code.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString exec;
    if (needsQuotes) {
        exec += QLatin1Char('"');
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                exec += QLatin1Char('\\');
            exec += c;
        }
        exec += QLatin1Char('"');
    } else {
        exec = argument;
    }
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));

    // Then the rules of every string value in the file, which unescape once
    // more before the Exec line is read: backslashes double, control
    // characters become escapes.
    QString value;
    for (QChar c : exec) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QByteArray desktopAutoStartEntry(const QString &executablePath)
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Orva Tesk\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecArgument(executablePath));
    return entry.toUtf8();
}

bool updateDesktopAutoStart(bool enabled, const QString &executablePath)
{
    const QString path = desktopAutoStartPath();
    if (enabled) {
        if (executablePath.isEmpty())
            return false;
        return writeFileAtomically(path, desktopAutoStartEntry(executablePath),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther);
    }
    return !QFile::exists(path) || QFile::remove(path);
}

QString macLaunchAgentPath()
{
    return homeDir() + QStringLiteral("/Library/LaunchAgents/%1.plist").arg(QLatin1String(kMacLaunchAgentLabel));
}

QByteArray macLaunchAgentPlist(const QString &executablePath)
{
    const QString plist = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                         "<plist version=\"1.0\">\n"
                                         "<dict>\n"
                                         "  <key>Label</key>\n"
                                         "  <string>%1</string>\n"
                                         "  <key>ProgramArguments</key>\n"
                                         "  <array>\n"
                                         "    <string>%2</string>\n"
                                         "  </array>\n"
                                         "  <key>RunAtLoad</key>\n"
                                         "  <true/>\n"
                                         "</dict>\n"
                                         "</plist>\n")
                              .arg(QLatin1String(kMacLaunchAgentLabel), executablePath.toHtmlEscaped());
    return plist.toUtf8();
}

bool updateMacLaunchAgent(bool enabled, const QString &executablePath)
{
    const QString path = macLaunchAgentPath();
    if (enabled) {
        if (executablePath.isEmpty())
            return false;
        return writeFileAtomically(path, macLaunchAgentPlist(executablePath),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther);
    }
    return !QFile::exists(path) || QFile::remove(path);
}

}  // namespace orva::core
