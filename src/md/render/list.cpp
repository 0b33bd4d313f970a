/*
 * Writes a list as terminal lines, with the marker on an item's first line and spaces of the same
 * width under it on the rest. Each block is rendered into a working buffer at the width left
 * beside the marker, then copied line by line with its indentation. Nested lists skip the buffer
 * and recurse straight into the output, carrying the indentation reached so far.
 */
#include <algorithm>

#include "md/parse/scratch.hpp"
#include "md/render/render.hpp"
#include "md/render/wrap.hpp"
#include "unicode/width.hpp"

namespace pelunox::md::render {

namespace {

constexpr size_t kMinListContent = 10;

// An item's marker and the columns it takes (those of its text without the
// escape sequences that colour it).
struct Marker {
    std::string text;
    size_t width = 0;
};

// A task box replaces the bullet or number, though the item still counts: with a start of 3, the
// item at k = 2 shows "5." whatever came before it. The width includes the space after the mark,
// so "9." takes 3 columns and "10." takes 4.
Marker list_marker(const ast::Block& list, size_t k, ast::Task task, const Style& style)
{
    auto coloured = [&](std::string_view mark) {
        Marker m{std::string(style.sgr_text({}, style.accent).text), unicode::str_width(mark) + 1};
        m.text += mark;
        m.text += style.reset();
        m.text += ' ';
        return m;
    };
    switch (task) {
    case ast::Task::Checked: return coloured("☑");
    case ast::Task::Unchecked: return {"☐ ", unicode::str_width("☐ ")};
    case ast::Task::None: break;
    }
    if (list.ordered)
        return coloured(std::to_string(list.list.get().start + k) + ".");
    return coloured("•");
}

}  // namespace

void render_list(const ast::Block& list, const Style& style, size_t width, size_t indent, std::string& out)
{
    const parse::Scratch<std::string> buffer;
    std::string& text = *buffer;  // each block's lines, before they are indented
    const ast::List<ast::Item>& items = list.list.get().items;
    for (size_t k = 0; k < items.size(); ++k) {
        const ast::Item& item = items[k];
        const Marker marked = list_marker(list, k, item.task, style);
        const std::string& marker = marked.text;
        const size_t m = marked.width + indent;
        // The floor wins over `width` in deep nesting: width 20 with m = 14 leaves 6 columns, yet
        // blocks are laid out for 10.
        const size_t content_width = std::max(sat_sub(width, m), kMinListContent);
        bool marker_written = false;
        for (const ast::Block& block : item.blocks) {
            if (block.kind == ast::Block::Kind::List) {
                // The full `width` is passed because the nested call subtracts `m` itself as its
                // indent; content_width would take it off twice.
                render_list(block, style, width, m, out);
                continue;
            }
            text.clear();
            render_block(block, style, content_width, text);
            // The loop below ends every line itself, so a line feed left at the end would add a
            // line holding only indentation.
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            size_t start = 0;
            while (true) {
                const size_t nl = text.find('\n', start);
                const std::string_view line =
                    std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                if (!marker_written) {
                    out.append(indent, ' ');
                    out += marker;
                    marker_written = true;
                } else {
                    out.append(m, ' ');
                }
                out += line;
                out += '\n';
                if (nl == std::string::npos)
                    break;
                start = nl + 1;
            }
        }
        // An item with no blocks still shows its marker on a line of its own.
        if (!marker_written) {
            out.append(indent, ' ');
            out += marker;
            out += '\n';
        }
    }
}

}  // namespace pelunox::md::render
