#include "jsengine/strings.hpp"

#include "core/text/utf8.hpp"

namespace pelunox::jsengine {

namespace {

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at `i` and the number of units it takes.
std::pair<char32_t, size_t> code_point_at(std::u16string_view units, size_t i)
{
    char16_t u = units[i];
    if (high_surrogate(u) && i + 1 < units.size() && low_surrogate(units[i + 1]))
        return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00), 2};
    return {u, 1};
}

}  // namespace

std::u16string utf8_to_units(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        Utf8Char c = utf8_decode(utf8, i);
        i += c.size;
        char32_t cp = c.valid ? c.code : U'\uFFFD';
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string units_to_utf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size();) {
        auto [cp, n] = code_point_at(units, i);
        i += n;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = U'\uFFFD';
        utf8_append(out, cp);
    }
    return out;
}

std::u16string bytes_to_units(std::string_view bytes)
{
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = char16_t(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string units_to_bytes(std::u16string_view units)
{
    // Written in place, one unit at a time outside surrogates: scripts hand
    // over bodies of tens of megabytes this way.
    std::string out(units.size(), '\0');
    char* to = out.data();
    for (size_t i = 0; i < units.size();) {
        const char16_t u = units[i];
        if (u < 0xD800 || u > 0xDFFF) {
            *to++ = char(u & 0xFF);
            ++i;
            continue;
        }
        auto [cp, n] = code_point_at(units, i);
        i += n;
        *to++ = char(cp & 0xFF);
    }
    out.resize(size_t(to - out.data()));
    return out;
}

}  // namespace pelunox::jsengine
