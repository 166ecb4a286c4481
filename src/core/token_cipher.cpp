#include "core/token_cipher.h"

#include <sodium.h>

#include <algorithm>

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

QLatin1String namedPrefix()
{
    return QLatin1String(kNamedSealedTokenPrefix);
}

// The base64 part of a sealed string; empty when it is not sealed.
QStringView sealedBody(const QString &stored)
{
    if (stored.startsWith(prefix()))
        return QStringView(stored).mid(prefix().size());
    if (!stored.startsWith(namedPrefix()))
        return {};
    const qsizetype colon = stored.indexOf(QLatin1Char(':'), namedPrefix().size());
    if (colon < 0)
        return {};
    return QStringView(stored).mid(colon + 1);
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

QString newTokenKeyId()
{
    QByteArray bytes(8, Qt::Uninitialized);
    if (!sodiumReady())
        return {};
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

bool isValidTokenKeyId(const QString &keyId)
{
    if (keyId.isEmpty() || keyId.size() > 64)
        return false;
    return std::all_of(keyId.begin(), keyId.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
    });
}

bool isSealedToken(const QString &stored)
{
    return sealedTokenKeyId(stored).has_value();
}

std::optional<QString> sealedTokenKeyId(const QString &stored)
{
    if (stored.startsWith(prefix()))
        return QString();
    if (!stored.startsWith(namedPrefix()))
        return std::nullopt;
    const qsizetype colon = stored.indexOf(QLatin1Char(':'), namedPrefix().size());
    if (colon < 0)
        return std::nullopt;
    const QString keyId = stored.mid(namedPrefix().size(), colon - namedPrefix().size());
    if (!isValidTokenKeyId(keyId))
        return std::nullopt;
    return keyId;
}

QString sealToken(const QByteArray &key, const QString &plain, const QString &keyId)
{
    if (plain.isEmpty())
        return {};
    if (!sodiumReady() || key.size() != tokenKeySize())
        return {};
    if (!keyId.isEmpty() && !isValidTokenKeyId(keyId))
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
    const QString head = keyId.isEmpty() ? QString(prefix()) : namedPrefix() + keyId + QLatin1Char(':');
    return head + QString::fromLatin1(box.toBase64());
}

std::optional<QString> openToken(const QByteArray &key, const QString &stored)
{
    if (!isSealedToken(stored) || !sodiumReady() || key.size() != tokenKeySize())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(sealedBody(stored).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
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
                                   static_cast<unsigned long long>(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char *>(key.constData()))
        != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(message);
}

}  // namespace orva::core
