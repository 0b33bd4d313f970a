#pragma once
// Case mappings of whole texts by the full Unicode tables (a character may
// map to several).

#include <string>
#include <string_view>

namespace pelunox::unicode {

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇").
// ASCII text takes a fast path. Invalid UTF-8 comes out as U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace pelunox::unicode
