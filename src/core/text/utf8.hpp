#pragma once
// Byte-level reading of UTF-8 text: characters are counted by their lead
// bytes, so a cut never splits one.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox {

// Every lead byte is followed by the continuation bytes it announces and no
// continuation byte stands alone. Overlong forms and surrogates are not
// looked for.
bool utf8_well_formed(std::string_view text);

// The first `n` characters (the whole text when it has fewer).
std::string utf8_first_chars(std::string_view text, size_t n);

}  // namespace pelunox
