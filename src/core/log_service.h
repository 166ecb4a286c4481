#pragma once

#include "core/clock.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace orva::core {

enum class LogLevel { debug, info, warn, error };

// "DEBUG", "INFO", "WARN" or "ERROR".
QString logLevelName(LogLevel level);

// The application's diagnostic log: one UTF-8 file below the home folder,
// appended entry by entry and rotated by size.
//
// Every write opens the file, appends, flushes and closes it again, so the
// process may end at any moment without losing an entry. Writes are
// synchronous: the program runs on one thread and the log is low-volume, so
// an entry is complete when the call returns.
class LogService final
{
public:
    // Rotation happens once the file has reached this size.
    static constexpr std::int64_t kRotateBytes = 1024 * 1024;
    // Older copies kept beside the current file (".1" newest … ".4" oldest).
    static constexpr int kKeptCopies = 4;

    // The process-wide log under orva::core::homeDir(), created on first use.
    static LogService &instance();

    // A log under the given home folder (the file goes to
    // <home>/.orva-tesk/logs/orva-tesk.log). The clock's wall time gives the
    // entries' timestamps.
    explicit LogService(QString homeFolder, std::shared_ptr<Clock> clock = Clock::system());

    LogService(const LogService &) = delete;
    LogService &operator=(const LogService &) = delete;

    // Prepares the folder and the file and writes the session banner; does
    // nothing when already initialised. When the folder cannot be created,
    // logging stays off for the rest of the process and one line on standard
    // error says why.
    void init();

    // Writes one entry (one line per "\n"-separated piece); initialises first if needed.
    void log(LogLevel level, const QString &tag, const QString &text);
    void debug(const QString &tag, const QString &text) { log(LogLevel::debug, tag, text); }
    void info(const QString &tag, const QString &text) { log(LogLevel::info, tag, text); }
    void warn(const QString &tag, const QString &text) { log(LogLevel::warn, tag, text); }
    void error(const QString &tag, const QString &text) { log(LogLevel::error, tag, text); }

    // Two error entries with tag "Bot": "Exception: {error}", then "Stack trace:\n{stackTrace}".
    void exception(const QString &error, const QString &stackTrace);

    bool isInitialized() const { return _initialized; }
    // True once initialised with a usable folder; false before init and when logging is off.
    bool isEnabled() const { return _logFileOpen; }
    // Full path of the current log file; empty before init.
    QString logPath() const { return _logPath; }
    QString logDir() const { return _logDir; }

    // The entry's timestamp: local time, ISO 8601 without zone, milliseconds,
    // plus microseconds only when they are not zero (23 or 26 characters).
    static QString formatTimestamp(std::chrono::system_clock::time_point time);
    // The lines of one entry, each ended by "\n".
    static QString formatEntry(std::chrono::system_clock::time_point time, LogLevel level, const QString &tag,
                               const QString &text);

private:
    LogService();  // instance(): the home folder is worked out at init

    void _writeEntry(LogLevel level, const QString &tag, const QString &text);
    void _writeRaw(const QString &text);
    void _rotateIfNeeded();

    std::optional<QString> _home;
    std::shared_ptr<Clock> _clock = Clock::system();
    QString _logDir;
    QString _logPath;
    bool _logFileOpen = false;  // the "file handle": writes are dropped while false
    bool _initialized = false;
};

}  // namespace orva::core
