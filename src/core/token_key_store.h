#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace orva::core {

class LogService;

}  // namespace orva::core

namespace QKeychain {
class Job;
}

namespace orva::core {

// Where the per-installation key that protects the bot tokens at rest lives.
class TokenKeyStore
{
public:
    virtual ~TokenKeyStore() = default;

    // Every key that may open a stored token, the one used for writing first.
    // Never makes a new key. Empty when no key exists (or none can be reached).
    virtual QCoro::Task<QList<QByteArray>> existingKeys() = 0;

    // The key to protect tokens with, made and stored on first use.
    // nullopt when no key can be kept anywhere; tokens must then not be written.
    virtual QCoro::Task<std::optional<QByteArray>> keyForWriting() = 0;
};

// The key kept in the operating system's credential store (QtKeychain),
// falling back to an owner-only key file in the application data folder where
// no credential store answers (e.g. a headless Linux session without a Secret
// Service). The fallback is logged once.
//
// ORVA_TESK_KEYCHAIN=off skips the credential store and goes straight to the
// key file; the tests run with it so that they never touch a real keyring.
class SystemTokenKeyStore final : public QObject, public TokenKeyStore
{
    Q_OBJECT

public:
    // A locked keyring can leave a request unanswered (behind a password
    // prompt), so every credential store call gets this long at most.
    static constexpr std::chrono::milliseconds kDefaultKeychainTimeout{5000};

    // keyFilePath: the fallback key file; log: where the fallback is reported.
    SystemTokenKeyStore(QString keyFilePath, LogService &log,
                        std::chrono::milliseconds keychainTimeout = kDefaultKeychainTimeout,
                        QObject *parent = nullptr);
    ~SystemTokenKeyStore() override;

    QCoro::Task<QList<QByteArray>> existingKeys() override;
    QCoro::Task<std::optional<QByteArray>> keyForWriting() override;

    QString keyFilePath() const { return _keyFilePath; }

private:
    QCoro::Task<std::optional<QByteArray>> _readKeychain();
    QCoro::Task<bool> _writeKeychain(QByteArray key);
    std::optional<QByteArray> _readKeyFile() const;
    bool _writeKeyFile(const QByteArray &key) const;
    void _noteFallback(const QString &why);
    void _giveUpOn(QKeychain::Job *job);
    bool _keychainEnabled() const;

    QString _keyFilePath;
    LogService &_log;
    std::chrono::milliseconds _keychainTimeout;
    std::optional<QByteArray> _writingKey;  // cached once known
    bool _keychainGaveUp = false;           // a call timed out: do not wait on it again
    bool _fallbackNoted = false;
};

}  // namespace orva::core
