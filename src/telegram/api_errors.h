#pragma once

#include "core/result.h"

namespace orva::telegram {

// What a failed Bot API method says about the bot itself. A Bot API refusal is an error of kind
// core::ErrorKind::api with Telegram's status, error_code and description in its remote details.

// 401 or 404 from a Bot API method: the token is wrong or revoked.
inline bool isTokenRejected(const core::Error &error)
{
    return error.kind == core::ErrorKind::api && (error.remote.httpStatus == 401 || error.remote.httpStatus == 404);
}

// 409: another program is polling the same token.
inline bool isConflict(const core::Error &error)
{
    return error.kind == core::ErrorKind::api && error.remote.httpStatus == 409;
}

}  // namespace orva::telegram
