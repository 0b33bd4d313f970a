#include <algorithm>
#include <numeric>

#include "core/text/utf8.hpp"
#include "md/parse/scratch.hpp"
#include "md/render/render.hpp"
#include "md/render/spans.hpp"
#include "md/render/visible.hpp"
#include "md/render/wrap.hpp"
#include "unicode/width.hpp"

namespace pelunox::md::render {

namespace {

struct BorderGlyphs {
    std::string_view left, middle, right;
};

void border_line(const std::vector<size_t>& widths, BorderGlyphs g, const Style& style, std::string& out)
{
    out += style.sgr_text({}, style.muted).text;
    out += g.left;
    for (size_t i = 0; i < widths.size(); ++i) {
        append_repeated(out, "─", widths[i] + 2);
        out += i + 1 == widths.size() ? g.right : g.middle;
    }
    out += style.reset();
    out += '\n';
}

void table_row(const ast::Cells& cells, std::string_view active, std::string_view bar, const ast::Block& table,
               const std::vector<size_t>& widths, const Style& style, std::string& out)
{
    // Every cell's lines are wrapped into one working buffer; `lines` holds
    // where each line lies in it and `first[i]` the index of cell i's first.
    const parse::Scratch<std::string> buffer;
    std::string& text = *buffer;
    const parse::Scratch<std::vector<size_t>> bounds;
    std::vector<size_t>& lines = *bounds;  // start and end of each line, in pairs
    const parse::Scratch<std::vector<size_t>> firsts;
    std::vector<size_t>& first = *firsts;
    first.assign(widths.size() + 1, 0);
    size_t height = 1;
    for (size_t i = 0; i < widths.size(); ++i) {
        static const ast::Inlines kNoInlines;
        const ast::Inlines& inlines = i < cells.size() ? cells[i] : kNoInlines;
        first[i] = lines.size() / 2;
        size_t start = text.size();
        wrap_into(inline_spans(inlines, active, style).spans, widths[i], text);
        for (size_t nl = text.find('\n', start); nl != std::string::npos; nl = text.find('\n', start)) {
            lines.push_back(start);
            lines.push_back(nl);
            start = nl + 1;
        }
        height = std::max(height, lines.size() / 2 - first[i]);
    }
    first[widths.size()] = lines.size() / 2;
    for (size_t line = 0; line < height; ++line) {
        out += bar;
        for (size_t i = 0; i < widths.size(); ++i) {
            const size_t k = first[i] + line;
            const std::string_view shown =
                k < first[i + 1] ? std::string_view(text).substr(lines[2 * k], lines[2 * k + 1] - lines[2 * k])
                                 : std::string_view();
            const size_t slack = sat_sub(widths[i], marker_display_width(shown));
            const std::vector<ast::Align>& aligns = table.table.get().aligns;
            const ast::Align align = i < aligns.size() ? aligns[i] : ast::Align::Left;
            size_t left = 0;
            if (align == ast::Align::Right)
                left = slack;
            else if (align == ast::Align::Center)
                left = slack / 2;
            out += ' ';
            out.append(left, ' ');
            out += shown;
            out.append(slack - left, ' ');
            out += ' ';
            out += bar;
        }
        out += '\n';
    }
}

size_t widest_char_width(std::string_view text)
{
    size_t widest = 0;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char ch = utf8_decode(text, i);
        widest = std::max<size_t>(widest, unicode::char_width(ch.code));
        i += ch.size;
    }
    return widest;
}

}  // namespace

std::vector<size_t> table_column_widths(std::vector<size_t> widths, size_t budget, const std::vector<size_t>& least)
{
    auto floor_of = [&](size_t i) { return std::max<size_t>(1, i < least.size() ? least[i] : 1); };
    const size_t sum = std::accumulate(widths.begin(), widths.end(), size_t{0});
    if (sum <= budget)
        return widths;
    for (size_t i = 0; i < widths.size(); ++i)
        widths[i] = std::max(floor_of(i), widths[i] * budget / sum);
    size_t total = std::accumulate(widths.begin(), widths.end(), size_t{0});
    while (total > budget) {
        // The widest column that may still shrink, the last of equally wide ones.
        size_t widest = SIZE_MAX;
        for (size_t i = 0; i < widths.size(); ++i)
            if (widths[i] > floor_of(i) && (widest == SIZE_MAX || widths[i] >= widths[widest]))
                widest = i;
        if (widest == SIZE_MAX)
            break;
        --widths[widest];
        --total;
    }
    return widths;
}

void render_table(const ast::Block& table, const Style& style, size_t width, std::string& out)
{
    const ast::TableParts& parts = table.table.get();
    size_t n = parts.header.size();
    for (const ast::Cells& row : parts.rows)
        n = std::max(n, row.size());
    if (n == 0)
        return;
    std::vector<size_t> natural(n, 0);
    std::vector<size_t> widest_char(n, 1);
    auto measure = [&](const ast::Cells& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string plain = inline_plain(cells[i]);
            if (printable_ascii_prefix(plain) == plain.size()) {
                // Shown as it is, one column a character.
                natural[i] = std::max(natural[i], plain.size());
                continue;
            }
            const std::string shown = visible(plain, false);
            natural[i] = std::max(natural[i], unicode::str_width(shown));
            widest_char[i] = std::max(widest_char[i], widest_char_width(shown));
        }
    };
    measure(parts.header);
    for (const ast::Cells& row : parts.rows)
        measure(row);
    // A column keeps room for its widest character, so that a wide
    // character never overflows its cell and shifts the borders.
    const std::vector<size_t> widths = table_column_widths(natural, sat_sub(width, 3 * n + 1), widest_char);
    border_line(widths, {"╭", "┬", "╮"}, style, out);
    const std::string bold = style.sgr({"1"});
    const std::string bar = style.sgr({}, style.muted) + "│" + std::string(style.reset());
    table_row(parts.header, bold, bar, table, widths, style, out);
    border_line(widths, {"├", "┼", "┤"}, style, out);
    for (const ast::Cells& row : parts.rows)
        table_row(row, {}, bar, table, widths, style, out);
    border_line(widths, {"╰", "┴", "╯"}, style, out);
}

}  // namespace pelunox::md::render
