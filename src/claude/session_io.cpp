#include "claude/session_io.h"

#include "claude/claude_error.h"
#include "claude/session_files.h"

#include <cstring>

namespace orva::claude {

namespace {
constexpr qint64 kReadChunk = 256 * 1024;
}

// A session line longer than this is not held in memory to be rewritten.
const qsizetype kMaxSessionLine = qsizetype(256) << 20;

std::optional<QString> readFirstPrompt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;

    // One buffer holds the line being read; complete lines are judged in place, and the bytes
    // of judged lines are dropped only when they outweigh the unfinished line, so a line of
    // many megabytes is read once and moved at most a few times.
    QByteArray buffer;
    qsizetype lineStart = 0;
    qsizetype scanFrom = 0;
    int lines = 0;
    bool eof = false;
    while (lines < kFirstPromptLines) {
        const char *data = buffer.constData();
        const char *end = data + buffer.size();
        const char *p = data + scanFrom;
        const void *lf = std::memchr(p, '\n', size_t(end - p));
        const char *stop = lf ? static_cast<const char *>(lf) : end;
        const void *cr = std::memchr(p, '\r', size_t(stop - p));
        if (cr)
            stop = static_cast<const char *>(cr);
        // A "\r" as the last byte read may be the first half of "\r\n": read on first.
        const bool complete = stop < end && !(*stop == '\r' && stop + 1 == end && !eof);
        if (complete || (eof && lineStart < buffer.size())) {
            const std::string_view line(data + lineStart, size_t(stop - (data + lineStart)));
            if (auto prompt = promptOfSessionLine(line))
                return prompt;
            ++lines;
            qsizetype next = stop - data;
            if (next < buffer.size()) {
                if (*stop == '\r' && next + 1 < buffer.size() && stop[1] == '\n')
                    ++next;
                ++next;
            }
            lineStart = scanFrom = next;
            continue;
        }
        if (eof)
            break;
        scanFrom = stop - data;
        if (lineStart > 0 && lineStart >= buffer.size() - lineStart) {
            buffer.remove(0, lineStart);
            scanFrom -= lineStart;
            lineStart = 0;
        }
        const qsizetype before = buffer.size();
        buffer.resize(before + kReadChunk);
        const qint64 got = file.read(buffer.data() + before, kReadChunk);
        if (got < 0)
            return std::nullopt;
        buffer.resize(before + got);
        eof = got == 0;
    }
    return std::nullopt;
}

SessionRewriter::SessionRewriter(const QString &path)
    : _path(path)
    , _input(path)
    , _output(path)
    , _splitter(kMaxSessionLine)
{
}

void SessionRewriter::open()
{
    if (!_input.open(QIODevice::ReadOnly))
        throw ClaudeError(QStringLiteral("Cannot read %1: %2").arg(_path, _input.errorString()));
    if (!_output.open(QIODevice::WriteOnly))
        throw ClaudeError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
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

bool SessionRewriter::step(qint64 budget)
{
    const auto onLine = [this](QByteArrayView line) { writeLine(line); };
    qint64 done = 0;
    while (done < budget) {
        _chunk.resize(kReadChunk);
        const qint64 got = _input.read(_chunk.data(), kReadChunk);
        if (got < 0)
            throw ClaudeError(QStringLiteral("Cannot read %1: %2").arg(_path, _input.errorString()));
        if (got == 0) {
            _splitter.finish(onLine);
            if (_writeFailed)
                throw ClaudeError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
            return false;
        }
        _splitter.feed(QByteArrayView(_chunk.constData(), got), onLine);
        if (_splitter.skippedLines() > 0)
            throw ClaudeError(QStringLiteral("%1 has a line longer than %2 MiB; it was left as it is")
                                  .arg(_path)
                                  .arg(kMaxSessionLine >> 20));
        if (_writeFailed)
            throw ClaudeError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
        done += got;
    }
    return true;
}

void SessionRewriter::commit()
{
    _input.close();
    if (!_output.commit())
        throw ClaudeError(QStringLiteral("Cannot write %1: %2").arg(_path, _output.errorString()));
}

}  // namespace orva::claude
