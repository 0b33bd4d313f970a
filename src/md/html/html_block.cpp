/*
 * Recognises HTML blocks at the start of a run of Markdown lines and turns them into syntax tree
 * blocks. block() finds the opening tag and its matching close, then element_blocks picks the tree
 * shape by tag name. Content goes back through the Markdown parser one level deeper, so nested
 * elements return here until the depth limit stops them. Each hit reports how many lines it used
 * and what text is left on the last of them.
 */
#include "md/html/html_block.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "md/entity/entity.hpp"
#include "md/html/tag.hpp"
#include "md/parse/block.hpp"
#include "md/parse/inline.hpp"

namespace pelunox::md::html {

using ast::Block;
using ast::Blocks;

namespace {


// Accepts decimal digits after an optional "+". A missing, empty, malformed or too large value
// falls back to 1 for an ordered list and 0 for an unordered one.
std::uint64_t list_start(const Tag& tag, bool ordered)
{
    const std::uint64_t fallback = ordered ? 1 : 0;
    const auto value = tag.attr("start");
    if (!value)
        return fallback;
    std::string_view v = unicode_trim(*value);
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty())
        return fallback;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return fallback;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n cannot wrap. With n = 1844674407370955161, a next digit
        // of 5 gives exactly UINT64_MAX and passes, while 6 falls back.
        if (n > (UINT64_MAX - d) / 10)
            return fallback;
        n = n * 10 + d;
    }
    return n;
}

// Looks at a code tag only when it comes first in the content after white space. The first class
// word with a known prefix wins: "hl language-rust" gives "rust".
std::string pre_lang(std::string_view content)
{
    const std::string_view t = unicode_trim_start(content);
    const auto code = tag_at(t, 0);
    if (!code || code->name != "code")
        return {};
    const auto cls = code->attr("class");
    if (!cls)
        return {};
    std::string_view rest = *cls;
    while (!rest.empty()) {
        size_t s = 0;
        while (s < rest.size() && is_ascii_space(rest[s]))
            ++s;
        size_t e = s;
        while (e < rest.size() && !is_ascii_space(rest[e]))
            ++e;
        const std::string_view word = rest.substr(s, e - s);
        if (word.size() >= 9 && word.starts_with("language-"))
            return std::string(word.substr(9));
        if (word.size() >= 5 && word.starts_with("lang-"))
            return std::string(word.substr(5));
        // A non-empty rest always loses at least one character per round, either white space or a
        // word, so the loop ends.
        rest = rest.substr(e);
    }
    return {};
}

std::string pre_code(std::string_view content)
{
    // Tags go before references are decoded. The other way round, "&lt;b&gt;" would become "<b>"
    // and be stripped as a tag, losing code that was meant to be shown.
    std::string code = entity::decode(strip_tags(content));
    // Only line feeds are trimmed at the ends, so the indentation of the first code line survives.
    const size_t first = code.find_first_not_of('\n');
    if (first == std::string::npos)
        return {};
    const size_t last = code.find_last_not_of('\n');
    return code.substr(first, last - first + 1);
}

// The first row that has cells becomes the header, whether they are td or th, and it alone sets
// the column alignments. Later rows are stored with the cells they have, so their lengths may
// differ from the header's.
Block html_table(std::string_view content, const parse::Ctx& ctx)
{
    Block table = Block::of(Block::Kind::Table);
    bool have_header = false;
    for (const Element& row : elements_named(content, "tr")) {
        std::vector<Element> cells = elements_named(row.content, "td");
        for (Element& th : elements_named(row.content, "th"))
            cells.push_back(std::move(th));
        // The td and th cells were gathered in two passes. Sorting by start position, which both
        // passes measure in the same row content, brings them back into document order.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Element& a, const Element& b) { return a.tag.start < b.tag.start; });
        // An empty row is passed over before the header is settled, so the next row can still
        // become the header.
        if (cells.empty())
            continue;
        ast::Cells out;
        for (const Element& cell : cells) {
            if (!have_header)
                table.table.make().aligns.push_back(align_of(cell.tag).value_or(ast::Align::None));
            out.push_back(parse::parse_inline_depth(unicode_trim(cell.content), 0, ctx));
        }
        if (!have_header) {
            table.table.make().header = std::move(out);
            have_header = true;
        } else {
            table.table.make().rows.push_back(std::move(out));
        }
    }
    return table;
}

