/*
 * Turns the pages of a presentation into one flat run of blocks. For each page, walk_shapes sorts
 * what it finds into three lists, going down into groups with the same lists, and
 * parse_presentation then puts them out as title, body and notes. That order holds even when the
 * title frame comes last on the page. Text, tables and pictures are read by the text and table
 * readers, which share one ctx across all pages.
 */
#include "dedevi/formats/odf/presentation.hpp"

#include <algorithm>

#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/odf/table.hpp"

namespace pelunox::dedevi::formats::odf {

namespace {

// The namespace is tested as well as the name, since names such as "line" or "path" mean a shape
// only in the drawing vocabulary. An element without a namespace is no shape.
bool is_text_shape(const Element& e)
{
    static constexpr std::string_view kShapes[] = {"rect",    "path",      "line",      "ellipse",
                                                   "polygon", "caption", "connector", "custom-shape"};
    return e.ns && *e.ns == kDraw && std::find(std::begin(kShapes), std::end(kShapes), e.name) != std::end(kShapes);
}

bool is_skipped_class(std::string_view cls)
{
    return cls == "date-time" || cls == "page-number" || cls == "footer" || cls == "header";
}

void append_blocks(std::vector<Block>& to, std::vector<Block> from)
{
    for (auto& block : from)
        to.push_back(std::move(block));
}

Expected<std::vector<Block>> frame_blocks(const Element& frame, text::Ctx& ctx)
{
    std::vector<Block> blocks;
    for (const Element* child : frame.child_elems()) {
        if (child->is(kDraw, "text-box")) {
            append_blocks(blocks, TRY(text::parse_container(*child, ctx)));
        } else if (child->is(kTable, "table")) {
            // A table without rows comes back as no block and adds nothing.
            if (auto table = TRY(table::parse_table(*child, ctx)))
                blocks.push_back(std::move(*table));
        } else if (child->is(kDraw, "image")) {
            // walk_frame gets the whole frame, not this one image, so the loop must end here: a
            // second image child would send the same frame through again.
            text::InlineContent picture;
            TRY(text::walk_frame(frame, ctx, picture));
            if (!inlines_are_empty(picture.inlines))
                blocks.push_back(Block{Block::Paragraph{std::move(picture.inlines)}});
            append_blocks(blocks, std::move(picture.blocks));
            break;
        }
    }
    return blocks;
}

// Notes pages carry the same header, footer, date and page-number
// placeholders as slides ("<number>"); they are skipped there too.
Expected<void> walk_notes(const Element& notes, text::Ctx& ctx, std::vector<Block>& out)
{
    for (const Element* frame : notes.descendants(kDraw, "frame")) {
        if (is_skipped_class(frame->attr(kPresentation, "class").value_or("")))
            continue;
        // A frame without a text box, such as one that holds just a picture, adds nothing to the
        // notes.
        if (const Element* box = frame->find(kDraw, "text-box"))
            append_blocks(out, TRY(text::parse_container(*box, ctx)));
    }
    return {};
}

}  // namespace

// Copies the inlines, as the caller keeps its blocks. Paragraphs "Plan", an empty one and "Goals"
// give one heading with a single line break between the two texts.
void push_title_heading(const std::vector<Block>& blocks, std::vector<Block>& titles)
{
    std::vector<Inline> inlines;
    bool any = false;
    for (const Block& block : blocks) {
        const auto* p = std::get_if<Block::Paragraph>(&block.v);
        if (!p || inlines_are_empty(p->inlines))
            continue;
        if (any)
            inlines.push_back(Inline{Inline::LineBreak{}});
        inlines.insert(inlines.end(), p->inlines.begin(), p->inlines.end());
        any = true;
    }
    // Without any text there is no heading, rather than an empty one.
    if (!any)
        return;
    std::string anchor;
    // Has to run before the inlines are moved into the heading.
    collect_plain_text(inlines, anchor);
    titles.push_back(Block{Block::Heading{2, std::move(inlines), std::move(anchor)}});
}

Expected<void> walk_shapes(const Element& container, text::Ctx& ctx, SlideLists& lists)
{
    for (const Element* child : container.child_elems()) {
        if (child->is(kPresentation, "notes")) {
            TRY(walk_notes(*child, ctx, lists.notes));
        } else if (child->is(kDraw, "g")) {
            TRY(walk_shapes(*child, ctx, lists));
        } else if (is_text_shape(*child)) {
            // Shapes drawn without text are common; those with no paragraph or list of their own
            // are passed over.
            if (child->find(kText, "p") || child->find(kText, "list"))
                append_blocks(lists.body, TRY(text::parse_container(*child, ctx)));
        } else if (child->is(kDraw, "frame")) {
            // A frame without a class counts as body content.
            const std::string_view cls = child->attr(kPresentation, "class").value_or("");
            if (is_skipped_class(cls))
                continue;
            std::vector<Block> blocks = TRY(frame_blocks(*child, ctx));
            if (cls == "title")
                push_title_heading(blocks, lists.title);
            else
                append_blocks(lists.body, std::move(blocks));
        }
    }
    return {};
}

Expected<std::vector<Block>> parse_presentation(const Element& presentation, text::Ctx& ctx)
{
    std::vector<Block> out;
    for (const Element* page : presentation.find_all(kDraw, "page")) {
        SlideLists lists;
        TRY(walk_shapes(*page, ctx, lists));
        append_blocks(out, std::move(lists.title));
        append_blocks(out, std::move(lists.body));
        // A page without notes text gets no empty quote.
        if (!lists.notes.empty())
            out.push_back(Block{Block::Quote{std::move(lists.notes)}});
    }
    return out;
}

}  // namespace pelunox::dedevi::formats::odf
