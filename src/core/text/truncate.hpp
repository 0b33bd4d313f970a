#pragma once
// Cutting text for display and prompts: at most a number of characters
// (Unicode scalars, never splitting one), a cut marked with "…".

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox {

// The text unchanged when it has at most `max_chars` characters, else its
// first `max_chars` characters followed by "…" (U+2026), which the limit
// does not count.
std::string truncate_chars(std::string_view text, size_t max_chars);

}  // namespace pelunox
