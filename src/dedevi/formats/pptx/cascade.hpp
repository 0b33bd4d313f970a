#pragma once
// The text style cascade of a presentation: list and emphasis properties
// read from level styles, placeholders and paragraph and run properties,
// and merged weakest first (presentation defaults, master text style,
// master and layout placeholders, shape list style, paragraph, run).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi::formats::pptx {

inline constexpr std::string_view kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kLogTarget = "dedevi::formats::pptx";

enum class NumWrap { Period, ParenR, ParenBoth, Plain };

namespace num_wrap {
// None for Period: the list's own marker ("3.") says it.
std::optional<std::string> label(NumWrap wrap, MarkerKind marker, uint64_t number);
}  // namespace num_wrap

struct TextProps {
    enum Bullet : uint8_t { Inherit = 0, None = 1, Char = 2, AutoNum = 3 };
    uint8_t bullet = Inherit;
    MarkerKind marker = MarkerKind::Decimal;
    NumWrap wrap = NumWrap::Period;
    int64_t start = 1;
    std::optional<bool> bold, italic, strike, code;

    // The bullet group as a unit, each flag on its own; `over` wins.
    static TextProps merge(const TextProps& base, const TextProps& over);
};

struct LevelStyle {
    std::array<TextProps, 9> levels;
    const TextProps& level(uint64_t n) const { return levels[n > 8 ? 8 : n]; }
};

struct Placeholder {
    std::string ph_type;
    std::optional<std::string> idx;
    LevelStyle lst_style;
};

struct PhInfo {
    std::string ph_type = "body";
    std::optional<std::string> idx;
};

namespace cascade {
bool is_title(std::string_view ph_type);
TextProps rpr_delta(const Element& rpr);
TextProps paragraph_props(const Element& ppr);
LevelStyle parse_level_styles(const Element* list_style);
std::vector<Placeholder> collect_placeholders(const Element& shape_tree);
const Placeholder* match_placeholder(const std::vector<Placeholder>& list, std::string_view ph_type,
                                     const std::optional<std::string>& idx);
// The first p:ph below a shape as its placeholder identity.
std::optional<PhInfo> placeholder_of(const Element& shape);
}  // namespace cascade

}  // namespace pelunox::dedevi::formats::pptx
