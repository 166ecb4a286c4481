#include "core/token_cipher.h"

#include <sodium.h>

namespace orva::core {

namespace {

bool sodiumReady()
{
    // sodium_init is safe to call again; it returns 1 when already done.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QLatin1String prefix()
{
    return QLatin1String(kSealedTokenPrefix);
}

}  // namespace

int tokenKeySize()
{
    return int(crypto_secretbox_KEYBYTES);
}

QByteArray newTokenKey()
{
    QByteArray key(tokenKeySize(), Qt::Uninitialized);
    if (!sodiumReady())
        return {};
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}

bool isSealedToken(const QString &stored)
{
    return stored.startsWith(prefix());
}

QString sealToken(const QByteArray &key, const QString &plain)
{
    if (plain.isEmpty())
        return {};
    if (!sodiumReady() || key.size() != tokenKeySize())
        return {};
    const QByteArray message = plain.toUtf8();
    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(),
                   Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key.constData()));
    return prefix() + QString::fromLatin1(box.toBase64());
}

std::optional<QString> openToken(const QByteArray &key, const QString &stored)
{
    if (!isSealedToken(stored) || !sodiumReady() || key.size() != tokenKeySize())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(prefix().size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &box = *decoded;
    const auto overhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (box.size() < overhead)
        return std::nullopt;
    QByteArray message(box.size() - overhead, Qt::Uninitialized);
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size()) - crypto_secretbox_NONCEBYTES,
                                   nonce, reinterpret_cast<const unsigned char *>(key.constData()))
        != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(message);
}

}  // namespace orva::core
