/*
 * Converts an element tree with its stylesheet into document blocks. A Builder walks the children
 * depth first: text and inline elements gather in a pending run, which is flushed as a paragraph
 * before a list, table or other block is added, so source order is kept. Content with a scope of
 * its own, such as an item, a cell, a quote or a link, goes through a nested Builder that shares
 * the stylesheet and context. Emphasis travels down as a StyleDelta, and white space is joined
 * across element borders by looking back at what was last written. Failures are passed up through
 * TRY.
 */
#include "dedevi/shared/html.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/assets.hpp"
#include "dedevi/shared/saturating.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::html {

namespace {

bool last_char_is_space(std::string_view text)
{
    // Steps back over UTF-8 continuation bytes to find where the last character starts. For "a"
    // and a no-break space (61 C2 A0) i goes from 3 to 2, and decoding begins at byte 1.
    size_t i = text.size();
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80)
        --i;
    if (i == 0)
        return false;
    Utf8Char c = utf8_decode(text, i - 1);
    return c.valid && is_unicode_space(c.code);
}

// 1 for found-true, 0 for found-false, -1 for "look further back".
int boundary_in(const std::vector<Inline>& inlines)
{
    for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) {
        if (auto* t = std::get_if<Inline::Text>(&it->v)) {
            if (t->text.empty())
                continue;
            return last_char_is_space(t->text) ? 1 : 0;
        }
        if (std::holds_alternative<Inline::Anchor>(it->v))
            continue;
        if (std::holds_alternative<Inline::LineBreak>(it->v))
            return 1;
        if (auto* l = std::get_if<Inline::Link>(&it->v)) {
            if (inlines_are_empty(l->children))
                continue;
            int inner = boundary_in(l->children);
            // A link that is not empty but gives no answer itself counts as content without a
            // space at its end, so the search does not go past it.
            return inner < 0 ? 0 : inner;
        }
        return 0;  // image, note reference
    }
    return -1;
}

bool is_heading(std::string_view name)
{
    // Exactly h1 to h6 in lower case; walk_heading relies on this when it takes the level from the
    // second character.
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_block_child(std::string_view name)
{
    return is_container_tag(name) || is_heading(name) || name == "p" || name == "ul" || name == "ol" ||
           name == "hr" || name == "pre" || name == "table" || name == "blockquote";
}

// A whole number with an optional sign and nothing around it: " 3", "3px" and a lone "-" give
// none, as does a value outside 64 bits.
std::optional<int64_t> parse_i64(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int d = c - '0';
        // Digits are subtracted for a negative number instead of negating at the end, so the
        // lowest 64-bit value, which has no positive counterpart, can be read as well.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, negative ? -d : d, &v))
            return std::nullopt;
    }
    return v;
}

