#pragma once
// What the OpenDocument reader takes from styles: the emphasis a paragraph
// or text style switches on or off (through parent styles and family
// defaults, each resolved once and remembered), the list styles and the
// outline style as ten levels each, and the label pattern of a level.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/list_build.hpp"

namespace pelunox::dedevi::formats::odf {

struct ListLevel {
    std::string num_prefix;
    std::optional<std::string> num_suffix;
    uint64_t start = 1;  // at most 4,294,967,295
    uint64_t display_levels = 1;
    MarkerKind kind = MarkerKind::Bullet;  // bullet also stands for "no number"

    bool numbered() const { return kind != MarkerKind::Bullet; }
    // Prefix, the shown levels joined by ".", suffix.
    numbering::NumberPattern pattern(size_t index) const;
};

inline constexpr size_t kListLevels = 10;
using ListLevels = std::array<ListLevel, kListLevels>;

class OdfStyles {
public:
    // Adds the definitions of one parsed part (styles.xml first, then
    // content.xml); a later definition with the same key wins. The tree must
    // outlive this table.
    void collect(const Element& document);

    // The resolved emphasis of a style of `family` ("paragraph", "text");
    // Malformed on an inheritance cycle.
    Expected<StyleDelta> delta(std::string_view family, std::string_view name) const;

    // The level at `depth` of a list style; the default level when the name
    // is unknown or the depth is past the last level.
    ListLevel list_level(std::string_view name, size_t depth) const;
    const ListLevels* list_levels(std::string_view name) const;
    const std::optional<ListLevels>& outline() const { return outline_; }

private:
    struct StyleEntry {
        std::optional<std::string> parent;
        const Element* element = nullptr;
    };

    std::optional<ListLevels> outline_;
    std::unordered_map<std::string, StyleEntry> styles_;
    std::map<std::string, ListLevels, std::less<>> list_styles_;
    std::unordered_map<std::string, StyleDelta> defaults_;
    mutable std::unordered_map<std::string, StyleDelta> cache_;
    mutable std::string key_;  // the key delta looks up
};

namespace styles {
ListLevels parse_list_style(const Element& style);
// Digits with an optional "+"; above 4,294,967,295 clamps, past 64 bits fails.
std::optional<uint64_t> parse_start(std::string_view text);
StyleDelta text_properties_delta(const Element& style);
}  // namespace styles

}  // namespace pelunox::dedevi::formats::odf
