#include "app/command_line.h"
#include "app/headless.h"
#include "build_config.h"
#include "ui/desktop_app.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The arguments are read before any application object exists: headless mode, --version
    // and --help must work where there is no display.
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
        return 2;
    case Mode::headless: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(orva::build::kAppName));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(orva::build::kVersion));
        return orva::app::runHeadless();
    }
    case Mode::desktop:
        break;
    }
    return orva::ui::runDesktop(argc, argv);
}
