// The shape walk of a slide: text shapes, title headings and pictures.

#include "dedevi/formats/pptx/shapes.hpp"

#include "core/text/unicode.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::formats::pptx {

namespace {

// The `lvl` of a paragraph's first a:pPr: unsigned with an optional "+".
uint64_t paragraph_level(const Element* ppr)
{
    if (!ppr)
        return 0;
    auto v = ppr->attr(kA, "lvl");
    if (!v)
        return 0;
    std::string_view s = *v;
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return 0;
    uint64_t value = 0;
    for (char c : s) {
        // Tests for overflow before multiplying, so text that is too large or not a number gives
        // 0. Levels above 8 are returned unchanged, and the callers bound them where they index an
        // array.
        if (c < '0' || c > '9' || value > (UINT64_MAX - (c - '0')) / 10)
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Turns unset into false, which loses the difference between unset and off, so it belongs after
// the last merge.
StyleDelta::Flags flags_of(const TextProps& p)
{
    return {p.bold.value_or(false), p.italic.value_or(false), p.strike.value_or(false), p.code.value_or(false)};
}

// Joins the non-empty paragraphs of a title into a single level 2 heading. Title paragraphs take
// their emphasis from the cascade, but their bullets are ignored.
void title_heading(const Element& body, SlideCtx& ctx, const PhInfo& ph, std::vector<Block>& blocks)
{
    const LevelStyle shape_style = cascade::parse_level_styles(body.find(kA, "lstStyle"));
    std::vector<Inline> all;
    for (const Element* p : body.find_all(kA, "p")) {
        const Element* ppr = p->find(kA, "pPr");
        TextProps props = ctx.base_props(ph, shape_style, paragraph_level(ppr));
        if (ppr)
            props = TextProps::merge(props, cascade::paragraph_props(*ppr));
        const auto base = flags_of(props);
        std::vector<Inline> inlines = parse_para_inlines(*p, ctx, base);
        if (inlines_are_empty(inlines))
            continue;
        // Must follow parse_para_inlines and use the same `base`, since the runs were filled in
        // from exactly these flags.
        delta::rebase_emphasis(inlines, base);
        // The break goes before every kept paragraph but the first, so paragraphs "A", "" and "B"
        // give A, a break and B, with no stray break at either end.
        if (!all.empty())
            all.push_back(Inline{Inline::LineBreak{}});
        for (auto& i : inlines)
            all.push_back(std::move(i));
    }
    if (!inlines_are_empty(all))
        blocks.push_back(Block{Block::Heading{2, std::move(all), std::nullopt}});
}

Expected<void> picture(const Element& pic, SlideCtx& ctx, std::vector<Block>& blocks)
{
    std::string alt;
    if (const Element* nv = pic.first_descendant(kP, "cNvPr"))
        alt = text::clean_text(nv->attr(kP, "descr").value_or(""));
    std::optional<ImageSource> source;
    if (const Element* blip = pic.first_descendant(kA, "blip")) {
        // An embedded image is preferred; the link id is tried only if there is no embed id.
        auto id = blip->attr_qualified(kR, "embed");
        if (!id)
            id = blip->attr_qualified(kR, "link");
        if (id)
            source = TRY(assets::rel_image_source(ctx.package, ctx.rels, ctx.part, ctx.assets, *id));
    }
    // A picture without a source is still kept for its alt text, and one with neither is dropped.
    if (source || !unicode_blank(alt))
        blocks.push_back(Block{Block::Paragraph{{Inline{Inline::Image{std::move(alt), std::move(source)}}}}});
    return {};
}

// The namespaces given to mc::alternate_branch when it picks a branch. The list is built once and
// returned by reference, which stays valid for the whole program.
const std::vector<std::string>& understood()
{
    static const std::vector<std::string> kUnderstood = {std::string(kP), std::string(kA), std::string(kR),
                                                         std::string(xml::kMarkupCompatibility)};
    return kUnderstood;
}

}  // namespace

// Merges from weakest to strongest, each layer at the same level. If the master's body style sets
// a bullet and the matching layout placeholder sets buNone, the result is None, unless the shape's
// own list style sets a bullet again. The paragraph's own properties are not included; callers
// merge them on top.
TextProps SlideCtx::base_props(const std::optional<PhInfo>& ph, const LevelStyle& shape_style, uint64_t level) const
{
    TextProps props = defaults.level(level);
    if (master) {
        if (ph) {
            props = TextProps::merge(props, (cascade::is_title(ph->ph_type) ? master->title_style : master->body_style).level(level));
            if (const Placeholder* m = cascade::match_placeholder(master->placeholders, ph->ph_type, ph->idx))
                props = TextProps::merge(props, m->lst_style.level(level));
        } else {
            props = TextProps::merge(props, master->other_style.level(level));
        }
    }
    // Layout styles are reached only through a matching placeholder, so a plain text box takes
    // nothing from the layout.
    if (ph && layout)
        if (const Placeholder* l = cascade::match_placeholder(layout->placeholders, ph->ph_type, ph->idx))
            props = TextProps::merge(props, l->lst_style.level(level));
    return TextProps::merge(props, shape_style.level(level));
}

// Walks the children in document order and appends to one flat list of blocks; groups and
// alternate content are entered by recursion, so their nesting does not show in the output.
Expected<void> parse_shapes(const Element& container, SlideCtx& ctx, std::vector<Block>& blocks)
{
    for (const Element* child : container.child_elems()) {
        if (child->is(xml::kMarkupCompatibility, "AlternateContent")) {
            // Only the chosen branch is walked, which avoids converting the same content twice. If
            // no branch is chosen, the element adds nothing.
            if (const Element* branch = mc::alternate_branch(*child, understood()))
                TRY(parse_shapes(*branch, ctx, blocks));
            continue;
        }
        if (!child->ns || *child->ns != kP)
            continue;
        const std::string& name = child->name;
        if (name == "sp" || name == "cxnSp") {
            // Date, footer and slide number placeholders are left out before their text is looked
            // at.
            auto ph = cascade::placeholder_of(*child);
            if (ph && (ph->ph_type == "dt" || ph->ph_type == "ftr" || ph->ph_type == "sldNum"))
                continue;
            const Element* body = child->find(kP, "txBody");
            if (!body)
                continue;
            if (ph && cascade::is_title(ph->ph_type))
                title_heading(*body, ctx, *ph, blocks);
            else
                TRY(parse_text_body(*body, ctx, ph, blocks));
        } else if (name == "grpSp") {
            TRY(parse_shapes(*child, ctx, blocks));
        } else if (name == "pic") {
            TRY(picture(*child, ctx, blocks));
        } else if (name == "graphicFrame") {
            TRY(parse_graphic_frame(*child, ctx, blocks));
        }
    }
    return {};
}

// Turns the paragraphs of one body into blocks. List entries gather in `pending` and are flushed
// before anything that interrupts the list. The counters outlive a flush, so with start 1 an item,
// a plain paragraph and another item at the same level are numbered 1 and 2.
Expected<void> parse_text_body(const Element& body, SlideCtx& ctx, const std::optional<PhInfo>& ph,
                               std::vector<Block>& blocks)
{
    const LevelStyle shape_style = cascade::parse_level_styles(body.find(kA, "lstStyle"));
    const uint64_t list_id = ++ctx.list_counter;
    std::array<uint64_t, 9> counters{};
    std::array<bool, 9> started{};
    std::vector<ListEntry> pending;
    for (const Element* p : body.find_all(kA, "p")) {
        const Element* ppr = p->find(kA, "pPr");
        const uint64_t level = paragraph_level(ppr);
        TextProps props = ctx.base_props(ph, shape_style, level);
        if (ppr)
            props = TextProps::merge(props, cascade::paragraph_props(*ppr));
        std::vector<Inline> inlines = parse_para_inlines(*p, ctx, flags_of(props));
        if (inlines_are_empty(inlines)) {
            // An empty paragraph ends the current list but adds no block of its own.
            list::flush_list(blocks, pending);
            continue;
        }
        ListEntry entry;
        entry.list_id = list_id;
        entry.level = static_cast<uint32_t>(std::min<uint64_t>(level, UINT32_MAX));
        if (props.bullet == TextProps::Char) {
            entry.kind = MarkerKind::Bullet;
            entry.number = 0;
        } else if (props.bullet == TextProps::AutoNum) {
            // Levels above 8 share the last slot, just as LevelStyle::level maps them to the last
            // style.
            const size_t i = std::min<uint64_t>(level, 8);
            uint64_t number = static_cast<uint64_t>(props.start);
            // The start value counts only for the first item at a level; later items continue from
            // the counter, which stops at its maximum instead of wrapping to 0.
            if (started[i])
                number = counters[i] == UINT64_MAX ? UINT64_MAX : counters[i] + 1;
            started[i] = true;
            counters[i] = number;
            // A numbered item makes the deeper levels start afresh: levels 0, 1, 1, 0, 1 with
            // start 1 give 1, 1, 2, 2, 1. Bullet items do not touch the counters.
            if (level < 8)
                for (size_t j = i + 1; j < 9; ++j)
                    started[j] = false;
            entry.kind = props.marker;
            entry.number = number;
            entry.label = num_wrap::label(props.wrap, props.marker, number);
        } else {
            // The pending list must go out first, or this paragraph would land ahead of the items
            // that precede it.
            list::flush_list(blocks, pending);
            blocks.push_back(Block{Block::Paragraph{std::move(inlines)}});
            continue;
        }
        entry.blocks.push_back(Block{Block::Paragraph{std::move(inlines)}});
        pending.push_back(std::move(entry));
    }
    // Writes out a list that runs to the end of the body; without this its entries would be lost.
    list::flush_list(blocks, pending);
    return {};
}

}  // namespace pelunox::dedevi::formats::pptx
