#include "claude/session_io.h"

#include "claude/claude_error.h"
#include "claude/session_files.h"

#include <QDir>

namespace orva::claude {

std::optional<QFileInfo> newestSessionFile(const QString &folder)
{
    std::optional<QFileInfo> chosen;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !entry.filePath().endsWith(QStringLiteral(".jsonl")))
            continue;
        if (!chosen || entry.lastModified() > chosen->lastModified())
            chosen = entry;
    }
    return chosen;
}

std::optional<QString> newestSessionId(const QString &folder)
{
    const std::optional<QFileInfo> newest = newestSessionFile(folder);
    if (!newest)
        return std::nullopt;
    return sessionIdFromFileName(newest->fileName());
}

// A session line longer than this is not held in memory to be rewritten.
const qsizetype kMaxSessionLine = qsizetype(256) << 20;

std::optional<QString> readFirstPrompt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;

    FirstPromptSearch search;
    QByteArray chunk(kSessionReadChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kSessionReadChunk);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return search.finish();
        if (search.feed(QByteArrayView(chunk.constData(), got)))
            return search.prompt();
    }
}

SessionRewriter::SessionRewriter(const QString &path)
    : _path(path)
    , _input(path)
    , _output(path)
    , _splitter(kMaxSessionLine)
{
}

core::Result<void> SessionRewriter::open()
{
    if (!_input.open(QIODevice::ReadOnly))
        return sessionFileError(QStringLiteral("Cannot read %1: %2").arg(_path, _input.errorString()));
    if (!_output.open(QIODevice::WriteOnly))
        return sessionFileError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
    return core::Result<void>::success();
}

void SessionRewriter::writeLine(QByteArrayView line)
{
    bool changed = false;
    const std::optional<QByteArray> rewritten = stubLine(line, changed);
    if (changed)
        ++_stubbed;
    const QByteArrayView out = rewritten ? QByteArrayView(*rewritten) : line;
    if (_output.write(out.data(), out.size()) != out.size() || !_output.putChar('\n'))
        _writeFailed = true;
}

core::Result<bool> SessionRewriter::step(qint64 budget)
{
    const auto onLine = [this](QByteArrayView line) { writeLine(line); };
    qint64 done = 0;
    while (done < budget) {
        _chunk.resize(kSessionReadChunk);
        const qint64 got = _input.read(_chunk.data(), kSessionReadChunk);
        if (got < 0)
            return sessionFileError(QStringLiteral("Cannot read %1: %2").arg(_path, _input.errorString()));
        if (got == 0) {
            _splitter.finish(onLine);
            if (_writeFailed)
                return sessionFileError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
            return false;
        }
        _splitter.feed(QByteArrayView(_chunk.constData(), got), onLine);
        if (_splitter.skippedLines() > 0)
            return sessionFileError(QStringLiteral("%1 has a line longer than %2 MiB; it was left as it is")
                                        .arg(_path)
                                        .arg(kMaxSessionLine >> 20));
        if (_writeFailed)
            return sessionFileError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
        done += got;
    }
    return true;
}

core::Result<void> SessionRewriter::commit()
{
    _input.close();
    if (!_output.commit())
        return sessionFileError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
    return core::Result<void>::success();
}

}  // namespace orva::claude
