#pragma once
// Text helpers of the run loop. Characters are Unicode scalar values of
// UTF-8 text; cuts never split a character; white space is Unicode's.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox::agent {

// The text unchanged when it has at most `n` characters, else its first `n`
// characters followed by "…" (U+2026).
std::string truncate_chars(std::string_view text, size_t n);

// The first `n` characters, nothing appended.
std::string first_chars(std::string_view text, size_t n);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view utf8_prefix_bytes(std::string_view text, size_t max_bytes);

}  // namespace pelunox::agent
