#include "guard/text.hpp"

#include <fmt/format.h>

namespace pelunox::guard {

Utf8Char decode_at(std::string_view s, size_t i)
{
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1};
    size_t len = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return {0xFFFD, 1};
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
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

bool printable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return false;
    // Separators and invisible format characters.
    if (c == 0x2028 || c == 0x2029 || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0xAD)
        return false;
    return true;
}

}  // namespace

std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        auto ch = decode_at(s, i);
        switch (ch.cp) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (printable(ch.cp))
                out.append(s.substr(i, ch.len));
            else
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(ch.cp));
        }
        i += ch.len;
    }
    out += '"';
    return out;
}

}  // namespace pelunox::guard
