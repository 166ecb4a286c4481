#include "bot/ship/ship_process.h"

#include "bot/ship/ship_texts.h"
#include "claude/process_group.h"

#include <QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace orva::bot::ship {

using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

namespace {

// Tells the waiting call that its process ended, failed to start or ran out of time.
class ToolWaitSignal final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void done();
};

constexpr std::chrono::milliseconds kToolKillGrace{2'000};

// The call resumes inside the process's (and the wait signal's) own signal delivery: both may be
// deleted only once that delivery is over.
struct ToolLaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

}  // namespace

QString ToolOutput::message() const
{
    const QByteArray &text = err.trimmed().isEmpty() ? out : err;
    return withoutCredentials(QString::fromUtf8(text).trimmed());
}

QString findTool(const QString &program)
{
    return QStandardPaths::findExecutable(program);
}

QCoro::Task<Result<ToolOutput>> runTool(ToolCall call, std::shared_ptr<core::Clock> clock)
{
    const QString path = findTool(call.program);
    if (path.isEmpty())
        co_return Error{ErrorKind::notFound, QStringLiteral("%1 is not installed on the computer").arg(call.program)};
    const std::unique_ptr<QProcess, ToolLaterDeleter> process(new QProcess);
    process->setProgram(path);
    process->setArguments(call.arguments);
    process->setWorkingDirectory(call.folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GCM_INTERACTIVE"), QStringLiteral("never"));
    environment.insert(QStringLiteral("GH_PROMPT_DISABLED"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    // The messages the chat is shown and the room reads are git's own English ones.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("GIT_EDITOR"), QStringLiteral("false"));
    process->setProcessEnvironment(environment);
    orva::claude::startInOwnGroup(*process);

    const std::unique_ptr<ToolWaitSignal, ToolLaterDeleter> signal(new ToolWaitSignal);
    // Shared with the handlers, which may outlive this call until their objects are deleted.
    struct Flags
    {
        bool finished = false;
        bool failedToStart = false;
        bool timedOut = false;
    };
    const auto flags = std::make_shared<Flags>();
    ToolWaitSignal *const waiting = signal.get();
    QObject::connect(process.get(), &QProcess::finished, waiting, [flags, waiting] {
        flags->finished = true;
        Q_EMIT waiting->done();
    });
    QObject::connect(process.get(), &QProcess::errorOccurred, waiting, [flags, waiting](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            flags->failedToStart = true;
            Q_EMIT waiting->done();
        }
    });
    const std::unique_ptr<core::Clock::Timer> limit =
        core::Clock::orSystem(clock)->start(call.timeLimit, false, [flags, waiting] {
            flags->timedOut = true;
            Q_EMIT waiting->done();
        });
    process->start();
    if (!call.input.isEmpty())
        process->write(call.input);
    process->closeWriteChannel();
    while (!flags->finished && !flags->failedToStart && !flags->timedOut)
        co_await qCoro(waiting, &ToolWaitSignal::done);
    // Nothing of the process reaches the handlers any more.
    QObject::disconnect(process.get(), nullptr, waiting, nullptr);
    if (flags->failedToStart)
        co_return Error{ErrorKind::launch,
                        QStringLiteral("%1 could not be started: %2").arg(call.program, process->errorString())};
    if (flags->timedOut && !flags->finished) {
        orva::claude::terminateGroup(*process, kToolKillGrace);
        co_return Error{
            ErrorKind::timeout,
            QStringLiteral("%1 did not finish within %2 s").arg(call.program).arg(call.timeLimit.count() / 1000)};
    }
    ToolOutput output;
    output.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    output.out = process->readAllStandardOutput();
    output.err = process->readAllStandardError();
    co_return output;
}

}  // namespace orva::bot::ship

#include "ship_process.moc"
