#pragma once

#include <QString>
#include <QStringList>

namespace orva::app {

// How the program was asked to run. Without arguments it is the desktop application.
struct CommandLine
{
    enum class Mode { desktop, headless, version, help, invalid };
    Mode mode = Mode::desktop;
    QString error;  // for Mode::invalid

    static CommandLine parse(const QStringList &arguments);  // arguments without the program name
    static QString usage();
};

}  // namespace orva::app
