#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orva::core {

// Protected form of a bot token in the settings file: a prefix, then base64 of
// a random nonce and the libsodium secret-box of the UTF-8 token. "v1:" is the
// form sealed with the one key of older versions (whose key had no name);
// "v2:{keyId}:" names the key that sealed it, so a key that is out of reach
// for now (a locked keyring) is still asked for by name later. A string
// without either prefix is a plain token from an older or hand-written file.
inline constexpr char kSealedTokenPrefix[] = "v1:";
inline constexpr char kNamedSealedTokenPrefix[] = "v2:";

// A fresh random key for sealToken (32 bytes).
QByteArray newTokenKey();
int tokenKeySize();
// A fresh random key name: 16 lower-case hex digits.
QString newTokenKeyId();
// Key names are non-empty runs of letters, digits, "-" and "_".
bool isValidTokenKeyId(const QString &keyId);

bool isSealedToken(const QString &stored);
// The name of the key that sealed the string: empty for the "v1:" form, none
// when the string is not sealed (or names its key in a form that is not valid).
std::optional<QString> sealedTokenKeyId(const QString &stored);
// An empty token stays empty. Every call uses a fresh nonce. With an empty
// keyId the "v1:" form is written, otherwise the "v2:" form naming it.
QString sealToken(const QByteArray &key, const QString &plain, const QString &keyId = {});
// nullopt when the string is not sealed or the key does not open it.
std::optional<QString> openToken(const QByteArray &key, const QString &stored);

}  // namespace orva::core
