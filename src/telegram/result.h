#pragma once

#include <QMetaType>
#include <QNetworkReply>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace orva::telegram {

// What went wrong with a Bot API call, coarse enough for callers to branch on.
enum class ErrorKind {
    network,  // the socket failed: no connection, refused, reset, name lookup, TLS
    timeout,  // no answer (or, for file transfers, no progress) within the client's limit
    telegram,  // the Bot API answered ok:false (description and errorCode are set)
    http,  // an HTTP error status without a Bot API answer, e.g. a failed file download
    invalidResponse,  // the answer was not the JSON the method promises
    file,  // a local file could not be read (upload) or written (download)
    cancelled,  // the client was stopped or destroyed while the call was waiting
};

// A failed Bot API call. Every text in here is safe to show and log: the bot
// token has already been replaced wherever it appeared.
struct Error
{
    ErrorKind kind = ErrorKind::cancelled;
    // One line for the activity log and the chat, e.g. "Telegram rejected the bot token
    // (401 Unauthorized)" or "Bad Request: message is not modified (400)".
    QString message;
    // HTTP status of the answer, 0 when none arrived.
    int httpStatus = 0;
    // Telegram's own error_code and description of an ok:false answer (0 / empty otherwise).
    int errorCode = 0;
    QString description;
    // parameters.retry_after of a 429 answer that was not waited out.
    std::optional<int> retryAfter;
    // When no HTTP answer arrived: the socket's own error, and whether the request had gone out
    // before the connection ended (a dead network and a broken exchange read differently).
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    bool requestSent = false;
    // The request never reached the server (the connection was refused or the host not found):
    // sending it again cannot deliver it twice. A timeout or a reset is never this: the server may
    // have acted on it.
    bool neverSent = false;

    // 401 or 404 from a Bot API method: the token is wrong or revoked.
    bool isTokenRejected() const { return kind == ErrorKind::telegram && (httpStatus == 401 || httpStatus == 404); }
    // 409: another program is polling the same token.
    bool isConflict() const { return kind == ErrorKind::telegram && httpStatus == 409; }
};

// Either the value a call produced or the Error it ended with.
// Default-constructed it holds a "cancelled" error, so it can sit in
// containers and in QCoro::waitFor before a real result arrives.
template <typename T> class [[nodiscard]] Result
{
public:
    Result() : _state(Error{ErrorKind::cancelled, QStringLiteral("No result"), 0, 0, {}, {}}) { }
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

// A call that yields nothing but success or an Error.
template <> class [[nodiscard]] Result<void>
{
public:
    Result() : _error(Error{ErrorKind::cancelled, QStringLiteral("No result"), 0, 0, {}, {}}) { }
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

}  // namespace orva::telegram

Q_DECLARE_METATYPE(orva::telegram::Error)
