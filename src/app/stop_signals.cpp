#include "app/stop_signals.h"

#include "app/app_state.h"
#include "core/detached_task.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace orva::app {

namespace {

StopSignals *theInstance = nullptr;

#if defined(Q_OS_UNIX)
// A signal handler may do almost nothing: it writes a byte that the event loop then reads.
int signalPipe[2] = {-1, -1};
QSocketNotifier *notifier = nullptr;

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

bool makePipe()
{
#if defined(Q_OS_LINUX)
    return ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
}
#elif defined(Q_OS_WIN)
// Runs on a thread of its own: the request is queued to the event thread.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (theInstance) {
            QMetaObject::invokeMethod(theInstance, &StopSignals::stopRequested, Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
#endif

}  // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
}

StopSignals::~StopSignals()
{
    _uninstall();
}

bool StopSignals::install(QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (_installed)
        return true;
    if (theInstance)
        return fail(QStringLiteral("stop signals are already handled"));
#if defined(Q_OS_UNIX)
    if (!makePipe())
        return fail(QStringLiteral("cannot make the signal pipe"));
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        Q_EMIT stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#elif defined(Q_OS_WIN)
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        return fail(QStringLiteral("cannot install the console control handler"));
#endif
    theInstance = this;
    _installed = true;
    return true;
}

void StopSignals::_uninstall()
{
    if (!_installed)
        return;
    _installed = false;
    theInstance = nullptr;
#if defined(Q_OS_UNIX)
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    delete notifier;
    notifier = nullptr;
    for (int &fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
#elif defined(Q_OS_WIN)
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
}

void quitOnStopRequest(StopSignals &stopSignals, OrvaTeskAppState &controller, std::function<void()> onFirstRequest)
{
    auto quitting = std::make_shared<bool>(false);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &controller,
                     [&controller, quitting, onFirstRequest = std::move(onFirstRequest)] {
                         if (*quitting)
                             return;
                         *quitting = true;
                         if (onFirstRequest)
                             onFirstRequest();
                         orva::core::startDetached(controller.quit(), &controller);
                     });
}

}  // namespace orva::app
