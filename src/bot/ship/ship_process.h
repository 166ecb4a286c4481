#pragma once

#include "core/clock.h"
#include "core/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace orva::bot::ship {

// One call of git or gh: the program (found on PATH), its arguments as a list (never through a
// shell), the folder it runs in, what it reads on standard input, and its time limit.
struct ToolCall
{
    QString program;
    QStringList arguments;
    QString folder;
    QByteArray input;
    std::chrono::milliseconds timeLimit{30'000};
};

struct ToolOutput
{
    int exitCode = 0;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
    // Standard error, else standard output, as one text fit to be shown.
    QString message() const;
};

// Runs the call to its end. Nothing may ask on a terminal: GIT_TERMINAL_PROMPT=0 (and gh's and
// the credential manager's equivalents), standard input closed after `input`. A program that
// ends with a failure code is a ToolOutput all the same; an Error only when it is not installed
// (notFound), cannot start (launch), or outlives its limit on `clock` (timeout: its process
// group is ended).
QCoro::Task<core::Result<ToolOutput>> runTool(ToolCall call, std::shared_ptr<core::Clock> clock);

// The program's path on PATH; empty when it is not installed.
QString findTool(const QString &program);

// Arguments as a list, built outside the caller's co_await: g++ 12 cannot keep a braced list of
// strings alive across a coroutine's suspension.
template <typename... Words> QStringList toolArguments(const Words &...words)
{
    QStringList list;
    list.reserve(sizeof...(words));
    (list.append(QString(words)), ...);
    return list;
}

}  // namespace orva::bot::ship
