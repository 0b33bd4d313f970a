#pragma once
// Walking UTF-8 text one character at a time. A byte that does not start a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included) comes back as a one-byte invalid character, so callers can copy
// it through unchanged and never lose or reinterpret bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelunox::jalali::utf8 {

struct Char {
    char32_t code = 0;  // the code point; 0xFFFD for an invalid byte
    size_t size = 0;    // bytes taken from the text (1..4)
    bool valid = false;
};

// Decodes the character that starts at byte `at` (which must be < text.size()).
inline Char decode(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return {b0, 1, true};
    const Char bad{0xFFFD, 1, false};
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return bad;
    }
    if (text.size() - at < len)
        return bad;
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80)
            return bad;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad;
    return {cp, len, true};
}

// Appends the UTF-8 form of a code point (values past U+10FFFF or surrogates
// are written as U+FFFD).
inline void append(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline std::string encode(char32_t cp)
{
    std::string s;
    append(s, cp);
    return s;
}

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The text without White_Space characters at either end.
std::string_view trim(std::string_view text);

}  // namespace pelunox::jalali::utf8