// An unsigned number with an optional plus; a missing attribute, a minus or other characters give
// none.
std::optional<uint32_t> parse_u32_attr(std::optional<std::string_view> s)
{
    if (!s)
        return std::nullopt;
    std::string_view v = *s;
    if (v.starts_with('+'))
        v.remove_prefix(1);
    if (v.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
        // Tested after each digit, so n never exceeds ten times the 32-bit maximum plus nine and
        // cannot wrap in 64 bits.
        if (n > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(n);
}

// Collects the blocks of one scope. Finished blocks are in blocks_, the paragraph still being
// written is in inlines_, and callers must flush before take_blocks or that last paragraph is
// lost. The stylesheet and context are held by reference and must outlive the Builder.
class Builder {
public:
    Builder(const Stylesheet& stylesheet, HtmlCtx& ctx, bool at_start)
        : stylesheet_(stylesheet), ctx_(ctx), at_start_(at_start)
    {
    }

    Expected<void> walk_children(const Element& element, const StyleDelta& delta);
    void flush_paragraph();
    std::vector<Block> take_blocks() { return std::move(blocks_); }

private:
    Expected<void> walk_elem(const Element& element, const StyleDelta& inherited);
    // The elements walk_elem gives more than a few lines.
    Expected<void> walk_paragraph(const Element& element, const StyleDelta& delta);
    Expected<void> walk_heading(const Element& element, const StyleDelta& delta);
    Expected<void> walk_loose_item(const Element& element, const StyleDelta& delta);
    Expected<void> walk_container(const Element& element, const StyleDelta& delta);
    Expected<void> walk_link(const Element& element, const StyleDelta& delta);
    Expected<void> walk_image(const Element& element);
    Expected<std::vector<Block>> sub_blocks_at(const Element& element, const StyleDelta& delta, bool at_start);
    Expected<std::vector<Inline>> inline_children_at(const Element& element, const StyleDelta& delta, bool at_start);
    void push_anchor(const Element& element);
    StyleProps element_props(const Element& element) const;
    Expected<void> parse_list(const Element& element, const StyleDelta& delta);
    Expected<void> parse_table(const Element& element, const StyleDelta& delta);
    void text_node(std::string_view text, const StyleDelta& delta);

    const Stylesheet& stylesheet_;
    HtmlCtx& ctx_;
    // Whether text written while inlines_ gives no answer stands at a place where leading space is
    // dropped.
    bool at_start_;
    std::vector<Block> blocks_;
    std::vector<Inline> inlines_;
};

bool has_anchor(const std::vector<Inline>& inlines)
{
    return std::any_of(inlines.begin(), inlines.end(),
                       [](const Inline& i) { return std::holds_alternative<Inline::Anchor>(i.v); });
}

// Ends the pending paragraph, if there is one. A run without text is still kept when it holds an
// anchor, since links may point there.
void Builder::flush_paragraph()
{
    std::vector<Inline> taken = std::move(inlines_);
    // A moved-from vector has no promised content, so it is emptied before it is used again.
    inlines_.clear();
    if (!inlines_are_empty(taken) || has_anchor(taken))
        blocks_.push_back(Block{Block::Paragraph{std::move(taken)}});
    // Set even when nothing was written: what follows begins a new line, where leading space does
    // not count.
    at_start_ = true;
}

void Builder::text_node(std::string_view raw, const StyleDelta& delta)
{
    std::string text = text::clean_collapsed(raw);
    if (text.empty())
        return;
    // Only one space may remain between neighbouring runs: after "one " the text " two" is added
    // as "two", and a text of spaces alone vanishes. Without a space before it the leading space
    // stays, because it separates the words.
    if (at_space_boundary(inlines_, at_start_)) {
        size_t n = text.find_first_not_of(' ');
        if (n == std::string::npos)
            return;
        text.erase(0, n);
    }
    auto flags = delta.resolve();
    Inline::Text run{std::move(text)};
    run.bold = flags.bold;
    run.italic = flags.italic;
    run.strike = flags.strike;
    run.code = flags.code;
    inlines_.push_back(Inline{std::move(run)});
}

Expected<void> Builder::walk_children(const Element& element, const StyleDelta& delta)
{
    for (const auto& child : element.children) {
        if (child.element)
            TRY(walk_elem(*child.element, delta));
        else
            text_node(child.text, delta);
    }
    return {};
}

// Walks the content in a Builder of its own, so its paragraphs stay apart from the caller's
// pending run. at_start tells it whether the place it will be put in already follows a space.
Expected<std::vector<Block>> Builder::sub_blocks_at(const Element& element, const StyleDelta& delta, bool at_start)
{
    Builder sub(stylesheet_, ctx_, at_start);
    TRY(sub.walk_children(element, delta));
    sub.flush_paragraph();
    return sub.take_blocks();
}

// Gives content as a single inline run even where it holds blocks. One paragraph is passed on as
// it is; several blocks are separated by line breaks, so "a<p>b</p>c" becomes a, break, b, break,
// c. Headings lose their level, and lists, tables and the like are reduced to their text.
Expected<std::vector<Inline>> Builder::inline_children_at(const Element& element, const StyleDelta& delta,
                                                          bool at_start)
{
    std::vector<Block> blocks = TRY(sub_blocks_at(element, delta, at_start));
    if (blocks.size() == 1)
        if (auto* p = std::get_if<Block::Paragraph>(&blocks[0].v))
            return std::move(p->inlines);
    std::vector<Inline> run;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            run.push_back(Inline{Inline::LineBreak{}});
        if (auto* p = std::get_if<Block::Paragraph>(&blocks[i].v)) {
            for (auto& in : p->inlines)
                run.push_back(std::move(in));
        } else if (auto* h = std::get_if<Block::Heading>(&blocks[i].v)) {
            for (auto& in : h->inlines)
                run.push_back(std::move(in));
        } else {
            run.push_back(Inline::plain(text::collapse_ws(block_text(blocks[i]))));
        }
    }
    return run;
}

// Records the element's id, and for a link also its older name attribute, as anchors in the
// pending run. The position matters: callers do this before the content so that a jump lands in
// front of it.
void Builder::push_anchor(const Element& element)
{
    auto id = element.attr_any("id");
    if (id && !id->empty())
        inlines_.push_back(Inline{Inline::Anchor{ctx_.anchor_id(*id)}});
    if (element.name == "a") {
        auto name = element.attr_any("name");
        if (name && !name->empty())
            inlines_.push_back(Inline{Inline::Anchor{ctx_.anchor_id(*name)}});
    }
}

// Works out the style of one element from the stylesheet and its style attribute. Matching rules
// arrive with weights, and the sorted order decides which one has the last word.
StyleProps Builder::element_props(const Element& element) const
{
    std::vector<std::string_view> classes;
    if (auto cls = element.attr_any("class")) {
        std::string_view rest = *cls;
        size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && is_ascii_space(rest[i]))
                ++i;
            size_t j = i;
            while (j < rest.size() && !is_ascii_space(rest[j]))
                ++j;
            // Runs of blanks separate class names, so " a  b " gives two names and no empty one.
            if (j > i)
                classes.push_back(rest.substr(i, j - i));
            i = j;
        }
    }
    auto entries = stylesheet_.matching_rules(element.name, classes);
    if (auto style = element.attr_any("style")) {
        auto [normal, important] = parse_declarations(*style);
        // The attribute's plain declarations weigh 100000 and its important ones 1100000, so a
        // rule weighted between the two comes after the former but before the latter.
        entries.emplace_back(100000, normal);
        entries.emplace_back(1100000, important);
    }
    // Stable, so entries of equal weight keep their order and the later one is laid on top, as in
    // CSS.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    StyleProps props;
    for (const auto& [weight, p] : entries)
        props.overlay(p);
    return props;
}

