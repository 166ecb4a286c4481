#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace orva::app {

// The operating system's requests to end the program, delivered on the event loop as one Qt
// signal: SIGINT and SIGTERM on Unix; Ctrl+C, Ctrl+Break and the console's close, log-off and
// shut-down events on Windows. Handlers run outside the event loop, so they only pass the
// request on; the program's own stop then runs as for "Quit". One instance per process.
class StopSignals final : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Starts listening; false (with the reason) when the platform refused.
    bool install(QString *error = nullptr);

Q_SIGNALS:
    // Emitted once per request; a second request while the first is handled comes again.
    void stopRequested();

private:
    void _uninstall();

    bool _installed = false;
};

class OrvaTeskAppState;

// The first stop request runs the controller's Quit (every bot stopped, every CLI run ended,
// exit status 0), after onFirstRequest; later requests while it runs change nothing.
void quitOnStopRequest(StopSignals &stopSignals, OrvaTeskAppState &controller,
                       std::function<void()> onFirstRequest = {});

}  // namespace orva::app
