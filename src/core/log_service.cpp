#include "core/log_service.h"

#include "core/home_dir.h"
#include "core/private_files.h"
#include "core/shown_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace orva::core {

namespace {

constexpr int kLevelWidth = 5;
constexpr int kTagWidth = 12;
// Width of the level, the tag and their separators, so that continuation
// lines start under the first line's text.
constexpr int kContinuationIndent = 20;

QString platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}

void printLine(std::FILE *stream, const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("DEBUG");
    case LogLevel::info:
        return QStringLiteral("INFO");
    case LogLevel::warn:
        return QStringLiteral("WARN");
    case LogLevel::error:
        return QStringLiteral("ERROR");
    }
    return {};
}

LogService &LogService::instance()
{
    static LogService service;
    return service;
}

LogService::LogService() = default;

LogService::LogService(QString homeFolder, std::shared_ptr<Clock> clock)
    : _home(std::move(homeFolder))
    , _clock(Clock::orSystem(std::move(clock)))
{
}

QString LogService::formatTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Floor division, so instants before 1970 still split into a millisecond and 0..999 µs.
    qint64 millis = micros / 1000;
    qint64 restMicros = micros % 1000;
    if (restMicros < 0) {
        restMicros += 1000;
        --millis;
    }
    QString text =
        QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (restMicros != 0)
        text += QStringLiteral("%1").arg(restMicros, 3, 10, QLatin1Char('0'));
    return text;
}

QString LogService::formatEntry(std::chrono::system_clock::time_point time, LogLevel level, const QString &tag,
                                const QString &text)
{
    const QString stamp = QLatin1Char('[') + formatTimestamp(time) + QLatin1Char(']');
    // Entries quote the CLI's output; someone reading the log in a terminal must not have its
    // escape sequences run.
    const QStringList pieces = terminalSafe(text).split(QLatin1Char('\n'));
    QString entry;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i == 0) {
            entry += stamp + QLatin1Char(' ') + logLevelName(level).leftJustified(kLevelWidth) + QLatin1Char(' ')
                + tag.leftJustified(kTagWidth) + QLatin1Char(' ');
        } else {
            entry += stamp + QString(kContinuationIndent, QLatin1Char(' '));
        }
        entry += pieces[i] + QLatin1Char('\n');
    }
    return entry;
}

void LogService::init()
{
    if (_initialized)
        return;
    // Set before any write: the entries below, and anyone calling back in,
    // must find the service initialised rather than start a second banner.
    _initialized = true;

    const QString home = _home ? *_home : homeDir();
    _logDir = home.isEmpty() ? QStringLiteral(".orva-tesk/logs") : home + QStringLiteral("/.orva-tesk/logs");
    _logPath = _logDir + QStringLiteral("/orva-tesk.log");

    // Start-up waits for this: a folder that cannot be made must not stop the
    // program, so logging stays off and the reason goes to standard error once.
    std::error_code ec;
    const std::filesystem::path dir(QFile::encodeName(_logDir).toStdString());
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        const QString reason = ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("not a folder");
        printLine(
            stderr,
            QStringLiteral("LogService error: cannot create log folder %1 (%2); logging is off").arg(_logDir, reason));
        return;
    }

    // The entries hold prompts and CLI errors: the folder and every file in it
    // are the user's alone, also when an older version left them wider open.
    restrictToOwner(_logDir, kOwnerOnlyFolder);
    restrictToOwner(_logPath, kOwnerOnlyFile);
    for (int n = 1; n <= kKeptCopies; ++n)
        restrictToOwner(_logPath + QLatin1Char('.') + QString::number(n), kOwnerOnlyFile);

    _logFileOpen = true;
    _rotateIfNeeded();
    _writeRaw(QLatin1Char('\n') + QString(60, QLatin1Char('=')) + QLatin1Char('\n'));
    info(QStringLiteral("App"), QStringLiteral("Orva Tesk started"));
    info(QStringLiteral("App"), QStringLiteral("Platform: ") + platformName());
    info(QStringLiteral("App"), QStringLiteral("Log file: ") + _logPath);
}

void LogService::log(LogLevel level, const QString &tag, const QString &text)
{
    if (!_initialized)
        init();
    _writeEntry(level, tag, text);
    _rotateIfNeeded();
}

void LogService::exception(const QString &error, const QString &stackTrace)
{
    log(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Exception: ") + error);
    log(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Stack trace:\n") + stackTrace);
}

void LogService::_writeEntry(LogLevel level, const QString &tag, const QString &text)
{
    // Time is taken once, so every line of the entry carries the same stamp.
    const auto now = _clock->wallNow();
    // One append for all lines: another writer of the same file cannot split the entry.
    _writeRaw(formatEntry(now, level, tag, text));
}

void LogService::_writeRaw(const QString &text)
{
    if (!_logFileOpen)
        return;
    // Opened, appended, flushed and closed for every write, so nothing waits
    // in a buffer when the process ends.
    QFile file(_logPath);
    const QByteArray bytes = text.toUtf8();
    // A new file is owner-only from its first byte.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnlyFile) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        printLine(stdout, QStringLiteral("LogService error: ") + file.errorString());
    }
}

void LogService::_rotateIfNeeded()
{
    if (!_logFileOpen)
        return;
    const QFileInfo current(_logPath);
    if (!current.exists() || current.size() < kRotateBytes)
        return;

    auto fail = [](const QFile &file) {
        printLine(stdout, QStringLiteral("Log rotation error: ") + file.errorString());
    };
    const auto copyPath = [this](int n) { return _logPath + QLatin1Char('.') + QString::number(n); };
    for (int n = kKeptCopies; n >= 1; --n) {
        QFile copy(copyPath(n));
        if (!copy.exists())
            continue;
        if (n == kKeptCopies) {
            if (!copy.remove())
                return fail(copy);
        } else if (!copy.rename(copyPath(n + 1))) {
            return fail(copy);
        }
    }
    QFile file(_logPath);
    if (!file.rename(copyPath(1)))
        return fail(file);
    // The new file is created by this first write; it is far below the limit.
    _writeEntry(LogLevel::info, QStringLiteral("App"), QStringLiteral("Log rotated"));
}

}  // namespace orva::core