// Turns the direct li children into items; other children are passed over, and a list without
// items leaves no block. A numbered list may come out as several blocks, because a List stores
// just its first number and counts up from there.
Expected<void> Builder::parse_list(const Element& element, const StyleDelta& delta)
{
    std::vector<const Element*> lis;
    for (const Element* c : element.child_elems())
        if (c->name == "li")
            lis.push_back(c);
    if (lis.empty())
        return {};
    std::vector<ListItem> items;
    for (const Element* li : lis) {
        ListItem item;
        item.blocks = TRY(sub_blocks_at(*li, delta, true));
        items.push_back(std::move(item));
    }
    if (element.name == "ul") {
        blocks_.push_back(Block{List{std::move(items), 1, MarkerKind::Bullet}});
        return {};
    }
    MarkerKind kind = MarkerKind::Decimal;
    // Compared with case, as "a" and "A" ask for different numbering; an unknown or longer type
    // leaves decimal.
    if (auto type = element.attr_any("type"); type && type->size() == 1) {
        switch ((*type)[0]) {
        case 'a': kind = MarkerKind::LowerAlpha; break;
        case 'A': kind = MarkerKind::UpperAlpha; break;
        case 'i': kind = MarkerKind::LowerRoman; break;
        case 'I': kind = MarkerKind::UpperRoman; break;
        default: break;
        }
    }
    const bool reversed = element.attr_any("reversed").has_value();
    std::optional<int64_t> start;
    if (auto s = element.attr_any("start"))
        start = parse_i64(*s);
    // A reversed list without a start counts down from its number of items, so three items give 3,
    // 2, 1. An unreadable start is treated as missing.
    int64_t running = start.value_or(reversed ? static_cast<int64_t>(items.size()) : 1);
    std::vector<int64_t> numbers;
    for (const Element* li : lis) {
        std::optional<int64_t> value;
        if (auto v = li->attr_any("value"))
            value = parse_i64(*v);
        // A value on an item overrides the count, and the items after it go on from there: with 5
        // on the second of three items the numbers are 1, 5, 6.
        int64_t number = value.value_or(running);
        numbers.push_back(number);
        running = reversed ? sat::sub(number, int64_t{1}) : sat::add(number, int64_t{1});
    }
    // The list's start is unsigned and these numbers are not all positive, so each item gets its
    // number as a written label instead. A list starting at 0 with two items is labelled "0." and
    // "1.".
    if (std::any_of(numbers.begin(), numbers.end(), [](int64_t n) { return n < 1; })) {
        for (size_t i = 0; i < items.size(); ++i)
            items[i].label = std::to_string(numbers[i]) + ".";
        blocks_.push_back(Block{List{std::move(items), 1, kind}});
        return {};
    }
    // Cuts the items into runs of rising consecutive numbers, one List each: 1, 2, 5, 6 gives a
    // list from 1 and a list from 5, while a reversed 3, 2, 1 gives three lists of one item.
    size_t i = 0;
    while (i < items.size()) {
        List list{{}, static_cast<uint64_t>(numbers[i]), kind};
        list.items.push_back(std::move(items[i]));
        size_t j = i + 1;
        // The test for the largest value comes before the addition, which would overflow there.
        while (j < items.size() && numbers[j - 1] != INT64_MAX && numbers[j] == numbers[j - 1] + 1)
            list.items.push_back(std::move(items[j++]));
        blocks_.push_back(Block{std::move(list)});
        i = j;
    }
    return {};
}

