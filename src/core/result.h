#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace orva::core {

// What went wrong, coarse enough for callers to branch on.
enum class ErrorKind {
    // A call to a service over the network.
    network,  // the socket failed: no connection, refused, reset, name lookup, TLS
    timeout,  // no answer (or, for file transfers, no progress) within the caller's limit
    api,  // the service answered with an error of its own (remote.errorCode and remote.description)
    http,  // an HTTP error status without an answer of the service's own, e.g. a failed download
    invalidResponse,  // the answer was not what the call promises
    // Local work.
    file,  // a local file could not be read, copied or written, or changed under the work
    cancelled,  // the work was stopped, or its owner destroyed, while it was waiting
    // The Claude Code CLI.
    notFound,  // no CLI executable was found
    busy,  // the runner is already at work
    launch,  // the found CLI cannot be started
};

// What the other end of a call over HTTP said (or that it said nothing). Empty for failures of
// local work.
struct RemoteDetails
{
    // HTTP status of the answer, 0 when none arrived.
    int httpStatus = 0;
    // The service's own error code and description of a refusal (0 / empty otherwise).
    int errorCode = 0;
    QString description;
    // The wait, in seconds, that the service asked for and that was not waited out.
    std::optional<int> retryAfter;
    // When no HTTP answer arrived: the socket's own error, and whether the request had gone out
    // before the connection ended (a dead network and a broken exchange read differently).
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    bool requestSent = false;
    // The request never reached the server (the connection was refused or the host not found):
    // sending it again cannot deliver it twice. A timeout or a reset is never this: the server may
    // have acted on it.
    bool neverSent = false;
};

// A failure, the one error type of every library. Its texts are safe to show and log: secrets
// (the bot token) have been replaced wherever they appeared.
struct Error
{
    ErrorKind kind = ErrorKind::cancelled;
    // One line for the activity log and the chat, e.g. "Telegram rejected the bot token
    // (401 Unauthorized)" or "Claude CLI not found. Install with: ...".
    QString message;
    RemoteDetails remote;

    // How an error of the program's own making reads where callbacks receive it and the chat
    // shows it: "Exception: " followed by the message.
    QString textForm() const { return QStringLiteral("Exception: ") + message; }
};

// Either the value a call produced or the Error it ended with.
// Default-constructed it holds a "cancelled" error, so it can sit in
// containers and in QCoro::waitFor before a real result arrives.
template <typename T> class [[nodiscard]] Result
{
public:
    Result() : _state(Error{ErrorKind::cancelled, QStringLiteral("No result")}) { }
    Result(T value) : _state(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : _state(std::in_place_index<1>, std::move(error)) { }

    bool ok() const { return _state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only valid when ok().
    const T &value() const & { return std::get<0>(_state); }
    T &value() & { return std::get<0>(_state); }
    T &&value() && { return std::get<0>(std::move(_state)); }
    const T *operator->() const { return &std::get<0>(_state); }
    const T &operator*() const { return std::get<0>(_state); }

    // Only valid when !ok().
    const Error &error() const { return std::get<1>(_state); }

private:
    std::variant<T, Error> _state;
};

// Work that yields nothing but success or an Error.
template <> class [[nodiscard]] Result<void>
{
public:
    Result() : _error(Error{ErrorKind::cancelled, QStringLiteral("No result")}) { }
    Result(Error error) : _error(std::move(error)) { }
    static Result success()
    {
        Result r;
        r._error.reset();
        return r;
    }

    bool ok() const { return !_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *_error; }

private:
    std::optional<Error> _error;
};

}  // namespace orva::core

Q_DECLARE_METATYPE(orva::core::Error)
