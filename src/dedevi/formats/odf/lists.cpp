// OpenDocument lists and numbered headings: where a numbered list starts,
// how it continues an earlier list (by style and depth, or by the id of
// the list it names), how a start value splits it, which items need a
// label of their own, and the outline counters of headings.

#include <algorithm>

#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/odf/text.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::formats::odf::text {

namespace {

// Gathers the output of one list element: items wait in pending until a start value, a header or
// the end of the list closes them into a List block. base is the number of the first pending item,
// so an item's number is base plus its place in pending.
struct ListRun {
    std::vector<ListItem> pending;
    std::vector<Block> out;
    uint64_t base = 1;
    MarkerKind kind = MarkerKind::Bullet;

    // Does nothing when no item is pending, so closing twice in a row puts out no empty list. base
    // stays as it was: a caller that goes on must set it before the next item.
    void close()
    {
        if (pending.empty())
            return;
        List list;
        list.items = std::move(pending);
        list.start = base;
        list.kind = kind;
        out.push_back(Block{std::move(list)});
        pending.clear();
    }
};

// No label for an unknown style or a bullet level. path holds the numbers of the enclosing items,
// outermost first, with this item's own number last.
std::optional<std::string> item_label(const OdfStyles& styles, const std::string& style, size_t depth,
                                      uint64_t number, const std::vector<uint64_t>& path)
{
    const ListLevels* levels = styles.list_levels(style);
    if (!levels)
        return std::nullopt;
    const size_t index = std::min(depth, kListLevels - 1);
    const ListLevel& level = (*levels)[index];
    if (!level.numbered())
        return std::nullopt;
    auto kind_of = [&](uint8_t d) { return (*levels)[std::min<size_t>(d, kListLevels - 1)].kind; };
    auto value_of = [&](uint8_t d) -> uint64_t {
        return d < path.size() ? path[d] : (*levels)[std::min<size_t>(d, kListLevels - 1)].start;
    };
    // With 2 and 3 on the path, a decimal second level that shows two levels reads "2.3" between
    // its prefix and suffix.
    return numbering::composite_label(level.pattern(index), level.kind, number, kind_of, value_of);
}

}  // namespace

// Calls itself for nested lists with depth + 1, the style in force here and the path extended by
// the current item's number. A nested list's own style-name goes before the inherited one.
Expected<std::vector<Block>> parse_list(const Element& list, Ctx& ctx, size_t depth,
                                        const std::optional<std::string>& inherited_style,
                                        const std::vector<uint64_t>& path)
{
    std::string style;
    if (auto own = list.attr(kText, "style-name"))
        style = std::string(*own);
    else if (inherited_style)
        style = *inherited_style;
    const bool has_style = list.attr(kText, "style-name") || inherited_style;

    // An unknown style or a depth of 10 and more gives the default bullet level, so such a list
    // gets no labels and leaves no record to continue from.
    const ListLevel level = ctx.styles.list_level(style, depth);
    const bool numbered = level.numbered();
    uint64_t next = level.start;
    if (numbered) {
        // A continue-list attribute shuts out continue-numbering even when the id it names is not
        // recorded; the level's own start value then stands.
        if (auto named = list.attr(kText, "continue-list")) {
            if (auto found = ctx.continue_lists.find(*named); found != ctx.continue_lists.end())
                next = found->second;
        } else if (list.attr(kText, "continue-numbering") == std::optional<std::string_view>("true")) {
            if (auto found = ctx.continue_numbering.find({style, depth}); found != ctx.continue_numbering.end())
                next = found->second;
        }
    }

    ListRun run;
    run.base = next;
    run.kind = level.kind;
    bool first_item = true;
    const std::optional<std::string> style_for_nested = style;
    for (const Element* child : list.child_elems()) {
        const bool is_item = child->is(kText, "list-item");
        if (!is_item && !child->is(kText, "list-header"))
            continue;
        if (numbered && is_item) {
            if (auto start = child->attr(kText, "start-value"))
                if (auto value = styles::parse_start(*start)) {
                    // Items 1 and 2 followed by an item with start-value 5 give two lists, one
                    // from 1 with two items and one from 5.
                    if (!first_item)
                        run.close();
                    run.base = *value;
                }
        }
        // With base 5 and two pending items this is 7. A header gets the number the next item
        // would take, and lists nested in it build their labels on that.
        const uint64_t number = sat::add(run.base, run.pending.size());
        std::vector<uint64_t> item_path = path;
        item_path.push_back(number);

        std::vector<Block> blocks;
        for (const Element* part : child->child_elems()) {
            if (part->is(kText, "list")) {
                for (auto& block : TRY(parse_list(*part, ctx, depth + 1, style_for_nested, item_path)))
                    blocks.push_back(std::move(block));
            } else {
                TRY(parse_block_elem(*part, ctx, blocks));
            }
        }

        if (is_item) {
            std::optional<std::string> label;
            if (numbered && has_style)
                label = item_label(ctx.styles, style, depth, number, item_path);
            run.pending.push_back(ListItem{std::move(blocks), std::move(label), std::nullopt});
            // Kept apart from the run because a header empties pending: this is what numbering
            // resumes from.
            next = sat::add(run.base, run.pending.size());
            first_item = false;
        } else {
            // Header content stands unnumbered between two lists. The items before it must be
            // closed first to keep document order; after items 1 and 2, the list behind the header
            // starts at 3.
            run.close();
            for (auto& block : blocks)
                run.out.push_back(std::move(block));
            run.base = next;
        }
    }
    run.close();

    // Three items from 1 store 4. A later list of the same style and depth overwrites the entry,
    // so continue-numbering follows the one finished last.
    if (numbered && !run.out.empty()) {
        ctx.continue_numbering[{style, depth}] = next;
        if (auto id = list.attr_qualified(kXmlNs, "id"))
            ctx.continue_lists[std::string(*id)] = next;
    }
    // out is a member of run, which a plain return would copy.
    return std::move(run.out);
}