// Builds a table in three passes: the first caption becomes a paragraph in front, the rows are
// gathered with the group they belong to, and the cells are placed in a grid. Groups are needed up
// front because a rowspan of 0 reaches to the end of its own group.
Expected<void> Builder::parse_table(const Element& element, const StyleDelta& delta)
{
    for (const Element* c : element.child_elems())
        if (c->name == "caption") {
            std::vector<Inline> caption = TRY(inline_children_at(*c, delta, true));
            if (!inlines_are_empty(caption) || has_anchor(caption))
                blocks_.push_back(Block{Block::Paragraph{std::move(caption)}});
            break;
        }
    struct Row {
        const Element* tr;
        bool head;
        size_t group;
    };
    std::vector<Row> rows;
    size_t group = 0;
    bool in_direct = false;
    for (const Element* c : element.child_elems()) {
        if (c->name == "tr") {
            // Rows standing directly in the table form a group as long as no section comes between
            // them. For tr, tr, tbody with one tr, tr, the groups are 0, 0, 1, 2.
            if (!in_direct && !rows.empty())
                ++group;
            in_direct = true;
            rows.push_back({c, false, group});
        } else if (c->name == "thead" || c->name == "tbody" || c->name == "tfoot") {
            if (!rows.empty() || in_direct)
                ++group;
            in_direct = false;
            for (const Element* tr : c->child_elems())
                if (tr->name == "tr")
                    rows.push_back({tr, c->name == "thead", group});
        }
    }
    if (rows.empty())
        return {};
    GridBuilder grid;
    size_t header_count = 0;
    bool counting = true;
    for (size_t r = 0; r < rows.size(); ++r) {
        // Called for rows without cells too, so that the grid's rows stay in step with the source
        // and spans from above cover the right ones.
        grid.next_row();
        size_t group_last = r;
        while (group_last + 1 < rows.size() && rows[group_last + 1].group == rows[r].group)
            ++group_last;
        size_t cells = 0, th = 0;
        for (const Element* cell_el : rows[r].tr->child_elems()) {
            if (cell_el->name != "td" && cell_el->name != "th")
                continue;
            ++cells;
            th += cell_el->name == "th";
            Cell cell;
            cell.blocks = TRY(sub_blocks_at(*cell_el, delta, true));
            uint32_t colspan = parse_u32_attr(cell_el->attr_any("colspan")).value_or(1);
            // A missing, unreadable or zero colspan counts as 1; large ones are cut to HTML's
            // limit of 1000, which also bounds the width one cell can claim.
            cell.colspan = colspan == 0 ? 1 : std::min<uint32_t>(colspan, 1000);
            auto rowspan = parse_u32_attr(cell_el->attr_any("rowspan"));
            if (!rowspan)
                cell.rowspan = 1;
            else if (*rowspan == 0)
                cell.rowspan = static_cast<uint32_t>(std::min<size_t>(group_last - r + 1, 65534));
            else
                cell.rowspan = std::min<uint32_t>(*rowspan, 65534);
            TRY(grid.place(std::move(cell)));
        }
        // Counts only leading rows, those in thead or made of th cells alone. The first other row
        // ends the count for good, so a row of th cells further down is no header; a row without
        // cells outside thead ends it as well.
        if (counting && (rows[r].head || (cells > 0 && th == cells)))
            ++header_count;
        else
            counting = false;
    }
    Table table = std::move(grid).finish(false);
    if (table.rows.empty())
        return {};
    // The count is a proposal: the final number is settled with the finished table at hand.
    table.header_rows = header::resolve_header_rows(table, header_count);
    blocks_.push_back(Block{std::move(table)});
    return {};
}

