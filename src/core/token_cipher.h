#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orva::core {

// Protected form of a bot token in the settings file: "v1:" followed by
// base64 of a random nonce and the libsodium secret-box of the UTF-8 token.
// A string without the prefix is a plain token from an older file.
inline constexpr char kSealedTokenPrefix[] = "v1:";

// A fresh random key for sealTokenWith (32 bytes).
QByteArray newTokenKey();
int tokenKeySize();

bool isSealedToken(const QString &stored);
// An empty token stays empty. Every call uses a fresh nonce.
QString sealToken(const QByteArray &key, const QString &plain);
// nullopt when the string is not sealed or the key does not open it.
std::optional<QString> openToken(const QByteArray &key, const QString &stored);

}  // namespace orva::core
