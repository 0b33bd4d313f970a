/*
 * Walks UTF-8 text one decoded character at a time and builds a Latin copy. The lookup has three
 * outcomes, and the loop depends on telling them apart: a replacement, an empty replacement that
 * drops the character, or no entry, which copies the original bytes. Several letters share one
 * rendering, so the result cannot be turned back.
 */
#include "durizodod/transliterate.hpp"

#include "core/text/utf8.hpp"

#include <optional>


namespace pelunox::durizodod::transliterate {

namespace {
// The Latin rendering of a character: a text (possibly empty, for the
// dropped characters) or nothing when the character is copied unchanged.
std::optional<std::string_view> latin(char32_t c)
{
    switch (c) {
    case 0x0621: case 0x0639: return "'";
    case 0x0622: case 0x0623: case 0x0625: case 0x0627: return "a";
    case 0x0628: return "b";
    case 0x067E: return "p";
    case 0x062A: case 0x0637: return "t";
    case 0x062B: case 0x0633: case 0x0635: return "s";
    case 0x062C: return "j";
    case 0x0686: return "ch";
    case 0x062D: case 0x0629: case 0x0647: return "h";
    case 0x062E: return "kh";
    case 0x062F: return "d";
    case 0x0630: case 0x0632: case 0x0636: case 0x0638: return "z";
    case 0x0631: return "r";
    case 0x0698: return "zh";
    case 0x0634: return "sh";
    case 0x063A: case 0x0642: return "gh";
    case 0x0641: return "f";
    case 0x0643: case 0x06A9: return "k";
    case 0x06AF: return "g";
    case 0x0644: return "l";
    case 0x0645: return "m";
    case 0x0646: return "n";
    case 0x0648: return "v";
    case 0x0649: case 0x064A: case 0x06CC: return "y";
    case 0x0640: case 0x200C: return "";
    default:
        if (c >= 0x064B && c <= 0x0655)
            return "";
        return std::nullopt;
    }
}
}  // namespace

std::string to_latin(std::string_view text)
{
    std::string out;
    // Enough for the whole result: the letters in the table take two bytes in UTF-8 and become at
    // most two Latin characters.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        const auto r = c.valid ? latin(c.code) : std::nullopt;
        // Tests for presence, not for emptiness, so a tatweel adds nothing instead of being
        // copied. Bytes that do not decode have no entry and pass through unchanged.
        if (r)
            out += *r;
        else
            out.append(text.substr(i, c.size));
        i += c.size;
    }
    return out;
}

}  // namespace pelunox::durizodod::transliterate