// The emphasis an element gives its content: its tag's, then its style's.
StyleDelta emphasis_delta(std::string_view name, const StyleProps& props, const StyleDelta& inherited)
{
    StyleDelta delta = inherited;
    if (name == "b" || name == "strong")
        delta.bold = true;
    else if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var")
        delta.italic = true;
    else if (name == "s" || name == "del" || name == "strike")
        delta.strike = true;
    else if (name == "code" || name == "tt" || name == "kbd" || name == "samp")
        delta.code = true;
    // Style comes after the tag and so wins over it: a b element whose style sets bold to false is
    // not bold. A property the style leaves unset keeps what the tag or the parent gave.
    if (props.bold)
        delta.bold = props.bold;
    if (props.italic)
        delta.italic = props.italic;
    if (props.strike)
        delta.strike = props.strike;
    if (props.code)
        delta.code = props.code;
    return delta;
}

// The content is built as one inline run, so blocks nested in the paragraph are folded into it
// with line breaks instead of splitting it.
Expected<void> Builder::walk_paragraph(const Element& element, const StyleDelta& delta)
{
    flush_paragraph();
    push_anchor(element);
    // inlines_ was emptied by the flush, so it holds just this element's anchors now; they are
    // taken out to stand before the content.
    std::vector<Inline> anchors = std::move(inlines_);
    inlines_.clear();
    std::vector<Inline> run = TRY(inline_children_at(element, delta, true));
    for (auto& in : run)
        anchors.push_back(std::move(in));
    if (!inlines_are_empty(anchors) || has_anchor(anchors))
        blocks_.push_back(Block{Block::Paragraph{std::move(anchors)}});
    return {};
}

// A heading; one without text keeps its anchors as a paragraph of them.
Expected<void> Builder::walk_heading(const Element& element, const StyleDelta& delta)
{
    flush_paragraph();
    std::vector<Inline> run = TRY(inline_children_at(element, delta, true));
    delta::rebase_emphasis(run, delta.resolve());
    // The id goes into the heading itself and not into its run; only a heading without text turns
    // it into an anchor below.
    std::optional<std::string> id;
    if (auto v = element.attr_any("id"))
        id = ctx_.anchor_id(*v);
    if (!inlines_are_empty(run)) {
        blocks_.push_back(Block{Block::Heading{static_cast<uint8_t>(element.name[1] - '0'), std::move(run), id}});
        return {};
    }
    std::vector<Inline> anchors;
    if (id)
        anchors.push_back(Inline{Inline::Anchor{*id}});
    for (auto& in : run)
        if (std::holds_alternative<Inline::Anchor>(in.v))
            anchors.push_back(std::move(in));
    if (!anchors.empty())
        blocks_.push_back(Block{Block::Paragraph{std::move(anchors)}});
    return {};
}

