#pragma once
// Commit-message text as the engine reads it: bytes to text with U+FFFD for
// invalid UTF-8, lines, and the trailers of the body's last paragraph as git
// parses them.

#include <string>
#include <string_view>
#include <vector>

namespace pelunox::agent_core {

// The bytes as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// The lines of a message split at "\n", without the "\n" and without a "\r"
// before it. Text after the last "\n" is the last line, also when empty
// (so "a\n" gives "a" and "").
std::vector<std::string_view> message_lines(std::string_view message);

struct Trailer {
    std::string token;
    std::string value;
};

// The trailers of the message (none without a body), as libgit2's parser,
// which follows git's rules, finds them.
std::vector<Trailer> message_trailers(std::string_view message);

}  // namespace pelunox::agent_core
