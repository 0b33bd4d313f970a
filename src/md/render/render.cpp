#include "md/render/render.hpp"

#include <algorithm>

#include "md/parse/scratch.hpp"
#include "md/render/ranges.hpp"
#include "md/render/spans.hpp"
#include "md/render/visible.hpp"
#include "md/render/wrap.hpp"

namespace pelunox::md::render {

using ast::Block;
using BKind = ast::Block::Kind;

namespace {

constexpr size_t kMinWidth = 4;
constexpr size_t kMaxRule = 60;

void rule_line(const Style& style, size_t width, std::string& out)
{
    out += style.sgr_text({}, style.muted).text;
    append_repeated(out, "─", std::min(width, kMaxRule));
    out += style.reset();
    out += '\n';
}

void wrapped(const std::vector<Span>& spans, size_t width, std::string& out) { wrap_into(spans, width, out); }

// Calls `line(text, index)` for every line of the blocks rendered at a
// width, joined by a line feed, without trailing line feeds (at least one
// line, possibly empty). The text is made in a working buffer.
template <typename Line>
void nested_lines(const ast::Blocks& blocks, const Style& style, size_t width, Line&& line)
{
    const parse::Scratch<std::string> buffer;
    std::string& text = *buffer;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            text += '\n';
        render_block(blocks[i], style, width, text);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t start = 0;
    for (size_t index = 0;; ++index) {
        const size_t nl = text.find('\n', start);
        line(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start), index);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
}

void prefixed(const ast::Blocks& blocks, const Style& style, size_t width, std::string_view prefix, std::string& out)
{
    nested_lines(blocks, style, width, [&](std::string_view line, size_t) {
        out += prefix;
        out += line;
        out += '\n';
    });
}

Rgba8 alert_colour(ast::AlertKind kind, const Style& style)
{
    switch (kind) {
    case ast::AlertKind::Note: return style.link;
    case ast::AlertKind::Tip: return style.success;
    case ast::AlertKind::Important: return style.accent;
    case ast::AlertKind::Warning: return style.warn;
    case ast::AlertKind::Caution: return style.danger;
    }
    return style.link;
}

std::string_view alert_title(ast::AlertKind kind)
{
    switch (kind) {
    case ast::AlertKind::Note: return "ⓘ NOTE";
    case ast::AlertKind::Tip: return "💡 TIP";
    case ast::AlertKind::Important: return "❗ IMPORTANT";
    case ast::AlertKind::Warning: return "⚠ WARNING";
    case ast::AlertKind::Caution: return "🛑 CAUTION";
    }
    return "";
}

void render_alert(const Block& b, const Style& style, size_t width, std::string& out)
{
    const Rgba8 c = alert_colour(b.alert, style);
    std::string bar = style.sgr({}, c) + "┃" + std::string(style.reset()) + " ";
    out += bar + style.sgr({"1"}, c) + std::string(alert_title(b.alert)) + std::string(style.reset()) + "\n";
    prefixed(b.blocks, style, sat_sub(width, 2), bar, out);
}

// The marker and the bold summary, wrapped like the body under it, then
// the body (shown whether the section is open or not).
void render_details(const Block& b, const Style& style, size_t width, std::string& out)
{
    const std::vector<std::string> summary =
        wrap(inline_spans(b.inlines, style.sgr({"1"}), style).spans, sat_sub(width, 2));
    const std::string marker = style.sgr({}, style.accent) + (b.open ? "▾" : "▸") + std::string(style.reset()) + " ";
    for (size_t i = 0; i < summary.size(); ++i) {
        out += i == 0 ? marker : std::string("  ");
        out += summary[i];
        out += '\n';
    }
    prefixed(b.blocks, style, sat_sub(width, 2), "  ", out);
}

void render_aligned(const Block& b, const Style& style, size_t width, std::string& out)
{
    nested_lines(b.blocks, style, width, [&](std::string_view line, size_t) {
        const size_t v = marker_display_width(line);
        const size_t slack = sat_sub(width, v);
        size_t pad = 0;
        if (v > 0 && b.align == ast::Align::Right)
            pad = slack;
        else if (v > 0 && b.align == ast::Align::Center)
            pad = slack / 2;
        out.append(pad, ' ');
        out += line;
        out += '\n';
    });
}

void render_footnotes(const Block& b, const Style& style, size_t width, std::string& out)
{
    rule_line(style, width, out);
    for (const ast::Footnote& note : b.footnotes.get()) {
        const std::string prefix = style.sgr({}, style.accent) + visible(map_script(note.label, kSuperscript, '^')) +
                                   std::string(style.reset()) + " ";
        nested_lines(note.blocks, style, sat_sub(width, 4), [&](std::string_view line, size_t i) {
            out += i == 0 ? std::string_view(prefix) : std::string_view("   ");
            out += line;
            out += '\n';
        });
    }
}

}  // namespace

void render_block(const Block& b, const Style& style, size_t width, std::string& out)
{
    switch (b.kind) {
    case BKind::Heading:
        wrapped(inline_spans(b.inlines, style.sgr({"1"}, style.heading), style).spans, width, out);
        if (b.level <= 2)
            rule_line(style, width, out);
        break;
    case BKind::Paragraph: wrapped(inline_spans(b.inlines, {}, style).spans, width, out); break;
    case BKind::CodeBlock: render_code(b.code.get().lang, b.code.get().text, style, width, out); break;
    case BKind::List: render_list(b, style, width, 0, out); break;
    case BKind::Quote:
        prefixed(b.blocks, style, sat_sub(width, 2),
                 style.sgr({}, style.accent) + "│" + std::string(style.reset()) + " ", out);
        break;
    case BKind::Table: render_table(b, style, width, out); break;
    case BKind::Rule: rule_line(style, width, out); break;
    case BKind::Alert: render_alert(b, style, width, out); break;
    case BKind::Details: render_details(b, style, width, out); break;
    case BKind::Aligned: render_aligned(b, style, width, out); break;
    case BKind::Footnotes: render_footnotes(b, style, width, out); break;
    case BKind::Math: render_code("math", b.code.get().text, style, width, out); break;
    }
}

namespace {

// Below this the text is made in a working buffer and copied out at its
// size; above it the result is reserved at once from a guess.
constexpr size_t kScratchOutput = 32 * 1024;
// A text this short is rendered as it comes: it gives a few KiB, and
// guessing that costs more than growing the result does.
constexpr size_t kShortSource = 2 * 1024;

size_t inline_guess(const ast::Inlines& inlines)
{
    size_t n = 0;
    for (const ast::Inline& i : inlines)
        n += 16 + 8 * i.text.size() + 2 * i.url().size() + inline_guess(i.children);
    return n;
}

size_t blocks_guess(const ast::Blocks& blocks);

size_t block_guess(const Block& b)
{
    const ast::CodeParts& code = b.code.get();
    size_t n = 64 + inline_guess(b.inlines) + blocks_guess(b.blocks) + 8 * (code.text.size() + code.lang.size());
    for (const ast::Item& item : b.list.get().items)
        n += 16 + blocks_guess(item.blocks);
    if (b.kind == BKind::Table) {
        const ast::TableParts& t = b.table.get();
        for (const ast::Inlines& cell : t.header)
            n += 16 + inline_guess(cell);
        for (const ast::Cells& row : t.rows)
            for (const ast::Inlines& cell : row)
                n += 16 + inline_guess(cell);
    }
    if (b.kind == BKind::Footnotes)
        for (const ast::Footnote& note : b.footnotes.get())
            n += 32 + blocks_guess(note.blocks);
    return n;
}

size_t blocks_guess(const ast::Blocks& blocks)
{
    size_t n = 0;
    for (const Block& b : blocks)
        n += block_guess(b);
    return n;
}

void render_all(const ast::Blocks& blocks, const Style& style, size_t width, std::string& out)
{
    width = std::max(width, kMinWidth);
    const size_t from = out.size();
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out += '\n';
        render_block(blocks[i], style, width, out);
    }
    while (out.size() > from && out.back() == '\n')
        out.pop_back();
    out += '\n';
}

// From this guess on, a document's top-level blocks are rendered in
// ranges on several threads: a block's lines depend on that block alone,
// so the ranges' texts joined in order are the text rendered in one go.
constexpr size_t kParallelFrom = 2 * 1024 * 1024;
constexpr size_t kParallelBlocks = 64;

void render_parallel(const ast::Blocks& blocks, const std::vector<size_t>& guesses, size_t total,
                     const Style& style, size_t width, std::string& out)
{
    width = std::max(width, kMinWidth);
    const size_t parts = render_threads();
    // Ranges of about equal guessed output.
    const std::vector<size_t> cut = weighted_ranges(guesses, parts);
    const size_t ranges = cut.size() - 1;
    std::vector<std::string> texts(ranges);
    run_ranges(ranges, [&](size_t r) {
        std::string& text = texts[r];
        size_t room = 0;
        for (size_t i = cut[r]; i < cut[r + 1]; ++i)
            room += guesses[i] + 1;
        text.reserve(room);
        ast::node_pool::ask_huge_pages(text.data(), text.capacity());
        for (size_t i = cut[r]; i < cut[r + 1]; ++i) {
            if (i > 0)
                text += '\n';
            render_block(blocks[i], style, width, text);
        }
    });
    size_t size = 0;
    for (const std::string& text : texts)
        size += text.size();
    const size_t from = out.size();
    out.reserve(from + size + 1);
    ast::node_pool::ask_huge_pages(out.data(), out.capacity());
    for (std::string& text : texts) {
        out += text;
        text = {};
    }
    while (out.size() > from && out.back() == '\n')
        out.pop_back();
    out += '\n';
}

// The text appended to `out`. Terminal text is several times the size of
// the text it shows (escape sequences, frames, padding): a rough upper
// guess from the tree saves the copies and the fresh pages of growing a
// large result step by step. `exact` has a small text made in a working
// buffer and copied out, so that `out` (empty then) takes no more room than
// it needs.
void render_into(const ast::Blocks& blocks, const Style& style, size_t width, std::string& out, bool exact)
{
    size_t guess = 0;
    if (blocks.size() >= kParallelBlocks) {
        std::vector<size_t> guesses(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            guess += guesses[i] = block_guess(blocks[i]);
        if (guess >= kParallelFrom)
            return render_parallel(blocks, guesses, guess, style, width, out);
    } else {
        guess = blocks_guess(blocks);
    }
    if (guess > kScratchOutput) {
        out.reserve(out.size() + guess);
        ast::node_pool::ask_huge_pages(out.data(), out.capacity());
        render_all(blocks, style, width, out);
        return;
    }
    if (!exact) {
        render_all(blocks, style, width, out);
        return;
    }
    const parse::Scratch<std::string> buffer;
    render_all(blocks, style, width, *buffer);
    out += *buffer;
}

}  // namespace

void render_to(const ast::Blocks& blocks, const Style& style, size_t width, std::string& out, size_t source_size)
{
    if (source_size < kShortSource)
        return render_all(blocks, style, width, out);
    render_into(blocks, style, width, out, false);
}

std::string render(const ast::Blocks& blocks, const Style& style, size_t width)
{
    std::string out;
    render_into(blocks, style, width, out, true);
    return out;
}

}  // namespace pelunox::md::render