// An item outside any list (some book tools write each item in a division
// of its own) is drawn by browsers as a bullet: it stays a list item here,
// joined to a bullet list right before it.
Expected<void> Builder::walk_loose_item(const Element& element, const StyleDelta& delta)
{
    flush_paragraph();
    Builder sub(stylesheet_, ctx_, true);
    // Given to the nested Builder, so the anchor ends up inside the item and not in the text
    // before the list.
    sub.push_anchor(element);
    TRY(sub.walk_children(element, delta));
    sub.flush_paragraph();
    ListItem item;
    item.blocks = sub.take_blocks();
    if (item.blocks.empty())
        return {};
    // Only the block directly before counts: text between two loose items has been flushed as a
    // paragraph by now and starts a new list.
    if (!blocks_.empty())
        if (auto* list = std::get_if<List>(&blocks_.back().v); list && list->kind == MarkerKind::Bullet) {
            list->items.push_back(std::move(item));
            return {};
        }
    blocks_.push_back(Block{List{{std::move(item)}, 1, MarkerKind::Bullet}});
    return {};
}

// A division and its kin: its content, set apart from the text around it
// when it holds blocks.
Expected<void> Builder::walk_container(const Element& element, const StyleDelta& delta)
{
    push_anchor(element);
    bool has_block = false;
    for (const Element* c : element.child_elems())
        has_block = has_block || is_block_child(c->name);
    // Without a block among its direct children the content simply continues the pending run.
    if (!has_block)
        return walk_children(element, delta);
    flush_paragraph();
    TRY(walk_children(element, delta));
    flush_paragraph();
    return {};
}

// A link with a target it can go to; else its content alone.
Expected<void> Builder::walk_link(const Element& element, const StyleDelta& delta)
{
    push_anchor(element);
    std::optional<LinkTarget> target;
    if (auto href = element.attr_any("href"))
        target = ctx_.link_target(*href);
    // The link's text is built apart from the pending run, so the space before it has to be passed
    // in: after "see " the link text " here" becomes "here".
    bool boundary = at_space_boundary(inlines_, at_start_);
    std::vector<Inline> children = TRY(inline_children_at(element, delta, boundary));
    if (target) {
        inlines_.push_back(Inline{Inline::Link{std::move(*target), std::move(children)}});
    } else {
        for (auto& in : children)
            inlines_.push_back(std::move(in));
    }
    return {};
}

// An image with its source, or its alternative text alone when the source
// is not found.
Expected<void> Builder::walk_image(const Element& element)
{
    push_anchor(element);
    std::string alt = text::clean_text(element.attr_any("alt").value_or(""));
    // An image element of SVG names its file in href, which is used when there is no src.
    std::string_view reference = element.attr_any("src").value_or(element.attr_any("href").value_or(""));
    auto source = TRY(ctx_.image_source(reference));
    if (source)
        inlines_.push_back(Inline{Inline::Image{std::move(alt), std::move(source)}});
    else if (!unicode_blank(alt))
        inlines_.push_back(Inline{Inline::Image{std::move(alt), std::nullopt}});
    return {};
}

