/*
 * Trims by narrowing a view from either end, so nothing is copied and the result points into the
 * caller's text. Each step first tests for a solid ASCII byte, which ends most trims without
 * decoding.
 */
#include "core/text/unicode.hpp"

#include "core/text/utf8.hpp"

namespace pelunox {

bool is_unicode_space(char32_t cp)
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// An ASCII byte that is not white space: no trimming goes past it.
bool ascii_solid(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D);
}

}  // namespace

std::string_view unicode_trim_start(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        if (ascii_solid(text[i]))
            break;
        Utf8Char c = utf8_decode(text, i);
        if (!c.valid || !is_unicode_space(c.code))
            break;
        i += c.size;
    }
    return text.substr(i);
}

std::string_view unicode_trim_end(std::string_view text)
{
    size_t end = text.size();
    while (end > 0) {
        if (ascii_solid(text[end - 1]))
            break;
        size_t start = end - 1;
        // Steps back over at most three continuation bytes to a possible lead byte; U+3000 is E3
        // 80 80, found from its last 80.
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Utf8Char c = utf8_decode(text, start);
        // The character must end exactly at `end`. In a space followed by a stray 80, the space
        // decodes but stops one byte short, so both bytes stay.
        if (!c.valid || start + c.size != end || !is_unicode_space(c.code))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view unicode_trim(std::string_view text) { return unicode_trim_end(unicode_trim_start(text)); }

}  // namespace pelunox
