#pragma once
// OpenDocument presentations: each slide's title frames as level-2
// headings, its text shapes, frames, pictures and tables in document
// order, and its speaker notes as one quote block after the body.

#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/odf/text.hpp"

namespace pelunox::dedevi::formats::odf {

// The blocks of every draw:page among the children of office:presentation.
Expected<std::vector<Block>> parse_presentation(const Element& presentation, text::Ctx& ctx);

struct SlideLists {
    std::vector<Block> title;
    std::vector<Block> body;
    std::vector<Block> notes;
};

// The blocks of one draw:page or draw:g, appended to the slide's lists.
Expected<void> walk_shapes(const Element& container, text::Ctx& ctx, SlideLists& lists);
// One heading of the title frame's non-empty paragraphs, joined by line breaks.
void push_title_heading(const std::vector<Block>& blocks, std::vector<Block>& titles);

}  // namespace pelunox::dedevi::formats::odf
