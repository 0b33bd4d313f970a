/*
 * Turns an error into printable text and its kind into an HTTP status.
 */
#include "core/error.hpp"

namespace pelunox {

std::string Error::to_string() const
{
    std::string out;
    // Context is stored innermost first, so it is walked backwards: "b" then "a" added to "m"
    // gives "a: b: m".
    for (auto it = context_.rbegin(); it != context_.rend(); ++it) {
        out += *it;
        out += ": ";
    }
    out += message_;
    return out;
}

unsigned http_status(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Invalid: return 400;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::Upstream: return 502;
    case ErrorKind::Failed:
    case ErrorKind::NotSaved: break;
    }
    return 500;
}

}  // namespace pelunox