// Advances the outline counters in ctx, so headings must come in document order and once each.
std::optional<std::string> heading_label(const Element& heading, uint64_t level, Ctx& ctx)
{
    const auto& outline = ctx.styles.outline();
    if (!outline)
        return std::nullopt;
    // Level 0 counts as 1 and level 12 as 10, which keeps the index inside the ten levels.
    const size_t pos = std::clamp<uint64_t>(level, 1, kListLevels) - 1;
    const ListLevel& own = (*outline)[pos];
    if (!own.numbered())
        return std::nullopt;
    // Leaves before the counters change, so such a heading uses up no number.
    if (heading.attr(kText, "is-list-header") == std::optional<std::string_view>("true"))
        return std::nullopt;

    uint64_t value = own.start;
    std::optional<uint64_t> start;
    if (auto text = heading.attr(kText, "start-value"))
        start = styles::parse_start(*text);
    // A readable start-value wins over everything; otherwise the first heading at this level, or a
    // restarted one, takes the level's start, and others count on by one.
    if (start)
        value = *start;
    else if (ctx.outline_set[pos] &&
             heading.attr(kText, "restart-numbering") != std::optional<std::string_view>("true"))
        value = sat::add(ctx.outline_counters[pos], 1);

    ctx.outline_counters[pos] = value;
    ctx.outline_set[pos] = true;
    // Deeper levels begin anew under this heading: after 1, 1.1, 1.2 and 2 comes 2.1.
    if (level <= 9)
        for (size_t d = pos + 1; d < kListLevels; ++d)
            ctx.outline_set[d] = false;

    auto kind_of = [&](uint8_t d) { return (*outline)[std::min<size_t>(d, kListLevels - 1)].kind; };
    auto value_of = [&](uint8_t d) -> uint64_t {
        const size_t i = std::min<size_t>(d, kListLevels - 1);
        // A skipped level shows its start value: a third-level heading straight after a
        // first-level 1 reads 1.1.1 when three levels are shown and the starts are 1.
        return ctx.outline_set[i] ? ctx.outline_counters[i] : (*outline)[i].start;
    };
    auto label = numbering::composite_label(own.pattern(pos), own.kind, value, kind_of, value_of);
    return label.value_or(marker_label(own.kind, value)) + " ";
}

}  // namespace pelunox::dedevi::formats::odf::text
