#include "app/command_line.h"

namespace orva::app {

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine result;
    if (arguments.isEmpty())
        return result;
    if (arguments.size() > 1) {
        result.mode = Mode::invalid;
        result.error = QStringLiteral("too many arguments");
        return result;
    }
    const QString &arg = arguments.first();
    if (arg == QLatin1String("--headless"))
        result.mode = Mode::headless;
    else if (arg == QLatin1String("--version"))
        result.mode = Mode::version;
    else if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
        result.mode = Mode::help;
    else {
        result.mode = Mode::invalid;
        result.error = QStringLiteral("unknown option: %1").arg(arg);
    }
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: orva-tesk [--headless | --version | --help]\n"
        "\n"
        "Without arguments Orva Tesk starts as a tray application.\n"
        "\n"
        "  --headless   run every configured project's bot without window or tray;\n"
        "               activity is printed on standard output; SIGINT or SIGTERM stops\n"
        "  --version    print the version and exit\n"
        "  --help       print this help and exit\n");
}

}  // namespace orva::app
