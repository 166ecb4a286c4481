#include "core/token_key_store.h"

#include "core/atomic_file.h"
#include "core/log_service.h"
#include "core/token_cipher.h"

#include <QFile>
#include <QPointer>

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace orva::core {

namespace {

const QString kKeychainService = QStringLiteral("orva-tesk");
const QString kKeychainKey = QStringLiteral("bot-token-key");
const QString kTag = QStringLiteral("App");

bool validKey(const QByteArray &key)
{
    return key.size() == tokenKeySize();
}

}  // namespace

SystemTokenKeyStore::SystemTokenKeyStore(QString keyFilePath, LogService &log,
                                         std::chrono::milliseconds keychainTimeout, QObject *parent)
    : QObject(parent)
    , _keyFilePath(std::move(keyFilePath))
    , _log(log)
    , _keychainTimeout(keychainTimeout)
{
}

SystemTokenKeyStore::~SystemTokenKeyStore() = default;

bool SystemTokenKeyStore::_keychainEnabled() const
{
    // ORVA_TESK_KEYCHAIN=off: never talk to the credential store, use the key
    // file only. Meant for tests and for sessions whose keyring is known to be
    // missing; every test runs with it.
    if (qEnvironmentVariable("ORVA_TESK_KEYCHAIN").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return false;
    return !_keychainGaveUp;
}

QCoro::Task<QList<QByteArray>> SystemTokenKeyStore::existingKeys()
{
    QPointer<SystemTokenKeyStore> self(this);
    QList<QByteArray> keys;
    if (_keychainEnabled()) {
        const auto stored = co_await _readKeychain();
        if (!self)
            co_return keys;
        if (stored)
            keys.append(*stored);
    }
    // A key file left from a session without credential store may still hold
    // the key of some tokens, so it is offered too.
    if (const auto fileKey = _readKeyFile()) {
        if (keys.isEmpty())
            _noteFallback(QStringLiteral("no key in the credential store"));
        if (!keys.contains(*fileKey))
            keys.append(*fileKey);
    }
    if (!keys.isEmpty() && !_writingKey)
        _writingKey = keys.first();
    co_return keys;
}

// The cached key is returned as an explicit copy: QCoro's Task moves from an
// lvalue handed to co_return.
QCoro::Task<std::optional<QByteArray>> SystemTokenKeyStore::keyForWriting()
{
    if (_writingKey)
        co_return std::optional<QByteArray>(_writingKey);
    QPointer<SystemTokenKeyStore> self(this);

    if (_keychainEnabled()) {
        const auto stored = co_await _readKeychain();
        if (!self)
            co_return std::nullopt;
        if (stored) {
            _writingKey = stored;
            co_return std::optional<QByteArray>(_writingKey);
        }
    }
    if (const auto fileKey = _readKeyFile()) {
        _noteFallback(QStringLiteral("no key in the credential store"));
        _writingKey = fileKey;
        co_return std::optional<QByteArray>(_writingKey);
    }

    const QByteArray key = newTokenKey();
    if (!validKey(key)) {
        _log.error(kTag, QStringLiteral("Could not make a key for the bot tokens"));
        co_return std::nullopt;
    }
    // Whether the credential store works is judged by a write: a locked
    // keyring answers a read as if the entry did not exist.
    if (_keychainEnabled()) {
        const bool written = co_await _writeKeychain(key);
        if (!self)
            co_return std::nullopt;
        if (written) {
            _writingKey = key;
            co_return std::optional<QByteArray>(_writingKey);
        }
    }
    if (!_writeKeyFile(key)) {
        _log.error(kTag, QStringLiteral("Could not store the key for the bot tokens in %1").arg(_keyFilePath));
        co_return std::nullopt;
    }
    _noteFallback(QStringLiteral("the credential store did not take the key"));
    _writingKey = key;
    co_return std::optional<QByteArray>(_writingKey);
}

QCoro::Task<std::optional<QByteArray>> SystemTokenKeyStore::_readKeychain()
{
    QPointer<SystemTokenKeyStore> self(this);
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService, this);
    job->setAutoDelete(false);
    job->setKey(kKeychainKey);
    // Listen before starting: the job may finish at once.
    auto finished = qCoro(job, &QKeychain::Job::finished, _keychainTimeout);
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
    const QByteArray key = job->binaryData();
    if (!validKey(key))
        co_return std::nullopt;
    co_return key;
}

QCoro::Task<bool> SystemTokenKeyStore::_writeKeychain(QByteArray key)
{
    QPointer<SystemTokenKeyStore> self(this);
    auto *job = new QKeychain::WritePasswordJob(kKeychainService, this);
    job->setAutoDelete(false);
    job->setKey(kKeychainKey);
    job->setBinaryData(key);
    auto finished = qCoro(job, &QKeychain::Job::finished, _keychainTimeout);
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

void SystemTokenKeyStore::_giveUpOn(QKeychain::Job *job)
{
    // Most likely a keyring waiting behind a password prompt. The job is left
    // to end on its own and this process stops asking the store.
    connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    _keychainGaveUp = true;
    _log.warn(kTag, QStringLiteral("The credential store did not answer in time"));
}

std::optional<QByteArray> SystemTokenKeyStore::_readKeyFile() const
{
    QFile file(_keyFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto key = QByteArray::fromBase64Encoding(file.readAll().trimmed(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!key || !validKey(*key))
        return std::nullopt;
    return *key;
}

bool SystemTokenKeyStore::_writeKeyFile(const QByteArray &key) const
{
    return writeFileAtomically(_keyFilePath, key.toBase64() + '\n', kOwnerOnly);
}

void SystemTokenKeyStore::_noteFallback(const QString &why)
{
    if (_fallbackNoted)
        return;
    _fallbackNoted = true;
    const QString reason = qEnvironmentVariable("ORVA_TESK_KEYCHAIN").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
                               ? QStringLiteral("ORVA_TESK_KEYCHAIN=off")
                               : why;
    _log.info(kTag, QStringLiteral("Bot tokens are protected with the key file %1 (%2)").arg(_keyFilePath, reason));
}

}  // namespace orva::core