// Splits the content into summary and body. In "<summary>A</summary>B" the tag's ">" is at 8 and
// the close at 10, so the summary is "A" and the body starts at 10 + 10 = 20, after the ten
// characters of "</summary>".
Block details(const Tag& tag, std::string_view content, size_t depth, const parse::Ctx& ctx)
{
    // Offsets found in this copy are used to cut the original, so lowering must keep every byte in
    // its place.
    const std::string lower = ascii_lower(content);
    std::string_view summary;
    std::string body;
    const size_t open = lower.find("<summary");
    const size_t gt = open == npos ? npos : lower.find('>', open);
    if (gt != npos) {
        const size_t close = lower.find("</summary>", gt + 1);
        if (close != npos) {
            summary = content.substr(gt + 1, close - gt - 1);
            body = std::string(content.substr(0, open)) + std::string(content.substr(close + 10));
        } else {
            // An unclosed summary takes all the remaining text and the body stays empty.
            summary = content.substr(gt + 1);
        }
    } else {
        body = std::string(content);
    }
    Block b = Block::container(Block::Kind::Details, parse::blocks_from(body, depth + 1, ctx));
    b.inlines = parse::inline_from(summary, ctx);
    b.open = tag.attr("open").has_value();
    return b;
}

// Whether one of the lines may hold "</name" in any letter case: a cheap
// test before the window is joined and searched tag by tag.
bool may_hold_close(std::span<const std::string_view> lines, std::string_view name)
{
    for (std::string_view line : lines) {
        for (size_t i = line.find("</"); i != npos; i = line.find("</", i + 2)) {
            // Near the end of a line this view can be shorter than the name, which is why the size
            // is compared first. A longer name such as "</prefix" also passes for "pre"; that
            // costs only the full search.
            const std::string_view after = line.substr(i + 2, name.size());
            if (after.size() == name.size() && ascii_lower(after) == name)
                return true;
        }
    }
    return false;
}

// Skipped names yield nothing, and a name without a case of its own hands its content to the
// parser as if the tag were not there. Names are compared as small letters.
Blocks element_blocks(const Tag& tag, std::string_view content, size_t depth, const parse::Ctx& ctx)
{
    const std::string& name = tag.name;
    Blocks out;
    if (is_skipped_name(name))
        return out;
    if (is_container_name(name)) {
        Blocks inner = parse::blocks_from(content, depth + 1, ctx);
        // The wrapper is built only around existing blocks, so an aligned but empty container
        // leaves no empty node behind.
        if (const auto align = align_of(tag); align && !inner.empty()) {
            Block aligned = Block::container(Block::Kind::Aligned, std::move(inner));
            aligned.align = *align;
            out.push_back(std::move(aligned));
            return out;
        }
        return inner;
    }
    if (name == "ul" || name == "ol") {
        Block list = Block::of(Block::Kind::List);
        list.ordered = name == "ol";
        ast::ListParts& parts = list.list.make();
        parts.start = list_start(tag, list.ordered);
        // Items come from the li elements alone; text between them does not enter the list.
        for (const Element& li : elements_named(content, "li"))
            parts.items.push_back(ast::Item{parse::blocks_from(li.content, depth + 1, ctx), ast::Task::None});
        out.push_back(std::move(list));
    } else if (name == "dt") {
        out.push_back(Block::paragraph({ast::Inline::wrap(ast::Inline::Kind::Strong, parse::inline_from(content, ctx))}));
    } else if (name == "dd" || name == "blockquote") {
        out.push_back(Block::container(Block::Kind::Quote, parse::blocks_from(content, depth + 1, ctx)));
    } else if (name == "hr") {
        out.push_back(Block::of(Block::Kind::Rule));
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        out.push_back(Block::heading(static_cast<std::uint8_t>(name[1] - '0'), parse::inline_from(content, ctx)));
    } else if (name == "pre") {
        out.push_back(Block::code_block(pre_lang(content), pre_code(content)));
    } else if (name == "table") {
        out.push_back(html_table(content, ctx));
    } else if (name == "details") {
        out.push_back(details(tag, content, depth, ctx));
    } else if (name == "summary") {
        out.push_back(Block::paragraph(parse::inline_from(content, ctx)));
    } else {
        return parse::blocks_from(content, depth + 1, ctx);
    }
    return out;
}

}  // namespace

// Cheap test for whether a line can open an HTML block. White space, control bytes and non-ASCII
// bytes get past the first check, because trimming may remove them and uncover a "<".
bool starts_block(std::string_view line)
{
    // Only a "<" opens one: most lines are told at their first character.
    if (!line.empty() && static_cast<unsigned char>(line[0]) > 0x20 && static_cast<unsigned char>(line[0]) < 0x7F &&
        line[0] != '<')
        return false;
    const std::string_view t = unicode_trim_start(line);
    if (t.starts_with("<!--"))
        return true;
    const auto tag = tag_at(t, 0, false);
    return tag && (is_block_name(tag->name) || is_skipped_name(tag->name));
}

