#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace orva::app {

// How a second start reaches the instance that holds the settings folder's lock
// (core::InstanceLock): a local socket in a folder only the user can enter, whose server answers
// only processes of the same user. The second start sends one request line and reads one answer
// line.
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

    // Only the lock holder listens, so a socket of this user's left by an earlier, crashed holder
    // is removed. One that belongs to another user is neither removed nor answered: listening
    // fails and *error says whose it is.
    bool listen(QString *error = nullptr);

    // The socket for a settings folder: "orva-tesk-<hash>.sock" in $XDG_RUNTIME_DIR when that is
    // a folder of this user's that nobody else may enter, else "orva-tesk.sock" in the settings
    // folder (which is made private). On Windows a pipe name, private to the user by its rights.
    static QString socketPath(const QString &settingsFolder);

Q_SIGNALS:
    // A second desktop start asked for the window (desktop kind only).
    void showRequested();

private:
    void _onConnection();

    QString _settingsFolder;
    Kind _kind;
    QLocalServer *_server;
};

// What a second start heard from the channel.
enum class InstanceAnswer {
    shown,  // a desktop instance showed its window
    headless,  // a headless instance answered; it has no window
    silent,  // nothing answered within the limit
    foreign,  // the socket belongs to another user: nothing was sent to it
};

// The second start's side: asks the running instance to show its window.
QCoro::Task<InstanceAnswer> askRunningInstanceToShow(QString settingsFolder,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orva::app
