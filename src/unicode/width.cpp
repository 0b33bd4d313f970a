/*
 * Measures terminal columns by looking characters up in two range tables. str_width decodes the
 * text and adds up char_width, with a shortcut for ASCII bytes; char_width searches the zero-width
 * table, then the wide one.
 */
#include "unicode/width.hpp"

#include <algorithm>
#include <array>

#include "core/text/utf8.hpp"

namespace pelunox::unicode {

namespace {

struct WidthRange {
    char32_t from;
    char32_t to;
};

template <size_t N>
constexpr bool ranges_sorted(const std::array<WidthRange, N>& ranges)
{
    for (size_t i = 0; i < N; ++i) {
        if (ranges[i].from > ranges[i].to)
            return false;
        // Touching ends count as an overlap: a range ending at 0x036F needs the next to start at
        // 0x0370 or later.
        if (i > 0 && ranges[i - 1].to >= ranges[i].from)
            return false;
    }
    return true;
}

constexpr std::array<WidthRange, 14> kZeroWidth{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
}};

constexpr std::array<WidthRange, 15> kWide{{
    {0x1100, 0x115F},   {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
}};

static_assert(ranges_sorted(kZeroWidth), "zero-width ranges must be sorted and disjoint");
static_assert(ranges_sorted(kWide), "wide ranges must be sorted and disjoint");

template <size_t N>
bool in_width_ranges(const std::array<WidthRange, N>& ranges, char32_t c)
{
    // Finds the first range that starts after `c`; only the one before it can hold `c`. For 0x0301
    // that is 0x0300 to 0x036F, a match. Unsorted ranges would break this search.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const WidthRange& r) { return v < r.from; });
    return it != ranges.begin() && c <= std::prev(it)->to;
}

}  // namespace

unsigned char_width(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return 0;
    // Both tables start at 0x0300 or above, so a range added below that would never be consulted.
    if (c < 0x300)
        return 1;
    if (in_width_ranges(kZeroWidth, c))
        return 0;
    if (in_width_ranges(kWide, c))
        return 2;
    return 1;
}

size_t str_width(std::string_view s)
{
    size_t width = 0;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // Must agree with char_width for ASCII: controls and DEL take no column.
        if (b < 0x80) {
            width += (b >= 0x20 && b != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        const Utf8Char ch = utf8_decode(s, i);
        width += char_width(ch.code);
        i += ch.size;
    }
    return width;
}

}  // namespace pelunox::unicode
