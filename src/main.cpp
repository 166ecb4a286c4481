#include "app/command_line.h"
#include "app/headless.h"
#include "app/project_commands.h"
#include "build_config.h"
#include "ui/desktop_app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // The arguments are read before any application object exists: headless mode, --version
    // and --help must work where there is no display.
#ifdef SIGXFSZ
    // Under a file-size limit (ulimit -f, a service manager's LimitFSIZE) the write that
    // crosses it must fail, and the download or log write report it, instead of ending the
    // program with every bot.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto commandLine = orva::app::CommandLine::parse(arguments);

    using Mode = orva::app::CommandLine::Mode;
    switch (commandLine.mode) {
    case Mode::version:
        std::printf("orva-tesk %s\n", orva::build::kVersion);
        return 0;
    case Mode::help:
        std::fputs(orva::app::CommandLine::usage().toLocal8Bit().constData(), stdout);
        return 0;
    case Mode::invalid:
        std::fprintf(stderr, "orva-tesk: %s\n\n%s", qPrintable(commandLine.error),
                     orva::app::CommandLine::usage().toLocal8Bit().constData());
        return orva::app::kCommandUsage;
    case Mode::headless: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(orva::build::kAppName));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(orva::build::kVersion));
        return orva::app::runHeadless();
    }
    case Mode::command: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(orva::build::kAppName));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(orva::build::kVersion));
        return orva::app::runProjectCommand(commandLine.command, orva::app::processCommandContext());
    }
    case Mode::desktop:
        break;
    }
    // Wayland names the window after the installed desktop entry; X11 matches the entry's
    // StartupWMClass to the application name, "orva-tesk".
    QGuiApplication::setDesktopFileName(QString::fromLatin1(orva::build::kDesktopId));
    return orva::ui::runDesktop(argc, argv);
}
