#pragma once

#include "claude/line_splitter.h"
#include "core/result.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <optional>

namespace orva::claude {

// Session files are read in pieces of this size.
inline constexpr qint64 kSessionReadChunk = 256 * 1024;

// The newest regular session file ("*.jsonl", not a link) directly in the folder, the one the
// CLI's -c continues; among equal times the first listed wins. None when there is none.
std::optional<QFileInfo> newestSessionFile(const QString &folder);
// Its session id.
std::optional<QString> newestSessionId(const QString &folder);

// Reads a session file only as far as its first prompt, at most 50 lines; none when the file
// cannot be read or offers no prompt.
std::optional<QString> readFirstPrompt(const QString &path);

// Rewrites one session file line by line for /stub: long lines re-encoded with their images and
// long base64 data replaced, every line ended by "\n". The new content goes to a temporary file
// that replaces the session only in commit(), so a failure or a crash midway leaves the session
// as it was. Works in slices so the caller can let the event loop run in between.
class SessionRewriter final
{
public:
    explicit SessionRewriter(const QString &path);

    // Opens both files. Every failure here and below is an error of kind file.
    core::Result<void> open();
    // Processes about `budget` bytes of input; yields false once the whole file is done.
    // Fails on read or write failures and on a line too long to hold.
    core::Result<bool> step(qint64 budget);
    // Replaces the session with the new content.
    core::Result<void> commit();

    int stubbed() const { return _stubbed; }

private:
    void writeLine(QByteArrayView line);

    QString _path;
    QFile _input;
    QSaveFile _output;
    LineSplitter _splitter;
    QByteArray _chunk;
    int _stubbed = 0;
    bool _writeFailed = false;
};

}  // namespace orva::claude
