#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

namespace orva::claude {

// Splits a byte stream into lines as it arrives. A line ends at "\n", "\r\n" or "\r"; the end
// marker is not part of the line. Lines wholly inside one chunk are handed out as views into
// the chunk without copying; only a line that spans chunks is gathered, so a line of many
// megabytes arriving in small pieces costs linear time.
class LineSplitter final
{
public:
    // A line longer than maxLine bytes is not held: it is dropped as it arrives and counted in
    // skippedLines(), so one endless line cannot take all memory.
    explicit LineSplitter(qsizetype maxLine = -1) : _maxLine(maxLine) { }

    qsizetype skippedLines() const { return _skipped; }

    // Calls onLine(QByteArrayView) for every line completed by chunk.
    template <typename OnLine> void feed(QByteArrayView chunk, OnLine &&onLine)
    {
        const char *p = chunk.data();
        const char *const end = p + chunk.size();
        if (p == end)
            return;
        if (_afterCr) {
            _afterCr = false;
            if (*p == '\n')
                ++p;
        }
        // Positions of the next "\n" and "\r", searched again only once passed, so a chunk with
        // many short lines and no "\r" is not rescanned for every line.
        const char *nextLf = nullptr;
        const char *nextCr = nullptr;
        while (p < end) {
            if (nextLf != end && (nextLf == nullptr || nextLf < p))
                nextLf = find(p, end, '\n');
            if (nextCr != end && (nextCr == nullptr || nextCr < p))
                nextCr = find(p, end, '\r');
            const char *stop = nextLf < nextCr ? nextLf : nextCr;
            if (stop == end) {
                if (!_skipping && _maxLine >= 0 && _pending.size() + (end - p) > _maxLine)
                    startSkipping();
                if (!_skipping)
                    _pending.append(p, end - p);
                return;
            }
            if (_skipping) {
                _skipping = false;  // the over-long line ends here
            } else if (_maxLine >= 0 && _pending.size() + (stop - p) > _maxLine) {
                startSkipping();
                _skipping = false;
            } else if (_pending.isEmpty()) {
                onLine(QByteArrayView(p, stop - p));
            } else {
                _pending.append(p, stop - p);
                onLine(QByteArrayView(_pending));
                dropPending();
            }
            p = stop + 1;
            if (*stop == '\r') {
                if (p == end)
                    _afterCr = true;
                else if (*p == '\n')
                    ++p;
            }
        }
    }

    // Hands out the last line when the stream ended without a line end.
    template <typename OnLine> void finish(OnLine &&onLine)
    {
        _skipping = false;
        if (!_pending.isEmpty()) {
            onLine(QByteArrayView(_pending));
            dropPending();
        }
        _afterCr = false;
    }

private:
    static const char *find(const char *p, const char *end, char c)
    {
        const void *hit = std::memchr(p, c, size_t(end - p));
        return hit ? static_cast<const char *>(hit) : end;
    }

    void dropPending()
    {
        // Keep a modest buffer for the next spanning line, but do not hold on to a huge one.
        if (_pending.capacity() > (4 << 20))
            _pending = QByteArray();
        else
            _pending.resize(0);
    }

    void startSkipping()
    {
        ++_skipped;
        _skipping = true;
        _pending = QByteArray();
    }

    QByteArray _pending;
    bool _afterCr = false;
    qsizetype _maxLine = -1;
    bool _skipping = false;
    qsizetype _skipped = 0;
};

}  // namespace orva::claude
