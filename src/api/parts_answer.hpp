#pragma once
// Answers whose body comes a part at a time (Response::body_parts): written
// to the client as each part comes, in HTTP/1.1 chunked transfer, or
// gathered whole for a client that needs the length first.

#include <functional>
#include <span>
#include <string_view>

#include "api/http.hpp"

namespace pelunox::api {

// Writes the answer's head, its body and then every part as it comes, each
// its own chunk, the parts filled into one buffer reused from part to part.
// `write` sends its texts in order as one write and says whether it could.
// False when the connection cannot be used again: a write failed or the
// answer broke off (then it is left unfinished, without its last chunk).
using WriteTexts = std::function<Awaitable<bool>(std::span<const std::string_view>)>;
Awaitable<bool> write_in_parts(Response& res, bool keep_alive, const WriteTexts& write);

// Every part added to the answer's body, for a HEAD or an HTTP/1.0 client
// (which take the body's length in the head); `body_parts` is cleared.
// False when the answer broke off.
Awaitable<bool> gather_parts(Response& res);

}  // namespace pelunox::api
