#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Redirects a standard stream (stdout or stderr) into a file while it lives,
// so a test can read what the code printed there.
class StreamCapture final
{
public:
    explicit StreamCapture(std::FILE *stream) : _stream(stream), _fd(fileno(stream))
    {
        _file.open();
        std::fflush(_stream);
        _saved = dup(_fd);
        dup2(_file.handle(), _fd);
    }
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Restores the stream and returns everything written meanwhile.
    QByteArray take()
    {
        restore();
        _file.seek(0);
        return _file.readAll();
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(_stream);
        dup2(_saved, _fd);
        close(_saved);
        _saved = -1;
    }

    std::FILE *_stream;
    int _fd;
    int _saved = -1;
    QTemporaryFile _file;
};
