// What a drawing, VML picture or embedded object contributes to a Word
// paragraph: its text boxes, a chart or diagram, or one image.

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "dedevi/formats/docx/content.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/shared/drawingml.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::docx::content {

namespace {

// Given to each embedded object, whatever its ProgID says.
constexpr std::string_view kOleMediaType = "application/vnd.ms-ole-object";

// The blocks of a chart or diagram part named by relationship `id`; none
// when the part is missing or corrupt (with a warning for the latter).
Expected<std::vector<Block>> graphic_part_blocks(Ctx& ctx, std::string_view id, std::string_view what,
                                                 std::vector<Block> (*to_blocks)(const Element&))
{
    auto found = TRY(relationships::rel_target_bytes(ctx.package, ctx.rels, ctx.part, id));
    if (!found)
        return std::vector<Block>{};
    auto parsed = xml::parse_xml(*found->second);
    if (!parsed) {
        // A limit error ends the conversion, while plain corruption costs only this one graphic.
        if (parsed.error().is_limit())
            return failure(std::move(parsed.error()));
        logging::warn(kContentLogTarget,
                      fmt::format("skipping corrupt {} part {}: {}", what, found->first, parsed.error().display()));
        return std::vector<Block>{};
    }
    return to_blocks(*parsed);
}

}  // namespace

void collect_text_boxes(const Element& element, std::vector<const Element*>& out)
{
    for (const Element* child : element.child_elems()) {
        // A fallback repeats the content of its sibling choice for older readers, so following
        // both would give the same text twice.
        if (child->is(xml::kMarkupCompatibility, "Fallback"))
            continue;
        if (child->is(kW, "txbxContent")) {
            out.push_back(child);
            // The search does not go below a box it has found, so a box nested inside another is
            // not listed beside it.
            continue;
        }
        collect_text_boxes(*child, out);
    }
}

// The first kind of content found decides, and the rest of the drawing is ignored: text boxes,
// then chart, diagram, embedded object and picture, and last a bare description. A group holding a
// text box and a picture therefore gives only the text of the box.
Expected<void> InlineWalker::walk_drawing(const Element& drawing)
{
    std::vector<const Element*> boxes;
    collect_text_boxes(drawing, boxes);
    if (!boxes.empty()) {
        std::vector<Block> blocks;
        for (const Element* box : boxes)
            for (auto& b : TRY(parse_blocks(*box, ctx_)))
                blocks.push_back(std::move(b));
        push_blocks(std::move(blocks));
        return {};
    }

    std::string alt;
    if (const Element* doc_pr = drawing.first_descendant(kWp, "docPr"))
        alt = text::clean_text(doc_pr->attr(kWp, "descr").value_or(""));
    // Trimming serves only this test, so a description of nothing but spaces counts as none. The
    // text passed on is the untrimmed one.
    const bool has_alt = !unicode_trim(alt).empty();

    // Once a chart with an id is found the method returns, even if its part is missing or corrupt
    // and yields no blocks. A chart without an id falls through to the checks below.
    if (const Element* chart = drawing.first_descendant(drawingml::kChartNs, "chart"))
        if (auto id = chart->attr_qualified(kR, "id")) {
            push_blocks(TRY(graphic_part_blocks(ctx_, *id, "chart", &drawingml::chart_blocks)));
            return {};
        }
    if (const Element* rel_ids = drawing.first_descendant(drawingml::kDiagramNs, "relIds"))
        if (auto id = rel_ids->attr_qualified(kR, "dm")) {
            push_blocks(TRY(graphic_part_blocks(ctx_, *id, "diagram", &drawingml::diagram_blocks)));
            return {};
        }

    // Checked before pictures because an embedded object commonly carries a preview image, which
    // would otherwise be taken in its place.
    if (const Element* ole = drawing.first_descendant(kOffice, "OLEObject")) {
        std::string prog_id(ole->attr(kOffice, "ProgID").value_or("object"));
        // Never empty: with neither a description nor a ProgID it reads "Embedded object: object".
        std::string ole_alt = has_alt ? alt : "Embedded object: " + prog_id;
        std::optional<ImageSource> source;
        if (auto id = ole->attr_qualified(kR, "id")) {
            // The object's bytes are not read unless the sink keeps bytes.
            const Relationship* rel = ctx_.rels.get(*id);
            if (rel && !rel->external) {
                // Here the part only has to exist: the asset is registered under its path with
                // empty bytes. Otherwise the bytes are fetched and handed to the sink.
                if (!ctx_.sink.keeps_bytes()) {
                    auto target = path::resolve(ctx_.part, rel->target);
                    if (target && ctx_.package.has_part(target->part))
                        source = ImageSource::from_asset(TRY(ctx_.add_asset(kOleMediaType, target->part, {})));
                } else if (auto found = TRY(relationships::rel_target_bytes(ctx_.package, ctx_.rels, ctx_.part, *id))) {
                    source = ImageSource::from_asset(TRY(ctx_.add_asset(kOleMediaType, found->first, *found->second)));
                }
            }
        }
        // Pushed even when source is empty, as for an external or missing object, so the reader
        // still sees that something was embedded here.
        push(Inline{Inline::Image{std::move(ole_alt), std::move(source)}});
        return {};
    }

    std::optional<std::string_view> reference;
    // An embedded picture is preferred to a linked one, and the VML imagedata is consulted only if
    // no blip gave a reference.
    if (const Element* blip = drawing.first_descendant(drawingml::kMainNs, "blip")) {
        reference = blip->attr_qualified(kR, "embed");
        if (!reference)
            reference = blip->attr_qualified(kR, "link");
    }
    if (!reference)
        if (const Element* data = drawing.first_descendant(kVml, "imagedata"))
            reference = data->attr_qualified(kR, "id");
    if (reference) {
        auto source = TRY(assets::rel_image_source(ctx_.package, ctx_.rels, ctx_.part, ctx_.sink, *reference));
        // An image that cannot be found is kept as its description alone. With no description
        // either, nothing is pushed.
        if (source || has_alt)
            push(Inline{Inline::Image{std::move(alt), std::move(source)}});
        return {};
    }
    // A shape with no picture still leaves its description in the text, as an image without a
    // source.
    if (has_alt)
        push(Inline{Inline::Image{std::move(alt), std::nullopt}});
    return {};
}

}  // namespace pelunox::dedevi::formats::docx::content