// An empty result means that no HTML block starts here. Otherwise it holds the blocks, the number
// of lines used and the rest of the last one. first_closing is a line index: lines before it are
// not tested for a closing tag, so it must not lie past the first line that has one.
BlockHit block(std::span<const std::string_view> lines, size_t depth, const parse::Ctx& ctx, size_t first_closing)
{
    if (lines.empty() || depth >= kMaxHtmlBlockDepth)
        return {};
    const std::string_view first = unicode_trim_start(lines[0]);
    if (first.starts_with("<!--")) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (const size_t end = lines[i].find("-->"); end != npos)
                return {{}, i + 1, lines[i].substr(end + 3)};
        // A comment that is never closed takes all the remaining lines.
        return {{}, lines.size()};
    }
    const auto tag = tag_at(first, 0);
    if (!tag)
        return {};
    // A stray closing tag produces no blocks but still uses its line, and the text after it is
    // handed back.
    if (tag->closing)
        return {{}, 1, first.substr(std::min(tag->end, first.size()))};
    // A rule has no closing tag, so it is settled before the search for one.
    if (tag->name == "hr")
        return {element_blocks(*tag, {}, depth, ctx), 1, first.substr(std::min(tag->end, first.size()))};

    const size_t window = std::min(lines.size(), kHtmlBlockWindow);
    // The comparison comes first because the subtraction is unsigned and would wrap if
    // first_closing lay beyond the window.
    if (first_closing < window && may_hold_close(lines.subspan(first_closing, window - first_closing), tag->name)) {
        // The element within the lines of the window, each with its line
        // feed: `text` holds them and `line_ends` says where each ends.
        auto element_in = [&](std::string_view text, const std::vector<size_t>& line_ends,
                              bool exact) -> std::optional<BlockHit> {
            const size_t lt = text.find('<');
            const auto start = tag_at(text, lt);
            if (!start)
                return std::nullopt;
            const auto close = close_of(text, start->end, start->name);
            // Without the last line feed a tag reaching the end may read
            // differently; such a case is decided on the copy.
            if (!close || (!exact && close->end >= text.size()))
                return std::nullopt;
            // Finds the line in which the close ends. For "<div>" and "</div>x" the line ends are
            // 6 and 14 and the close ends at 12, so two lines are used; the last starts at 6, and
            // cutting it at 12 - 6 leaves "x".
            const size_t consumed =
                static_cast<size_t>(std::lower_bound(line_ends.begin(), line_ends.end(), close->end) -
                                    line_ends.begin()) +
                1;
            const std::string_view content = text.substr(start->end, close->start - start->end);
            const size_t line_start = consumed == 1 ? 0 : line_ends[consumed - 2];
            // The rest is cut from the caller's line, not from the searched text, so it outlives
            // the local buffer that the second attempt uses.
            const std::string_view last = lines[consumed - 1];
            return BlockHit{element_blocks(*start, content, depth, ctx), consumed,
                            last.substr(std::min(close->end - line_start, last.size()))};
        };
        std::vector<size_t> line_ends;
        // Lines cut from one text lie one line feed apart. The leading lines
        // that do are read in place (without the line feed after the last of
        // them): a close found there ends before that point, so the lines
        // after it cannot change it. The close is looked for in the first
        // lines past the first closing tag before more of the window is.
        const char* base = lines[0].data();
        // adjacent counts the leading lines known to lie together in memory; tried is how many of
        // them the last search covered.
        size_t adjacent = 1, tried = 0;
        size_t limit = std::min(window, first_closing + 8);
        while (true) {
            while (adjacent < limit) {
                const char* end = lines[adjacent - 1].data() + lines[adjacent - 1].size();
                // The byte at end is read only once the next line is known to begin right behind
                // it, so nothing past an unrelated line is touched.
                if (end + 1 != lines[adjacent].data() || *end != '\n')
                    break;
                ++adjacent;
            }
            // No line was added since the last search, so another one would give the same answer.
            if (adjacent == tried)
                break;
            for (size_t i = tried; i < adjacent; ++i)
                line_ends.push_back(static_cast<size_t>(lines[i].data() + lines[i].size() - base) + 1);
            tried = adjacent;
            if (auto hit = element_in(std::string_view(base, line_ends.back() - 1), line_ends, false))
                return std::move(*hit);
            // A gap in memory or the end of the window leaves nothing more to read in place, and
            // the copy below decides. With first_closing = 2 the limit grows 10, 40, 160, capped
            // at the window.
            if (adjacent < limit || limit == window)
                break;
            // Further out in growing steps, so an element closed a few lines
            // on is not looked for in all of the window.
            limit = std::min(window, limit * 4);
        }
        // The old offsets count from base and may cover fewer lines, so they are rebuilt for the
        // buffer.
        line_ends.clear();
        std::string buffer;
        for (size_t i = 0; i < window; ++i) {
            buffer += lines[i];
            buffer += '\n';
            line_ends.push_back(buffer.size());
        }
        if (auto hit = element_in(buffer, line_ends, true))
            return std::move(*hit);
    }
    // Without a close, the element gets just the rest of its first line: "<div>text" has the
    // content "text", and the following lines stay unused.
    return {element_blocks(*tag, first.substr(std::min(tag->end, first.size())), depth, ctx), 1};
}

}  // namespace pelunox::md::html
