#include "core/token_key_store.h"

#include "core/log_service.h"
#include "core/private_files.h"
#include "core/token_cipher.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace orva::core {

namespace {

const QString kKeychainService = QStringLiteral("orva-tesk");
const QString kKeychainKey = QStringLiteral("bot-token-key");
const QString kLogTag = QStringLiteral("App");

bool validKey(const QByteArray &key)
{
    return key.size() == tokenKeySize();
}

bool keychainSwitchedOff()
{
    return qEnvironmentVariable("ORVA_TESK_KEYCHAIN").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- the desktop credential store ---------------------------------------------------------

KeychainCredentialStore::KeychainCredentialStore(LogService &log, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , _log(log)
    , _timeout(timeout)
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

QCoro::Task<std::optional<QByteArray>> KeychainCredentialStore::read(QString entry)
{
    if (_gaveUp)
        co_return std::nullopt;
    QPointer<KeychainCredentialStore> self(this);
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService, this);
    job->setAutoDelete(false);
    job->setKey(entry);
    // Listen before starting: the job may finish at once.
    auto finished = qCoro(job, &QKeychain::Job::finished, _timeout);
    job->start();
    const auto done = co_await std::move(finished);
    if (!self)
        co_return std::nullopt;
    if (!done) {
        _giveUpOn(job);
        co_return std::nullopt;
    }
    job->deleteLater();
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->binaryData();
}

QCoro::Task<bool> KeychainCredentialStore::write(QString entry, QByteArray bytes)
{
    if (_gaveUp)
        co_return false;
    QPointer<KeychainCredentialStore> self(this);
    auto *job = new QKeychain::WritePasswordJob(kKeychainService, this);
    job->setAutoDelete(false);
    job->setKey(entry);
    job->setBinaryData(bytes);
    auto finished = qCoro(job, &QKeychain::Job::finished, _timeout);
    job->start();
    const auto done = co_await std::move(finished);
    if (!self)
        co_return false;
    if (!done) {
        _giveUpOn(job);
        co_return false;
    }
    job->deleteLater();
    co_return job->error() == QKeychain::NoError;
}

void KeychainCredentialStore::_giveUpOn(QKeychain::Job *job)
{
    // Most likely a keyring waiting behind a password prompt. The job is left
    // to end on its own and this process stops asking the store.
    connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    _gaveUp = true;
    _log.warn(kLogTag, QStringLiteral("The credential store did not answer in time"));
}

// ---- the token keys -----------------------------------------------------------------------

SystemTokenKeyStore::SystemTokenKeyStore(QString keyFolder, std::unique_ptr<CredentialStore> credentials,
                                         LogService &log, QObject *parent)
    : QObject(parent)
    , _keyFolder(std::move(keyFolder))
    , _credentials(std::move(credentials))
    , _log(log)
{
}

SystemTokenKeyStore::~SystemTokenKeyStore() = default;

std::unique_ptr<CredentialStore> SystemTokenKeyStore::systemCredentials(LogService &log)
{
    if (keychainSwitchedOff())
        return nullptr;
    return std::make_unique<KeychainCredentialStore>(log);
}

QString SystemTokenKeyStore::entryName(const QString &id)
{
    return id.isEmpty() ? kKeychainKey : kKeychainKey + QLatin1Char('-') + id;
}

QString SystemTokenKeyStore::keyFilePath(const QString &id) const
{
    const QString name = id.isEmpty() ? QStringLiteral("token.key") : QStringLiteral("token-%1.key").arg(id);
    return _keyFolder + QLatin1Char('/') + name;
}

QCoro::Task<QList<TokenKey>> SystemTokenKeyStore::findKeys(QStringList ids)
{
    QPointer<SystemTokenKeyStore> self(this);
    QList<TokenKey> keys;
    ids.removeDuplicates();
    for (const QString &id : std::as_const(ids)) {
        if (!id.isEmpty() && !isValidTokenKeyId(id))
            continue;
        bool inCredentials = false;
        if (_credentials) {
            const auto stored = co_await _credentials->read(entryName(id));
            if (!self)
                co_return keys;
            if (stored && validKey(*stored)) {
                keys.append({id, *stored});
                inCredentials = true;
            }
        }
        // A key file from a session without credential store may hold the key
        // of the same name (the unnamed key of older versions could be in both).
        if (const auto fileKey = _readKeyFile(id)) {
            if (!inCredentials || keys.last().bytes != *fileKey) {
                keys.append({id, *fileKey});
                if (!inCredentials)
                    _noteFallback(QStringLiteral("no key in the credential store"));
            }
        }
    }
    co_return keys;
}

QCoro::Task<std::optional<TokenKey>> SystemTokenKeyStore::makeKey()
{
    QPointer<SystemTokenKeyStore> self(this);
    const TokenKey key{newTokenKeyId(), newTokenKey()};
    if (key.id.isEmpty() || !validKey(key.bytes)) {
        _log.error(kLogTag, QStringLiteral("Could not make a key for the bot tokens"));
        co_return std::nullopt;
    }
    // Whether the credential store works is judged by a write: a locked
    // keyring answers a read as if the entry did not exist. The name is new,
    // so the write cannot replace another key.
    if (_credentials) {
        const bool written = co_await _credentials->write(entryName(key.id), key.bytes);
        if (!self)
            co_return std::nullopt;
        if (written)
            co_return key;
    }
    QString error;
    if (!_writeNewKeyFile(key.id, key.bytes, &error)) {
        _log.error(
            kLogTag,
            QStringLiteral("Could not store the key for the bot tokens in %1: %2").arg(keyFilePath(key.id), error));
        co_return std::nullopt;
    }
    _noteFallback(QStringLiteral("the credential store did not take the key"));
    co_return key;
}

std::optional<QByteArray> SystemTokenKeyStore::_readKeyFile(const QString &id) const
{
    QFile file(keyFilePath(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto key = QByteArray::fromBase64Encoding(file.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || !validKey(*key))
        return std::nullopt;
    return *key;
}

bool SystemTokenKeyStore::_writeNewKeyFile(const QString &id, const QByteArray &key, QString *error) const
{
    if (!makePrivateFolder(_keyFolder)) {
        *error = QStringLiteral("cannot create folder %1").arg(_keyFolder);
        return false;
    }
    // Created exclusively and owner-only from the first byte: an existing file
    // is never replaced.
    QFile file(keyFilePath(id));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = key.toBase64() + '\n';
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#if defined(Q_OS_UNIX)
    // On disk before any settings file names it.
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    if (!ok) {
        *error = file.errorString();
        file.remove();
        return false;
    }
    return true;
}

void SystemTokenKeyStore::_noteFallback(const QString &why)
{
    if (_fallbackNoted)
        return;
    _fallbackNoted = true;
    const QString reason = keychainSwitchedOff() ? QStringLiteral("ORVA_TESK_KEYCHAIN=off") : why;
    _log.info(kLogTag, QStringLiteral("Bot tokens are protected with key files in %1 (%2)").arg(_keyFolder, reason));
}

}  // namespace orva::core
