#include "app/command_line.h"

namespace orva::app {

namespace {

CommandLine invalid(const QString &error)
{
    CommandLine result;
    result.mode = CommandLine::Mode::invalid;
    result.error = error;
    return result;
}

bool isHelp(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

// "settings voice [--url URL] [--model NAME] [--language CODE] [--key-stdin]"; without options it
// shows the setting.
CommandLine parseVoiceOptions(const QStringList &words)
{
    CommandLine result;
    result.mode = CommandLine::Mode::command;
    ProjectCommand &command = result.command;
    command.kind = ProjectCommand::Kind::settingsVoice;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        const QString option = eq < 0 ? word : word.left(eq);
        if (option == QLatin1String("--key-stdin")) {
            if (eq >= 0)
                return invalid(QStringLiteral("--key-stdin takes no value"));
            if (command.keyFromStdin)
                return invalid(QStringLiteral("--key-stdin given twice"));
            command.keyFromStdin = true;
            continue;
        }
        std::optional<QString> *target = nullptr;
        if (option == QLatin1String("--url"))
            target = &command.voiceUrl;
        else if (option == QLatin1String("--model"))
            target = &command.voiceModel;
        else if (option == QLatin1String("--language"))
            target = &command.voiceLanguage;
        else if (option.startsWith(QLatin1String("--")))
            return invalid(QStringLiteral("unknown option: %1").arg(option));
        else
            return invalid(QStringLiteral("settings voice takes only options"));
        if (target->has_value())
            return invalid(QStringLiteral("%1 given twice").arg(option));
        if (eq >= 0) {
            *target = word.mid(eq + 1);
        } else {
            if (i + 1 >= words.size())
                return invalid(QStringLiteral("%1 needs a value").arg(option));
            *target = words[++i];
        }
    }
    return result;
}

// "project ..." and "settings ...": words after the command name, options anywhere among them.
CommandLine parseCommand(const QString &group, QStringList words)
{
    using Kind = ProjectCommand::Kind;
    if (words.contains(QStringLiteral("--help")) || words.contains(QStringLiteral("-h"))) {
        CommandLine help;
        help.mode = CommandLine::Mode::help;
        return help;
    }
    if (words.isEmpty())
        return invalid(QStringLiteral("\"%1\" needs a command").arg(group));

    CommandLine result;
    result.mode = CommandLine::Mode::command;
    ProjectCommand &command = result.command;
    const QString verb = words.takeFirst();
    if (group == QLatin1String("settings")) {
        if (verb == QLatin1String("voice"))
            return parseVoiceOptions(words);
        if (verb != QLatin1String("path"))
            return invalid(QStringLiteral("unknown command: settings %1").arg(verb));
        if (!words.isEmpty())
            return invalid(QStringLiteral("too many arguments"));
        command.kind = Kind::settingsPath;
        return result;
    }

    if (verb == QLatin1String("add"))
        command.kind = Kind::projectAdd;
    else if (verb == QLatin1String("list"))
        command.kind = Kind::projectList;
    else if (verb == QLatin1String("remove"))
        command.kind = Kind::projectRemove;
    else if (verb == QLatin1String("set"))
        command.kind = Kind::projectSet;
    else
        return invalid(QStringLiteral("unknown command: project %1").arg(verb));

    // Options take their value from the next word or after "=".
    QStringList positional;
    bool tokenOption = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == QLatin1String("--")) {
            positional += words.mid(i + 1);
            break;
        }
        if (!word.startsWith(QLatin1String("--"))) {
            positional << word;
            continue;
        }
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        const QString option = eq < 0 ? word : word.left(eq);
        if (option == QLatin1String("--token-stdin")) {
            if (eq >= 0)
                return invalid(QStringLiteral("--token-stdin takes no value"));
            if (tokenOption)
                return invalid(QStringLiteral("--token-stdin given twice"));
            tokenOption = true;
            continue;
        }
        std::optional<QString> *target = nullptr;
        if (option == QLatin1String("--user"))
            target = &command.userId;
        else if (option == QLatin1String("--path") && command.kind == Kind::projectSet)
            target = &command.path;
        else if (option == QLatin1String("--daily-budget")
                 && (command.kind == Kind::projectAdd || command.kind == Kind::projectSet))
            target = &command.dailyBudget;
        else
            return invalid(QStringLiteral("unknown option: %1").arg(option));
        if (target->has_value())
            return invalid(QStringLiteral("%1 given twice").arg(option));
        if (eq >= 0) {
            *target = word.mid(eq + 1);
        } else {
            if (i + 1 >= words.size())
                return invalid(QStringLiteral("%1 needs a value").arg(option));
            *target = words[++i];
        }
    }

