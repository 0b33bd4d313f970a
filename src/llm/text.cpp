#include "llm/text.hpp"

namespace pelunox::llm::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point that starts at s[i]; sets `len`. Invalid bytes
// decode as themselves with length 1.
uint32_t decode_at(std::string_view s, size_t i, size_t& len)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (need == 1 || i + need > s.size()) {
        len = 1;
        return c;
    }
    uint32_t cp = need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < need; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(d)) {
            len = 1;
            return c;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    len = need;
    return cp;
}

// Start of the code point that ends at s[end - 1].
size_t start_of_last(std::string_view s, size_t end)
{
    size_t i = end - 1;
    size_t steps = 0;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i])) && steps < 3) {
        --i;
        ++steps;
    }
    return i;
}

}  // namespace

size_t char_count(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += !is_continuation(c);
    return n;
}

size_t char_prefix_bytes(std::string_view s, size_t n)
{
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) {
            if (chars == n)
                return i;
            ++chars;
        }
    }
    return s.size();
}

bool is_white_space(uint32_t cp)
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 1;
        uint32_t cp = decode_at(s, i, len);
        if (!is_white_space(cp))
            break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim(std::string_view s)
{
    s = trim_start(s);
    size_t end = s.size();
    while (end > 0) {
        size_t start = start_of_last(s, end);
        size_t len = 1;
        uint32_t cp = decode_at(s, start, len);
        if (start + len != end || !is_white_space(cp))
            break;
        end = start;
    }
    return s.substr(0, end);
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace pelunox::llm::text
