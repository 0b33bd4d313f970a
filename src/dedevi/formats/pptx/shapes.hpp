#pragma once
// One slide's shape tree into blocks: titles as level-2 headings, text
// bodies as paragraphs and lists with their own numbering, pictures as
// images, graphic frames as tables, charts, diagrams or embedded objects.
// Its numbering restarts per text body; the other readers keep theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dedevi/formats/pptx/cascade.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/relationships.hpp"
#include "dedevi/shared/assets.hpp"

namespace pelunox::dedevi::formats::pptx {

struct LayoutInfo {
    std::vector<Placeholder> placeholders;
    std::optional<std::string> master;
};

struct MasterInfo {
    std::vector<Placeholder> placeholders;
    LevelStyle title_style, body_style, other_style;
};

struct SlideCtx {
    Package& package;
    const Relationships& rels;
    std::string part;
    AssetSink& assets;
    const LevelStyle& defaults;
    uint64_t& list_counter;
    const std::unordered_map<std::string, std::string>& anchors;
    const LayoutInfo* layout = nullptr;
    const MasterInfo* master = nullptr;

    // The inherited properties of a paragraph at `level` of a shape.
    TextProps base_props(const std::optional<PhInfo>& ph, const LevelStyle& shape_style, uint64_t level) const;
};

Expected<void> parse_shapes(const Element& container, SlideCtx& ctx, std::vector<Block>& blocks);
Expected<void> parse_text_body(const Element& body, SlideCtx& ctx, const std::optional<PhInfo>& ph,
                               std::vector<Block>& blocks);
std::vector<Inline> parse_para_inlines(const Element& paragraph, const SlideCtx& ctx, StyleDelta::Flags base);
Expected<void> parse_graphic_frame(const Element& frame, SlideCtx& ctx, std::vector<Block>& blocks);

}  // namespace pelunox::dedevi::formats::pptx
