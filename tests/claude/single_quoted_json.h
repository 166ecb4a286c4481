#pragma once

#include <QByteArray>

namespace orva::test {

// JSON written with single quotes (turned into double quotes here) keeps test data readable
// without raw string literals, which moc does not tokenize reliably.
inline QByteArray q(const char *text)
{
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return bytes;
}

}  // namespace orva::test
