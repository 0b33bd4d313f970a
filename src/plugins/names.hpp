#pragma once
// The small text rules of plugins: which names may become folder names, how
// two version texts compare, how URL aliases are normalised and when two of
// them clash, the end of a long text for messages, and plugin tokens.

#include <string>
#include <string_view>

namespace pelunox::plugins {

// 1 to 63 bytes of ASCII letters, digits, "-" and "_".
bool is_safe_name(std::string_view text);

// Compares the numeric dot-separated parts (parts that are not plain
// numbers are dropped): 1.10 > 1.9, 1.2.0 > 1.2, "1" > "".
bool version_gt(std::string_view a, std::string_view b);

// Trimmed, trailing slashes removed, a leading "/" added; "" for no alias.
std::string normalize_alias(std::string_view alias);

// Both normalise to the same non-empty text.
bool aliases_conflict(std::string_view a, std::string_view b);

// The text when it fits in n bytes, else "..." and its last n bytes (the cut
// moved forward to a character boundary).
std::string tail(std::string_view text, size_t n);

// 24 random bytes as 48 lowercase hexadecimal digits.
std::string gen_token();

// The runtime type of a manifest that declares none: "none".
std::string default_runtime();

}  // namespace pelunox::plugins
