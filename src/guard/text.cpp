/*
 * Turns bytes into code points, compares words without regard to ASCII case, and quotes text so
 * that separators and characters a reader could not see show up as escapes.
 */
#include "guard/text.hpp"
#include "core/text/quote.hpp"

#include <fmt/format.h>

namespace pelunox::guard {

Utf8Char decode_at(std::string_view s, size_t i)
{
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1};
    size_t len = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte such as 0x80 has length 0 and lands here, as does a sequence cut
    // off by the end of the text.
    if (len == 0 || i + len > s.size())
        return {0xFFFD, 1};
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        // Only one byte is consumed, so decoding resumes at the byte that broke the sequence.
        if ((b & 0xC0) != 0x80)
            return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

bool iequals_ascii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

namespace {

// Separators and invisible format characters.
bool invisible(char32_t c)
{
    return c == 0x2028 || c == 0x2029 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0xAD;
}

}  // namespace

std::string quote(std::string_view s) { return quoted_literal(s, {.escaped = invisible}); }

}  // namespace pelunox::guard
