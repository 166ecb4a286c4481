#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace orva::app {

// How a second start reaches the instance that holds the settings folder's lock
// (core::InstanceLock): a local socket named after the folder, private to the user. The second
// start sends one request line and reads one answer line.
class InstanceServer final : public QObject
{
    Q_OBJECT

public:
    enum class Kind { desktop, headless };

    // Answer lines.
    static inline const QByteArray kShown = QByteArrayLiteral("shown");
    static inline const QByteArray kHeadless = QByteArrayLiteral("headless");

    InstanceServer(QString settingsFolder, Kind kind, QObject *parent = nullptr);
    ~InstanceServer() override;

    // Only the lock holder listens, so a socket left by an earlier, crashed holder is removed.
    bool listen(QString *error = nullptr);

    // The socket's name for a settings folder.
    static QString serverName(const QString &settingsFolder);

Q_SIGNALS:
    // A second desktop start asked for the window (desktop kind only).
    void showRequested();

private:
    void _onConnection();

    QString _settingsFolder;
    Kind _kind;
    QLocalServer *_server;
};

// The second start's side: asks the running instance to show its window. The answer line
// (InstanceServer::kShown or kHeadless), or empty when nothing answered within the limit.
QCoro::Task<QByteArray> askRunningInstanceToShow(QString settingsFolder,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orva::app
