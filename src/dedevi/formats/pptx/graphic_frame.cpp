// Graphic frames of a slide: tables, embedded objects, charts, diagrams.

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "dedevi/formats/pptx/shapes.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/package/part_name.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/drawingml.hpp"

namespace pelunox::dedevi::formats::pptx {

namespace {

constexpr std::string_view kOleType = "application/vnd.ms-ole-object";

bool truthy(std::optional<std::string_view> v) { return v && (*v == "true" || *v == "1"); }

// Yields at least 1: absent, empty, zero, non-numeric and too large text all count as a span of 1,
// while "+3" gives 3.
uint32_t span_of(std::optional<std::string_view> v)
{
    if (!v)
        return 1;
    std::string_view s = *v;
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return 1;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 1;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit product cannot wrap and the final cast loses nothing.
        if (value > UINT32_MAX)
            return 1;
    }
    return value == 0 ? 1 : static_cast<uint32_t>(value);
}

// Appends to `blocks` only at the end, so a failing cell leaves no partial table behind, and a
// table without rows adds nothing.
Expected<void> table(const Element& tbl, SlideCtx& ctx, std::vector<Block>& blocks)
{
    const Element* props = tbl.find(kA, "tblPr");
    const bool header = props && truthy(props->attr(kA, "firstRow"));
    GridBuilder grid;
    for (const Element* tr : tbl.find_all(kA, "tr")) {
        grid.next_row();
        for (const Element* tc : tr->find_all(kA, "tc")) {
            // A cell that continues a merge is only reported as covered and its text is not read;
            // the extent comes from gridSpan and rowSpan of the cell that starts the merge.
            if (truthy(tc->attr(kA, "hMerge")) || truthy(tc->attr(kA, "vMerge"))) {
                grid.covered();
                continue;
            }
            Cell cell;
            // Cell text has no placeholder, so its style comes from the master's other style
            // instead of the title or body style.
            if (const Element* body = tc->find(kA, "txBody"))
                TRY(parse_text_body(*body, ctx, std::nullopt, cell.blocks));
            cell.colspan = span_of(tc->attr(kA, "gridSpan"));
            cell.rowspan = span_of(tc->attr(kA, "rowSpan"));
            TRY(grid.place(std::move(cell)));
        }
    }
    Table built = std::move(grid).finish(false);
    if (built.rows.empty())
        return {};
    // The firstRow flag enters only as a count of 1 or 0; the final number of header rows is
    // settled with the built table at hand.
    built.header_rows = header::resolve_header_rows(built, header ? 1 : 0);
    blocks.push_back(Block{std::move(built)});
    return {};
}

// An image paragraph is added in every successful case: when the relationship is missing, external
// or has no usable target, the label stands without a source. An object without a name and progId
// is labelled "Embedded object: object".
Expected<void> embedded_object(const Element& ole, SlideCtx& ctx, std::vector<Block>& blocks)
{
    const std::string prog_id(ole.attr(kP, "progId").value_or("object"));
    std::string label(unicode_trim(ole.attr(kP, "name").value_or("")));
    if (label.empty())
        label = "Embedded object: " + prog_id;
    std::optional<ImageSource> source;
    if (auto id = ole.attr_qualified(kR, "id")) {
        // Names only: the object's bytes are not read unless the sink keeps them.
        const Relationship* rel = ctx.rels.get(*id);
        if (rel && !rel->external) {
            // Without kept bytes the part is only resolved and checked for presence, and the asset
            // is added with empty content; otherwise the part is loaded and its bytes are passed
            // on.
            if (!ctx.assets.keeps_bytes()) {
                auto target = path::resolve(ctx.part, rel->target);
                if (target && ctx.package.has_part(target->part))
                    source = ImageSource::from_asset(TRY(ctx.assets.add(kOleType, target->part, {})));
            } else if (auto found = TRY(relationships::rel_target_bytes(ctx.package, ctx.rels, ctx.part, *id))) {
                source = ImageSource::from_asset(TRY(ctx.assets.add(kOleType, found->first, *found->second)));
            }
        }
    }
    blocks.push_back(Block{Block::Paragraph{{Inline{Inline::Image{std::move(label), std::move(source)}}}}});
    return {};
}

// Charts and diagrams share this path and differ only in `what`, used in the warning, and in the
// converter `to_blocks`. A target that yields no bytes adds nothing and is no error.
Expected<void> graphic_part(SlideCtx& ctx, std::string_view id, std::string_view what,
                            std::vector<Block> (*to_blocks)(const Element&), std::vector<Block>& blocks)
{
    auto found = TRY(relationships::rel_target_bytes(ctx.package, ctx.rels, ctx.part, id));
    if (!found)
        return {};
    auto parsed = xml::parse_xml(*found->second);
    if (!parsed) {
        // Exceeding a limit ends the whole conversion, while any other parse error costs just this
        // graphic: it is logged and the slide reads on.
        if (parsed.error().is_limit())
            return failure(std::move(parsed.error()));
        logging::warn(kLogTarget, fmt::format("skipping corrupt {} part {}: {}", what, found->first, parsed.error().display()));
        return {};
    }
    for (auto& b : to_blocks(*parsed))
        blocks.push_back(std::move(b));
    return {};
}

}  // namespace

// The first kind found decides, in the order table, embedded object, chart, diagram. A chart
// without a relationship id falls through to the diagram test, and a frame of no known kind
// succeeds without output.
Expected<void> parse_graphic_frame(const Element& frame, SlideCtx& ctx, std::vector<Block>& blocks)
{
    if (const Element* tbl = frame.first_descendant(kA, "tbl"))
        return table(*tbl, ctx, blocks);
    if (const Element* ole = frame.first_descendant(kP, "oleObj"))
        return embedded_object(*ole, ctx, blocks);
    if (const Element* chart = frame.first_descendant(drawingml::kChartNs, "chart"))
        if (auto id = chart->attr_qualified(kR, "id"))
            return graphic_part(ctx, *id, "chart", &drawingml::chart_blocks, blocks);
    if (const Element* rel_ids = frame.first_descendant(drawingml::kDiagramNs, "relIds")) {
        if (auto dm = rel_ids->attr_qualified(kR, "dm"))
            return graphic_part(ctx, *dm, "diagram", &drawingml::diagram_blocks, blocks);
        return {};
    }
    return {};
}

}  // namespace pelunox::dedevi::formats::pptx
