#pragma once
// The text body of an OpenDocument file: block containers (office:text,
// sections, index bodies, table cells, text boxes, note bodies, slide
// shapes) into blocks; paragraphs and headings with their runs, links,
// bookmarks, notes and frames; lists with their numbering and numbered
// headings. The reading context is shared by every part of the reader.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/odf/styles.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/xml.hpp"
#include "dedevi/shared/assets.hpp"

namespace pelunox::dedevi::formats::odf::text {

// One conversion's reading state: the style tables, the package and the
// asset sink, the notes met so far, and the counters that continue lists
// and number headings across the whole document.
struct Ctx {
    Ctx(const OdfStyles& styles, Package& package, AssetSink& assets)
        : styles(styles), package(package), assets(assets)
    {
    }

    const OdfStyles& styles;
    Package& package;
    AssetSink& assets;
    std::vector<Note> notes;
    std::map<std::pair<std::string, size_t>, uint64_t> continue_numbering;
    std::map<std::string, uint64_t, std::less<>> continue_lists;
    std::array<uint64_t, kListLevels> outline_counters{};
    std::array<bool, kListLevels> outline_set{};
    // Whether the runs may take their text out of the tree instead of a
    // copy: where the reader meets each of its text nodes once, a text
    // body's flow outside its tables (which may read a row again). The
    // tree is the reader's own, built for it and let go after.
    bool take_text = false;
};

Expected<std::vector<Block>> parse_container(const Element& element, Ctx& ctx);
Expected<void> parse_block_elem(const Element& element, Ctx& ctx, std::vector<Block>& blocks);

// A paragraph's or heading's inlines, and the blocks of text boxes inside it.
struct InlineContent {
    std::vector<Inline> inlines;
    std::vector<Block> blocks;
};
Expected<InlineContent> parse_inline_content(const Element& element, Ctx& ctx);
Expected<StyleDelta> paragraph_base(const Element& element, const OdfStyles& styles);
Expected<void> walk_inlines(const Element& element, Ctx& ctx, StyleDelta emphasis, InlineContent& out);
Expected<void> walk_frame(const Element& frame, Ctx& ctx, InlineContent& out);

// The blocks of one text:list at `depth`; `path` holds the numbers of the
// enclosing items.
Expected<std::vector<Block>> parse_list(const Element& list, Ctx& ctx, size_t depth,
                                        const std::optional<std::string>& inherited_style,
                                        const std::vector<uint64_t>& path);
// The number of a heading from the outline style, followed by one space.
std::optional<std::string> heading_label(const Element& heading, uint64_t level, Ctx& ctx);

}  // namespace pelunox::dedevi::formats::odf::text
