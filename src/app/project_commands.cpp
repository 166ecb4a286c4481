#include "app/project_commands.h"

#include "app/settings_lock.h"
#include "bot/transcription_client.h"
#include "core/settings_manager.h"
#include "telegram/telegram_validator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include <QCoroTask>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace orva::app {

using orva::core::ProjectConfig;
using orva::core::SettingsManager;
using orva::core::VoiceTranscription;
using orva::telegram::BotIdentity;
using TelegramValidationResult = orva::core::Result<BotIdentity>;
using orva::telegram::TelegramValidator;
using Kind = ProjectCommand::Kind;

namespace {

void writeLine(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Echo of the terminal the token is typed into: off while it is read, restored after it, also
// by a signal that ends the read.
#ifdef Q_OS_WIN
HANDLE consoleInput = INVALID_HANDLE_VALUE;
DWORD savedConsoleMode = 0;
volatile std::sig_atomic_t echoOff = 0;

bool inputIsTerminal()
{
    return ::_isatty(::_fileno(stdin)) != 0;
}

bool hideEcho()
{
    consoleInput = ::GetStdHandle(STD_INPUT_HANDLE);
    if (consoleInput == INVALID_HANDLE_VALUE || !::GetConsoleMode(consoleInput, &savedConsoleMode))
        return false;
    echoOff = ::SetConsoleMode(consoleInput, savedConsoleMode & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
    return echoOff;
}

void restoreEcho()
{
    ::SetConsoleMode(consoleInput, savedConsoleMode);
}

const int kEndingSignals[] = {SIGINT, SIGTERM};
#else
struct termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

bool inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool hideEcho()
{
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return false;
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    return echoOff;
}

void restoreEcho()
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

void restoreEchoAndExit(int signalNumber)
{
    if (echoOff)
        restoreEcho();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

QString describeBot(const BotIdentity &result)
{
    if (result.username && !result.username->isEmpty())
        return QLatin1Char('@') + *result.username;
    if (result.firstName && !result.firstName->isEmpty())
        return QStringLiteral("\"%1\" (no username)").arg(*result.firstName);
    return QStringLiteral("a bot without a username");
}

// Runs one command; every refusal is returned as its exit status after a line on err.
class CommandRun
{
public:
    CommandRun(const ProjectCommand &command, const CommandContext &context) : _command(command), _context(context) { }

    QCoro::Task<int> run()
    {
        if (_command.kind == Kind::settingsPath) {
            _context.out(SettingsManager::settingsFilePath());
            co_return kCommandOk;
        }
        if (!_command.onlyReads()) {
            auto lock = _context.takeLock();
            if (!lock)
                co_return refuse(lock.error().message);
            _lock = std::move(lock).value();
        }

        // Checks that need no network come before the token is asked for. A command that only
        // reads holds no lock, so it must not write what a running instance owns. A file that
        // cannot be used reads as no projects; a save keeps it aside before writing.
        static_cast<void>(co_await _settings.load(_command.onlyReads() ? SettingsManager::LoadMode::readOnly
                                                                       : SettingsManager::LoadMode::repair));
        switch (_command.kind) {
        case Kind::projectList:
            co_return co_await list();
        case Kind::projectAdd:
            co_return co_await add();
        case Kind::projectRemove:
            co_return co_await remove();
        case Kind::projectSet:
            co_return co_await set();
        case Kind::settingsVoice:
            co_return co_await voice();
        case Kind::settingsPath:
            break;
        }
        co_return kCommandOk;
    }

private:
    int refuse(const QString &reason)
    {
        _context.err(QStringLiteral("orva-tesk: ") + reason);
        return kCommandRefused;
    }

    const ProjectConfig *find(const QString &name) const
    {
        for (const ProjectConfig &project : _settings.settings().projects()) {
            if (project.name() == name)
                return &project;
        }
        return nullptr;
    }

    // The folder as an absolute, cleaned path; nullopt (with the refusal printed) when there is none.
    std::optional<QString> checkedFolder(const QString &path)
    {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isDir()) {
            refuse(QStringLiteral("no folder at %1").arg(path));
            return std::nullopt;
        }
        return QDir::cleanPath(info.absoluteFilePath());
    }

    // A number of dollars, 0 or more (0: no budget).
    std::optional<double> checkedBudget(const QString &text)
    {
        bool ok = false;
        const double usd = text.trimmed().toDouble(&ok);
        if (ok && usd >= 0 && std::isfinite(usd))
            return usd;
        refuse(QStringLiteral("the daily budget must be a number of dollars, 0 or more"));
        return std::nullopt;
    }

    bool checkUserId(const QString &userId)
    {
        if (TelegramValidator::isValidUserId(userId))
            return true;
        refuse(QStringLiteral("User ID should contain only numbers"));
        return false;
    }

    // Reads the token and checks it: its shape and getMe, and that no other project uses it.
    QCoro::Task<std::optional<QString>> checkedToken(QString ownName)
    {
        // A blocking read is fine here: the command has nothing else in flight yet, and the
        // token is asked for only after every check that needs no network has passed.
        const std::optional<QString> read = _context.readToken();
        const QString token = read.value_or(QString()).trimmed();
        for (const ProjectConfig &project : _settings.settings().projects()) {
            if (project.name() != ownName && !token.isEmpty() && project.telegramBotToken() == token) {
                refuse(QStringLiteral("this bot token is already used by project \"%1\"").arg(project.name()));
                co_return std::nullopt;
            }
        }
        const TelegramValidationResult result = co_await _validator.validateToken(token);
        if (!result) {
            refuse(QStringLiteral("the bot token was refused: %1").arg(result.error().message));
            co_return std::nullopt;
        }
        _bot = describeBot(result.value());
        co_return token;
    }

    int saved(bool ok, const QString &success)
    {
        if (!ok) {
            return refuse(QStringLiteral("the settings could not be saved to %1 (the log file says why)")
                              .arg(_settings.settingsPath()));
        }
        _context.out(success);
        return kCommandOk;
    }

    QCoro::Task<int> add()
    {
        const QString name = _command.name.trimmed();
        if (name.isEmpty())
            co_return refuse(QStringLiteral("Project name is required"));
        if (find(name))
            co_return refuse(QStringLiteral("a project named \"%1\" already exists").arg(name));
        const std::optional<QString> folder = checkedFolder(_command.path.value_or(QString()));
        if (!folder)
            co_return kCommandRefused;
        const QString userId = _command.userId.value_or(QString());
        if (!checkUserId(userId))
            co_return kCommandRefused;
        const std::optional<QString> token = co_await checkedToken(name);
        if (!token)
            co_return kCommandRefused;
        double budget = 0;
        if (_command.dailyBudget) {
            const std::optional<double> checked = checkedBudget(*_command.dailyBudget);
            if (!checked)
                co_return kCommandRefused;
            budget = *checked;
        }
        const bool ok =
            (co_await _settings.addProject(ProjectConfig(name, *folder, *token, userId).withDailyBudget(budget))).ok();
        co_return saved(
            ok,
            QStringLiteral("Project \"%1\" added: bot %2, folder %3, user ID %4.").arg(name, _bot, *folder, userId));
    }

    QCoro::Task<int> remove()
    {
        if (!find(_command.name))
            co_return refuse(QStringLiteral("no project named \"%1\"").arg(_command.name));
        const bool ok = (co_await _settings.removeProject(_command.name)).ok();
        co_return saved(ok, QStringLiteral("Project \"%1\" removed.").arg(_command.name));
    }

    QCoro::Task<int> set()
    {
        const ProjectConfig *found = find(_command.name);
        if (!found)
            co_return refuse(QStringLiteral("no project named \"%1\"").arg(_command.name));
        const ProjectConfig old = *found;
        QString path = old.path();
        QString userId = old.telegramUserId();
        QString token = old.telegramBotToken();
        QStringList changed;
        if (_command.path) {
            const std::optional<QString> folder = checkedFolder(*_command.path);
            if (!folder)
                co_return kCommandRefused;
            path = *folder;
            changed << QStringLiteral("folder %1").arg(path);
        }
        if (_command.userId) {
            if (!checkUserId(*_command.userId))
                co_return kCommandRefused;
            userId = *_command.userId;
            changed << QStringLiteral("user ID %1").arg(userId);
        }
        double budget = old.dailyBudget();
        if (_command.dailyBudget) {
            const std::optional<double> checked = checkedBudget(*_command.dailyBudget);
            if (!checked)
                co_return kCommandRefused;
            budget = *checked;
            changed << QStringLiteral("daily budget $%1").arg(QString::number(budget, 'f', 2));
        }
        if (_command.tokenFromStdin) {
            const std::optional<QString> checked = co_await checkedToken(old.name());
            if (!checked)
                co_return kCommandRefused;
            token = *checked;
            changed << QStringLiteral("bot %1").arg(_bot);
        }
        const bool ok =
            (co_await _settings.updateProject(
                 old.name(),
                 ProjectConfig(old.name(), path, token, userId).withModel(old.model()).withDailyBudget(budget)))
                .ok();
        co_return saved(ok, QStringLiteral("Project \"%1\" updated: %2.").arg(old.name(), changed.join(u", ")));
    }

    // The setting in one line; the key only as whether there is one.
    static QString describeVoice(const VoiceTranscription &voice)
    {
        if (!voice.enabled())
            return QStringLiteral("Voice transcription is off.");
        return QStringLiteral("Voice transcription: endpoint %1, model %2, language %3, %4.")
            .arg(orva::bot::transcriptionUrl(voice.baseUrl).toString(QUrl::RemoveUserInfo), voice.modelOrDefault(),
                 voice.language.trimmed().isEmpty() ? QStringLiteral("detected") : voice.language.trimmed(),
                 voice.apiKey.isEmpty() ? QStringLiteral("no API key") : QStringLiteral("API key set"));
    }

    QCoro::Task<int> voice()
    {
        VoiceTranscription voice = _settings.settings().voiceTranscription();
        if (!_command.changesVoice()) {
            _context.out(describeVoice(voice));
            co_return kCommandOk;
        }
        if (_command.voiceUrl) {
            const QString url = _command.voiceUrl->trimmed();
            const QUrl endpoint = orva::bot::transcriptionUrl(url);
            if (!url.isEmpty() && (!endpoint.isValid() || endpoint.isEmpty()))
                co_return refuse(QStringLiteral("%1 is not an http or https address").arg(url));
            voice.baseUrl = url;
        }
        if (_command.voiceModel)
            voice.model = _command.voiceModel->trimmed();
        if (_command.voiceLanguage)
            voice.language = _command.voiceLanguage->trimmed();
        if (_command.keyFromStdin) {
            const std::optional<QString> key = _context.readKey();
            if (!key)
                co_return refuse(QStringLiteral("no API key could be read from standard input"));
            voice.apiKey = key->trimmed();
        }
        const bool ok = (co_await _settings.updateVoiceTranscription(voice)).ok();
        co_return saved(ok, describeVoice(voice));
    }

    QCoro::Task<int> list()
    {
        const QList<ProjectConfig> projects = _settings.settings().projects();
        if (projects.isEmpty()) {
            _context.out(QStringLiteral("No project is configured."));
            co_return kCommandOk;
        }
        // Every bot is asked at once; the answers are printed in the list's order. The token
        // itself is never shown, only the bot it belongs to.
        std::vector<QCoro::Task<TelegramValidationResult>> checks;
        for (const ProjectConfig &project : projects)
            checks.push_back(_validator.validateToken(project.telegramBotToken()));
        for (qsizetype i = 0; i < projects.size(); ++i) {
            const ProjectConfig &project = projects[i];
            const TelegramValidationResult result = co_await std::move(checks[size_t(i)]);
            QString bot;
            if (project.telegramBotToken().isEmpty())
                bot = QStringLiteral("no token");
            else if (result)
                bot = describeBot(result.value());
            else
                bot = QStringLiteral("unknown (%1)").arg(result.error().message);
            _context.out(project.name());
            _context.out(QStringLiteral("  folder:  ") + project.path());
            _context.out(QStringLiteral("  user ID: ") + project.telegramUserId());
            _context.out(QStringLiteral("  bot:     ") + bot);
        }
        co_return kCommandOk;
    }

    const ProjectCommand &_command;
    const CommandContext &_context;
    SettingsManager _settings;
    TelegramValidator _validator;
    std::unique_ptr<HeldSettingsLock> _lock;
    QString _bot;  // the bot of the last accepted token, as shown to the user
};

}  // namespace

namespace {

// One line of standard input; at a terminal `prompt` goes to standard error and echo is off.
std::optional<QString> readHiddenLine(const char *prompt)
{
    const bool terminal = inputIsTerminal();
    if (terminal) {
        for (const int signalNumber : kEndingSignals)
            std::signal(signalNumber, restoreEchoAndExit);
        if (hideEcho()) {
            std::fputs(prompt, stderr);
            std::fflush(stderr);
        }
    }
    std::string line;
    bool any = false;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        // A token is a few dozen characters; a longer line is cut rather than kept whole.
        if (line.size() < 4096)
            line.push_back(char(c));
    }
    if (echoOff) {
        restoreEcho();
        echoOff = 0;
    }
    if (terminal) {
        for (const int signalNumber : kEndingSignals)
            std::signal(signalNumber, SIG_DFL);
    }
    if (!any)
        return std::nullopt;
    return QString::fromUtf8(line);
}

}  // namespace

std::optional<QString> readTokenFromStandardInput()
{
    return readHiddenLine("Bot token (input is hidden): ");
}

std::optional<QString> readKeyFromStandardInput()
{
    return readHiddenLine("API key (input is hidden): ");
}

CommandContext processCommandContext()
{
    CommandContext context;
    context.readToken = readTokenFromStandardInput;
    context.readKey = readKeyFromStandardInput;
    context.takeLock = takeSettingsLock;
    context.out = [](const QString &line) { writeLine(stdout, line); };
    context.err = [](const QString &line) { writeLine(stderr, line); };
    return context;
}

int runProjectCommand(const ProjectCommand &command, const CommandContext &context)
{
    CommandRun run(command, context);
    int status = kCommandRefused;
    // Started from the running loop, so an answer that needs no waiting still reaches exec().
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
        QCoro::connect(run.run(), QCoreApplication::instance(), [&status](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    });
    QCoreApplication::exec();
    return status;
}

}  // namespace orva::app
