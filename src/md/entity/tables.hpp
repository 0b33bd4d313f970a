#pragma once
// The fixed lookup tables of the text decoders: named character references
// and emoji shortcodes, each sorted by name (byte order) for binary search.

#include <array>
#include <string_view>

namespace pelunox::md::entity {

struct NamedRef {
    std::string_view name;
    std::string_view value;  // UTF-8; empty for a reference that is removed
};

struct Shortcode {
    std::string_view name;
    std::string_view value;  // UTF-8 emoji
};

template <typename Row, size_t N>
constexpr bool names_sorted(const std::array<Row, N>& rows)
{
    for (size_t i = 1; i < N; ++i)
        if (!(rows[i - 1].name < rows[i].name))
            return false;
    return true;
}

extern const std::array<NamedRef, 65> kNamedRefs;
extern const std::array<Shortcode, 170> kShortcodes;

}  // namespace pelunox::md::entity