// Chooses the handling of one element by its name. Elements with no branch of their own, such as
// span or em, add their content to the pending run with the emphasis worked out here.
Expected<void> Builder::walk_elem(const Element& element, const StyleDelta& inherited)
{
    // A view: each comparison below is then a length check and at most one
    // memcmp, not a strlen and a compare call (6% of a 400-chapter book).
    const std::string_view name = element.name;
    StyleProps props = element_props(element);
    // Leaves before anything is recorded, so a hidden element contributes neither text nor
    // anchors.
    if (props.hidden.value_or(false))
        return {};
    const StyleDelta delta = emphasis_delta(name, props, inherited);

    if (name == "p")
        return walk_paragraph(element, delta);
    if (is_heading(name))
        return walk_heading(element, delta);
    if (name == "ul" || name == "ol") {
        // The text gathered so far has to become a paragraph first, or it would appear after the
        // list.
        flush_paragraph();
        return parse_list(element, delta);
    }
    if (name == "hr") {
        flush_paragraph();
        blocks_.push_back(Block{Block::Rule{}});
        return {};
    }
    if (name == "pre") {
        flush_paragraph();
        // Taken as it stands, without collapsing, because line breaks and indents matter in
        // preformatted text; emphasis inside is not kept.
        std::string text = element.text();
        if (!unicode_blank(text))
            blocks_.push_back(Block{Block::Code{std::move(text), std::nullopt}});
        return {};
    }
    if (name == "table") {
        flush_paragraph();
        return parse_table(element, delta);
    }
    if (name == "blockquote") {
        flush_paragraph();
        std::vector<Block> inner = TRY(sub_blocks_at(element, delta, true));
        if (!inner.empty())
            blocks_.push_back(Block{Block::Quote{std::move(inner)}});
        return {};
    }
    // Must come before the container test, whose tag list also contains li.
    if (name == "li")
        return walk_loose_item(element, delta);
    if (is_container_tag(name))
        return walk_container(element, delta);
    if (name == "head" || name == "style" || name == "script" || name == "template" || name == "noscript")
        return {};
    if (name == "a")
        return walk_link(element, delta);
    if (name == "br") {
        push_anchor(element);
        inlines_.push_back(Inline{Inline::LineBreak{}});
        return {};
    }
    if (name == "img" || name == "image")
        return walk_image(element);
    push_anchor(element);
    return walk_children(element, delta);
}

}  // namespace

// The list includes li for the sake of is_block_child, which thereby treats a division holding
// loose items as one with blocks.
bool is_container_tag(std::string_view name)
{
    static constexpr std::array<std::string_view, 18> tags{
        "li",     "dl",      "dt",     "dd",      "div",    "nav",     "main",    "body",    "aside",
        "header", "footer",  "figure", "center",  "section", "article", "details", "summary", "figcaption"};
    return std::find(tags.begin(), tags.end(), name) != tags.end();
}

// Answers whether a space written now would be superfluous. With nothing decisive in the run, the
// answer is the caller's at_start.
bool at_space_boundary(const std::vector<Inline>& inlines, bool at_start)
{
    int found = boundary_in(inlines);
    return found < 0 ? at_start : found == 1;
}

// Flattens a block to plain text, going down through lists, tables and quotes and joining the
// parts with single spaces. An empty part still gets its separator, so "a", "" and "b" give two
// spaces in a row. A rule or an image-free block of no known kind gives an empty text.
std::string block_text(const Block& block)
{
    auto join_texts = [](const std::vector<std::string>& parts) {
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += parts[i];
        }
        return out;
    };
    if (auto* h = std::get_if<Block::Heading>(&block.v))
        return inlines_to_plain_text(h->inlines);
    if (auto* p = std::get_if<Block::Paragraph>(&block.v))
        return inlines_to_plain_text(p->inlines);
    if (auto* list = std::get_if<List>(&block.v)) {
        std::vector<std::string> parts;
        for (const auto& item : list->items)
            for (const auto& b : item.blocks)
                parts.push_back(block_text(b));
        return join_texts(parts);
    }
    if (auto* t = std::get_if<Table>(&block.v)) {
        std::vector<std::string> parts;
        for (const auto& row : t->rows)
            for (const auto& slot : row)
                if (auto* cell = std::get_if<Cell>(&slot)) {
                    std::vector<std::string> inner;
                    for (const auto& b : cell->blocks)
                        inner.push_back(block_text(b));
                    parts.push_back(join_texts(inner));
                }
        return join_texts(parts);
    }
    if (auto* q = std::get_if<Block::Quote>(&block.v)) {
        std::vector<std::string> parts;
        for (const auto& b : q->blocks)
            parts.push_back(block_text(b));
        return join_texts(parts);
    }
    if (auto* c = std::get_if<Block::Code>(&block.v))
        return c->text;
    return {};
}

// Converts what is inside the element; its own id, tag and style are not looked at. The walk
// starts without emphasis, and the last flush brings in text that no block element followed.
Expected<std::vector<Block>> to_blocks(const Element& element, const Stylesheet& stylesheet, HtmlCtx& ctx)
{
    Builder builder(stylesheet, ctx, true);
    TRY(builder.walk_children(element, StyleDelta{}));
    builder.flush_paragraph();
    return builder.take_blocks();
}

}  // namespace pelunox::dedevi::html
