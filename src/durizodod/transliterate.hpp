#pragma once
// Romanisation of Persian and Arabic letters, one character at a time: a
// consonant skeleton with a for alef and v and y for vav and yeh; vowels
// Persian does not write stay unwritten.

#include <string>
#include <string_view>

namespace pelunox::durizodod::transliterate {

// Letters of the table become Latin, tatweel, harakat (U+064B..U+0655) and
// the zero-width non-joiner disappear, everything else is copied.
std::string to_latin(std::string_view text);

}  // namespace pelunox::durizodod::transliterate
