/*
 * Two views of UTF-8 live side by side here. Counting and cutting take every byte that is not a
 * continuation byte as the start of a character and check nothing else, so they also work on
 * malformed text. utf8_valid and utf8_lossy rest on utf8_decode, the strict rule, and pass over
 * ASCII runs before calling it.
 */
#include "core/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelunox {

Utf8Char utf8_decode(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return {b0, 1, true};
    const Utf8Char bad{0xFFFD, 1, false};
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so
    // the ranges leave them out.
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
        // Each continuation byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` catches the overlong forms the lead byte lets through, such as E0 80 80, which decodes
    // to 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad;
    return {cp, len, true};
}

std::string utf8_encode(char32_t cp)
{
    std::string out;
    utf8_append(out, cp);
    return out;
}

size_t utf8_char_count(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

size_t utf8_prefix_bytes(std::string_view text, size_t n)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Tested at the start of the next character, so the last one counted keeps its
            // continuation bytes: in C3 A9 21, one character ends at 2.
            if (chars == n)
                return i;
            ++chars;
        }
    }
    return text.size();
}

bool utf8_well_formed(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

size_t ascii_run_end(std::string_view text, size_t from)
{
    size_t i = from;
#if defined(__SSE2__)
    // Long runs (a whole part of ASCII markup) sixty-four bytes at a time.
    const char* s = text.data();
    for (; i + 64 <= text.size(); i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        // One high bit in the block ends this loop; the narrower ones below then find the exact
        // byte.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // Copied because the address need not be aligned. The mask is the same in every byte, so
        // byte order does not matter.
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

bool utf8_valid(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        i = ascii_run_end(s, i);
        // utf8_decode needs a byte to read at `i`.
        if (i >= s.size())
            break;
        Utf8Char c = utf8_decode(s, i);
        if (!c.valid)
            return false;
        i += c.size;
    }
    return true;
}

std::string utf8_first_chars(std::string_view s, size_t n)
{
    return std::string(s.substr(0, utf8_prefix_bytes(s, n)));
}

std::string utf8_last_chars(std::string_view s, size_t n)
{
    size_t start = s.size();
    for (size_t chars = 0; start > 0 && chars < n;) {
        --start;
        // Continuation bytes are passed uncounted, so the walk stops on a lead byte.
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80)
            ++chars;
    }
    return std::string(s.substr(start));
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
            ++j;
        out.append(bytes.substr(i, j - i));
        i = j;
        if (i >= bytes.size())
            break;
        Utf8Char c = utf8_decode(bytes, i);
        if (c.valid)
            out.append(bytes.substr(i, c.size));
        else
            out += "\xEF\xBF\xBD";
        // An invalid byte moves on by one, so a sequence cut short, E2 80, becomes two U+FFFD.
        i += c.size;
    }
    return out;
}

}  // namespace pelunox