    switch (command.kind) {
    case Kind::projectAdd:
        if (tokenOption)
            return invalid(QStringLiteral("project add always reads the token from standard input"));
        if (positional.size() != 2)
            return invalid(QStringLiteral("project add needs a NAME and a PATH"));
        if (!command.userId)
            return invalid(QStringLiteral("project add needs --user ID"));
        command.name = positional[0];
        command.path = positional[1];
        command.tokenFromStdin = true;
        break;
    case Kind::projectList:
        if (!positional.isEmpty() || command.userId || tokenOption)
            return invalid(QStringLiteral("project list takes no arguments"));
        break;
    case Kind::projectRemove:
        if (command.userId || tokenOption)
            return invalid(QStringLiteral("project remove takes only a NAME"));
        if (positional.size() != 1)
            return invalid(QStringLiteral("project remove needs one NAME"));
        command.name = positional[0];
        break;
    case Kind::projectSet:
        if (positional.size() != 1)
            return invalid(QStringLiteral("project set needs one NAME"));
        if (!command.path && !command.userId && !tokenOption && !command.dailyBudget)
            return invalid(QStringLiteral("project set needs --path, --user, --daily-budget or --token-stdin"));
        command.name = positional[0];
        command.tokenFromStdin = tokenOption;
        break;
    case Kind::settingsPath:
    case Kind::settingsVoice:
        break;
    }
    return result;
}

}  // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine result;
    if (arguments.isEmpty())
        return result;
    const QString &arg = arguments.first();
    if (arg == QLatin1String("project") || arg == QLatin1String("settings"))
        return parseCommand(arg, arguments.mid(1));
    if (arguments.size() > 1)
        return invalid(QStringLiteral("too many arguments"));
    if (arg == QLatin1String("--headless"))
        result.mode = Mode::headless;
    else if (arg == QLatin1String("--version"))
        result.mode = Mode::version;
    else if (isHelp(arg))
        result.mode = Mode::help;
    else
        return invalid(QStringLiteral("unknown option: %1").arg(arg));
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: orva-tesk [--headless | --version | --help]\n"
        "       orva-tesk project add NAME PATH --user ID [--daily-budget USD]   < token\n"
        "       orva-tesk project list\n"
        "       orva-tesk project remove NAME\n"
        "       orva-tesk project set NAME [--path PATH] [--user ID] [--daily-budget USD] [--token-stdin]\n"
        "       orva-tesk settings path\n"
        "       orva-tesk settings voice [--url URL] [--model NAME] [--language CODE] "
        "[--key-stdin]\n"
        "\n"
        "Without arguments Orva Tesk starts as a tray application.\n"
        "\n"
        "  --headless   run every configured project's bot without window or tray;\n"
        "               activity is printed on standard output; SIGINT or SIGTERM stops\n"
        "  --version    print the version and exit\n"
        "  --help       print this help and exit\n"
        "\n"
        "Projects can be configured from the shell. The bot token is read from standard\n"
        "input (typed without echo at a terminal), checked with Telegram and stored\n"
        "encrypted; it never appears in the output:\n"
        "\n"
        "  project add      add a project: a bot token, the folder the bot works in and\n"
        "                   the Telegram user ID allowed to use it\n"
        "  project list     show every project; the token shows as its bot's username\n"
        "  project remove   remove a project\n"
        "  project set      change a project's folder, user ID or token\n"
        "  settings path    print the settings file's path\n"
        "  settings voice   show or change voice transcription: the base address of an\n"
        "                   OpenAI-compatible speech-to-text server (\"\" turns it off),\n"
        "                   the model (default whisper-1), a language hint (\"\" detects\n"
        "                   it) and, with --key-stdin, an API key read like the token\n"
        "                   (an empty line removes it); the key is never printed\n"
        "\n"
        "Exit status: 0 on success, 1 when an input was refused (the reason is printed),\n"
        "2 on a usage error. While the desktop or headless program runs, only \"project\n"
        "list\", \"settings path\" and \"settings voice\" without options work; stop it to\n"
        "change the settings.\n");
}

}  // namespace orva::app
