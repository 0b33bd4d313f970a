// Block containers and paragraph kinds of the Word body walk.

#include <fmt/format.h>

#include "dedevi/formats/docx/content.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package/relationships.hpp"
#include "dedevi/shared/drawingml.hpp"

namespace pelunox::dedevi::formats::docx::content {

namespace {

// Takes a null parent, so callers can chain optional elements without checking each one.
std::optional<std::string_view> child_val(const Element* parent, std::string_view local)
{
    const Element* e = parent ? parent->find(kW, local) : nullptr;
    return e ? e->attr(kW, "val") : std::nullopt;
}

struct NumberingRef {
    uint64_t num_id = 0;
    uint64_t level = 0;
};

// The numbering instance and level a paragraph refers to, by its own
// "numPr" or by its style chain; none when it is not numbered.
Expected<std::optional<NumberingRef>> numbering_ref(const Element* ppr, const std::optional<std::string>& style,
                                                    Ctx& ctx)
{
    const Element* numpr = ppr ? ppr->find(kW, "numPr") : nullptr;
    std::optional<uint64_t> num_id = parse_unsigned<uint64_t>(child_val(numpr, "numId"));
    // The style chain is asked only when the paragraph has no readable "numId". An explicit 0 thus
    // skips the chain and then reads as unnumbered, which is how a paragraph sheds the numbering
    // of its style.
    if (!num_id && style) {
        num_id = TRY(ctx.styles.first_along_chain(
            *style, "numId", [](std::string_view, const Style& s) { return parse_unsigned<uint64_t>(s.num_id); }));
    }
    if (!num_id || *num_id == 0)
        return std::optional<NumberingRef>();
    auto instance = ctx.numbering.find(*num_id);
    // Turning an undefined instance into "not numbered" here is what lets parse_paragraph use at()
    // on the table without it throwing.
    if (instance == ctx.numbering.end()) {
        logging::debug(kContentLogTarget, fmt::format("paragraph references undefined numbering instance {}", *num_id));
        return std::optional<NumberingRef>();
    }
    std::optional<uint64_t> level = parse_unsigned<uint64_t>(child_val(numpr, "ilvl"));
    if (!level && style) {
        const auto& level_styles = instance->second.level_styles;
        // Without a level of its own, the paragraph takes the level whose "pStyle" names the
        // nearest style in its chain, else level 0. The answer depends on the instance, so its id
        // is part of the memo key: "ilvl5" and "ilvl7" are remembered apart.
        level = TRY(ctx.styles.first_along_chain(*style, fmt::format("ilvl{}", *num_id),
                                                 [&](std::string_view id, const Style&) -> std::optional<uint64_t> {
                                                     for (size_t i = 0; i < level_styles.size(); ++i)
                                                         if (level_styles[i] && *level_styles[i] == id)
                                                             return i;
                                                     return std::nullopt;
                                                 }));
    }
    return std::optional<NumberingRef>(NumberingRef{*num_id, level.value_or(0)});
}

// Keeps the order of text and blocks: inlines, a block and more inlines become a paragraph, the
// block and a second paragraph.
void append_plain(std::vector<Piece> pieces, std::vector<Block>& blocks)
{
    for (auto& piece : pieces) {
        if (auto* inlines = std::get_if<std::vector<Inline>>(&piece.v))
            blocks.push_back(Block{Block::Paragraph{std::move(*inlines)}});
        else
            for (auto& b : std::get<std::vector<Block>>(piece.v))
                blocks.push_back(std::move(b));
    }
}

}  // namespace

const std::vector<std::string>& understood_namespaces()
{
    static const std::vector<std::string> kUnderstood = {
        std::string(kW),        std::string(drawingml::kMainNs), std::string(kPic),
        std::string(kWp),       std::string(xml::kMarkupCompatibility),
        std::string(drawingml::kChartNs), std::string(drawingml::kDiagramNs),
        std::string(kVml),      std::string(kOffice),
        std::string(kWps),      std::string(kWpg)};
    return kUnderstood;
}

Expected<std::vector<Block>> parse_blocks(const Element& container, Ctx& ctx)
{
    std::vector<Block> blocks;
    std::vector<ListEntry> pending;
    TRY(collect_blocks(container, ctx, blocks, pending));
    // A list that runs to the end of the container has nothing after it to flush it, so its items
    // would be lost without this call.
    list::flush_list(blocks, pending);
    return blocks;
}

// Consecutive list items gather in pending until something else ends the list. The recursive calls
// share both vectors, so a list that crosses the edge of a content control or custom XML element
// stays one list.
Expected<void> collect_blocks(const Element& container, Ctx& ctx, std::vector<Block>& blocks,
                              std::vector<ListEntry>& pending)
{
    for (const Element* child : container.child_elems()) {
        if (child->is(xml::kMarkupCompatibility, "AlternateContent")) {
            if (const Element* branch = mc::alternate_branch(*child, understood_namespaces()))
                TRY(collect_blocks(*branch, ctx, blocks, pending));
            continue;
        }
        if (!child->ns || *child->ns != kW)
            continue;
        if (child->name == "p") {
            auto [kind, pieces] = TRY(parse_paragraph(*child, ctx));
            if (auto* item = std::get_if<ParaKind::ListItem>(&kind.v)) {
                // Text and blocks are parted so that the item starts with one paragraph holding
                // all its text, followed by the blocks.
                auto [inlines, extra] = split_pieces(std::move(pieces));
                ListEntry entry;
                entry.blocks.push_back(Block{Block::Paragraph{std::move(inlines)}});
                for (auto& b : extra)
                    entry.blocks.push_back(std::move(b));
                entry.label = std::move(item->label);
                entry.list_id = item->list_key;
                entry.kind = item->kind;
                // The level comes from the document as 64 bits; clamping keeps a huge value from
                // wrapping round to a shallow one.
                entry.level = static_cast<uint32_t>(std::min<uint64_t>(item->level, UINT32_MAX));
                entry.number = item->number;
                pending.push_back(std::move(entry));
                continue;
            }
            // The gathered items come before this paragraph, so they must be written out first.
            // Plain paragraphs end a list too, even empty ones.
            list::flush_list(blocks, pending);
            if (auto* heading = std::get_if<ParaKind::Heading>(&kind.v)) {
                auto [inlines, extra] = split_pieces(std::move(pieces));
                // A heading without text is dropped along with its number, but blocks anchored in
                // it are kept. Its counter has already moved on by then.
                if (!inlines_are_empty(inlines)) {
                    // The prefix goes in after the rebasing, so it stays plain and takes no part
                    // in the comparison with the heading's base.
                    delta::rebase_emphasis(inlines, {heading->base.bold, heading->base.italic, heading->base.strike});
                    if (heading->prefix)
                        inlines.insert(inlines.begin(), Inline::plain(*heading->prefix));
                    blocks.push_back(Block{Block::Heading{heading->level, std::move(inlines), std::nullopt}});
                }
                for (auto& b : extra)
                    blocks.push_back(std::move(b));
            } else {
                append_plain(std::move(pieces), blocks);
            }
        } else if (child->name == "tbl") {
            // A table ends the list before it, and the items must precede it in the output.
            list::flush_list(blocks, pending);
            for (auto& b : TRY(parse_table(*child, ctx)))
                blocks.push_back(std::move(b));
        } else if (child->name == "sdt") {
            if (const Element* content = child->find(kW, "sdtContent"))
                TRY(collect_blocks(*content, ctx, blocks, pending));
        } else if (child->name == "customXml") {
            TRY(collect_blocks(*child, ctx, blocks, pending));
        }
    }
    return {};
}

// Classifies the paragraph before walking its text, because the walk needs the emphasis of the
// style as its base. It also advances the numbering counters, so it must run once per paragraph
// and in document order.
Expected<std::pair<ParaKind, std::vector<Piece>>> parse_paragraph(const Element& p, Ctx& ctx)
{
    const Element* ppr = p.find(kW, "pPr");
    std::optional<std::string> style;
    if (auto id = child_val(ppr, "pStyle"))
        style = std::string(*id);
    const auto direct_outline = parse_unsigned<uint8_t>(child_val(ppr, "outlineLvl"));

    std::optional<uint8_t> heading_level;
    HeadingDecision by_style;
    if (style)
        by_style = TRY(ctx.styles.heading_level(*style));
    // A direct outline level beats the style. Levels count from 0, so 0 gives heading 1 and 8
    // gives heading 9; 9 or more marks body text, even under a heading style.
    if (direct_outline) {
        if (*direct_outline < 9)
            heading_level = static_cast<uint8_t>(*direct_outline + 1);
    } else if (by_style.kind == HeadingDecision::Kind::Heading) {
        heading_level = by_style.level;
    }

    std::optional<numbering::Numbered> numbered;
    NumberingRef ref;
    if (auto found = TRY(numbering_ref(ppr, style, ctx))) {
        ref = *found;
        // Headings count as well, so list items and headings that share an instance continue one
        // sequence.
        numbered = ctx.counters.next(ref.num_id, ctx.numbering.at(ref.num_id), ref.level);
    }

    Emphasis base = TRY(ctx.styles.defaults());
    // Toggles combine by exclusive or: bold in both the defaults and the style cancels out.
    if (style)
        base = base ^ TRY(ctx.styles.run_toggles(*style));

    ParaKind kind{ParaKind::Plain{}};
    if (heading_level) {
        ParaKind::Heading h{*heading_level, std::nullopt, base};
        // A numbered heading carries its label as text, for example "2.1 ", and uses the bare
        // marker when there is no composed label. Bullets on headings are dropped.
        if (numbered && numbered->kind != MarkerKind::Bullet)
            h.prefix = numbered->label.value_or(marker_label(numbered->kind, numbered->number)) + " ";
        kind.v = std::move(h);
    } else if (numbered) {
        // A heading with numbering does not get here, so it does not become a list item.
        kind.v = ParaKind::ListItem{std::move(numbered->label), ref.num_id, numbered->kind, ref.level, numbered->number};
    }

    InlineWalker walker(ctx, base);
    // The whole paragraph element can be passed, since the walk ignores "pPr" like other names it
    // does not know.
    TRY(walker.walk(p));
    return std::make_pair(std::move(kind), std::move(walker).finish());
}

// Keeps the order within the inlines and within the blocks, but loses how the two were
// interleaved. Callers that need that order use append_plain.
std::pair<std::vector<Inline>, std::vector<Block>> split_pieces(std::vector<Piece> pieces)
{
    std::pair<std::vector<Inline>, std::vector<Block>> out;
    for (auto& piece : pieces) {
        if (auto* inlines = std::get_if<std::vector<Inline>>(&piece.v))
            for (auto& i : *inlines)
                out.first.push_back(std::move(i));
        else
            for (auto& b : std::get<std::vector<Block>>(piece.v))
                out.second.push_back(std::move(b));
    }
    return out;
}

}  // namespace pelunox::dedevi::formats::docx::content
