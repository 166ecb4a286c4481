#pragma once

#include <QString>

// Text that came from outside (the CLI's output, a tool's input) made safe to show where its
// hidden parts could deceive: a terminal or log viewer, which obeys escape sequences, and a
// phone's screen, which hides format characters but not their effect on the text around them.
namespace orva::core {

// For activity lines and log entries: ANSI escape sequences (CSI, OSC, DCS and the two-character
// ones, also in their C1 forms) are removed, and every other C0 or C1 control character except
// line feed and tab, and DEL, is shown as "\xNN".
QString terminalSafe(const QString &text);

// For text a person must read exactly: every invisible format character (bidirectional
// overrides and isolates, zero-width spaces and joiners, the byte-order mark, tag characters,
// ...), the line and paragraph separators and every control character except line feed and tab
// is shown as "\uXXXX" (or "\UXXXXXXXX" beyond the basic plane), so what is shown reads in the
// order it is stored.
QString withVisibleFormatCharacters(const QString &text);

}  // namespace orva::core
