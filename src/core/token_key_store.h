#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace QKeychain {
class Job;
}

namespace orva::core {

class LogService;

// A key that protects bot tokens at rest, with its name. The empty name is the
// one key of older versions, which had no name.
struct TokenKey
{
    QString id;
    QByteArray bytes;
};

// Where the keys that protect the bot tokens at rest live.
//
// A key, once stored, is never replaced: a store that cannot find a key (a
// locked keyring answers every read with "not found") must not write a new
// one over it, or every token sealed with the old key is lost for good. So
// each key lives under a name of its own, the sealed tokens name their key,
// and loading asks for the keys by those names.
class TokenKeyStore
{
public:
    virtual ~TokenKeyStore() = default;

    // Every key that can be reached now under one of the names in ids (the
    // empty name included); several may answer to one name. Never makes a key.
    virtual QCoro::Task<QList<TokenKey>> findKeys(QStringList ids) = 0;

    // A new key, stored under a new name that no other key has. nullopt when
    // it can be kept nowhere; tokens must then not be written.
    virtual QCoro::Task<std::optional<TokenKey>> makeKey() = 0;
};

// Entries of the operating system's credential store.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // The entry's bytes; none when it is missing or cannot be read. A locked
    // keyring answers like a missing entry, so none proves nothing.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString entry) = 0;
    // True when the entry now holds the bytes.
    virtual QCoro::Task<bool> write(QString entry, QByteArray bytes) = 0;
};

// The desktop credential store through QtKeychain. A locked keyring can leave
// a request unanswered (behind a password prompt), so every call gets a time
// limit; after one call ran out this process stops asking.
class KeychainCredentialStore final : public QObject, public CredentialStore
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit KeychainCredentialStore(LogService &log, std::chrono::milliseconds timeout = kDefaultTimeout,
                                     QObject *parent = nullptr);
    ~KeychainCredentialStore() override;

    QCoro::Task<std::optional<QByteArray>> read(QString entry) override;
    QCoro::Task<bool> write(QString entry, QByteArray bytes) override;

private:
    void _giveUpOn(QKeychain::Job *job);

    LogService &_log;
    std::chrono::milliseconds _timeout;
    bool _gaveUp = false;
};

// The keys kept in the credential store, each under the entry
// "bot-token-key-{id}", falling back to owner-only key files
// "token-{id}.key" in the application data folder where no credential store
// takes them (e.g. a headless Linux session without a Secret Service, or a
// locked keyring). The unnamed key of older versions is read from the entry
// "bot-token-key" and the file "token.key", and never written. The fallback
// is logged once.
class SystemTokenKeyStore final : public QObject, public TokenKeyStore
{
    Q_OBJECT

public:
    // keyFolder: where key files go; credentials: the credential store, or
    // null to use key files only; log: where the fallback is reported.
    SystemTokenKeyStore(QString keyFolder, std::unique_ptr<CredentialStore> credentials, LogService &log,
                        QObject *parent = nullptr);
    ~SystemTokenKeyStore() override;

    // The desktop credential store, or null when ORVA_TESK_KEYCHAIN=off asks
    // for key files only (every test runs with it, so none touches a real keyring).
    static std::unique_ptr<CredentialStore> systemCredentials(LogService &log);

    QCoro::Task<QList<TokenKey>> findKeys(QStringList ids) override;
    QCoro::Task<std::optional<TokenKey>> makeKey() override;

    static QString entryName(const QString &id);
    QString keyFilePath(const QString &id) const;

private:
    std::optional<QByteArray> _readKeyFile(const QString &id) const;
    bool _writeNewKeyFile(const QString &id, const QByteArray &key, QString *error) const;
    void _noteFallback(const QString &why);

    QString _keyFolder;
    std::unique_ptr<CredentialStore> _credentials;
    LogService &_log;
    bool _fallbackNoted = false;
};

}  // namespace orva::core
