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

std::string_view unicode_trim_start(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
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
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Utf8Char c = utf8_decode(text, start);
        if (!c.valid || start + c.size != end || !is_unicode_space(c.code))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view unicode_trim(std::string_view text) { return unicode_trim_end(unicode_trim_start(text)); }

}  // namespace pelunox
