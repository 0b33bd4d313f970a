/*
 * Turns a Markdown tree into one line of text through two pairs of functions that call each other.
 * print_blocks joins the results of print_block with a comma and a space, and print_inlines joins
 * those of print_inline with a single space. print_block goes back to print_blocks for nested
 * blocks and to print_inlines for running text, so the recursion follows the tree down to its
 * leaves. Nothing is shared between calls: each builds and returns its own string. The helpers can
 * call the two public functions before their definitions because the header declares them.
 */
#include "tree_printer.hpp"

namespace pelunox::md::test {

using ast::Block;
using ast::Inline;

namespace {

// Only the newline is rewritten, which keeps the result on one line; quotes and backslashes pass
// through unchanged.
std::string escaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string print_inline(const Inline& n)
{
    // Built before the switch for every kind; a node without children gets an empty string here.
    const std::string kids = print_inlines(n.children);
    const std::string text(n.text);
    switch (n.kind) {
    case Inline::Kind::Text: return "\"" + escaped(n.text) + "\"";
    case Inline::Kind::Strong: return "**(" + kids + ")";
    case Inline::Kind::Emphasis: return "*(" + kids + ")";
    case Inline::Kind::Strike: return "~(" + kids + ")";
    case Inline::Kind::Underline: return "_(" + kids + ")";
    case Inline::Kind::Code: return "`" + escaped(n.text) + "`";
    case Inline::Kind::Link: return "Link(" + n.url() + ")[" + kids + "]";
    // The alt text comes from the node's own text, not from its children.
    case Inline::Kind::Image: return "Img(" + text + "|" + n.url() + "|" + n.title() + ")";
    case Inline::Kind::LineBreak: return "BR";
    case Inline::Kind::Kbd: return "Kbd[" + kids + "]";
    case Inline::Kind::Sub: return "Sub[" + kids + "]";
    case Inline::Kind::Sup: return "Sup[" + kids + "]";
    case Inline::Kind::FootnoteRef: return "^" + text;
    case Inline::Kind::Math: return "$" + text + "$";
    }
    // Reached only by a value that no case above handles.
    return "?";
}

char align_letter(ast::Align a)
{
    switch (a) {
    case ast::Align::Left: return 'L';
    case ast::Align::Center: return 'C';
    case ast::Align::Right: return 'R';
    case ast::Align::None: return 'N';
    }
    return '?';
}

std::string alert_name(ast::AlertKind k)
{
    switch (k) {
    case ast::AlertKind::Note: return "NOTE";
    case ast::AlertKind::Tip: return "TIP";
    case ast::AlertKind::Important: return "IMPORTANT";
    case ast::AlertKind::Warning: return "WARNING";
    case ast::AlertKind::Caution: return "CAUTION";
    }
    return "?";
}

std::string print_cells(const ast::Cells& cells)
{
    std::string out = "[";
    // The separator is wrapped in std::string because two char pointers cannot be added. Two cells
    // with the texts a and b give [["a"], ["b"]], and no cells give [].
    for (size_t i = 0; i < cells.size(); ++i)
        out += std::string(i ? ", " : "") + "[" + print_inlines(cells[i]) + "]";
    return out + "]";
}

std::string print_block(const Block& b)
{
    // Holds the content of quotes, alerts, details and aligned blocks; lists, tables and footnotes
    // keep theirs in other members and are walked in their own cases.
    const std::string kids = print_blocks(b.blocks);
    switch (b.kind) {
    case Block::Kind::Heading: return "H" + std::to_string(b.level) + "[" + print_inlines(b.inlines) + "]";
    case Block::Kind::Paragraph: return "P[" + print_inlines(b.inlines) + "]";
    case Block::Kind::CodeBlock: return "Code(" + std::string(b.code.get().lang) + "|" + escaped(b.code.get().text) + ")";
    case Block::Kind::Math: return "Math(" + escaped(b.code.get().text) + ")";
    case Block::Kind::List: {
        // The start number is read only for an ordered list, so one starting at 3 opens with OL3[.
        std::string out = b.ordered ? "OL" + std::to_string(b.list.get().start) + "[" : "UL[";
        const ast::List<ast::Item>& items = b.list.get().items;
        for (size_t i = 0; i < items.size(); ++i) {
            const ast::Item& item = items[i];
            out += i ? ", " : "";
            out += item.task == ast::Task::Checked     ? "Item(x)["
                   : item.task == ast::Task::Unchecked ? "Item( )["
                                                       : "Item[";
            out += print_blocks(item.blocks) + "]";
        }
        return out + "]";
    }
    case Block::Kind::Quote: return "Q[" + kids + "]";
    // Header and rows follow each other with no separator: two columns, left and unset, with one
    // row give Table(LN)[["a"], ["b"]][["c"], ["d"]].
    case Block::Kind::Table: {
        std::string out = "Table(";
        for (ast::Align a : b.table.get().aligns)
            out += align_letter(a);
        out += ")" + print_cells(b.table.get().header);
        for (const ast::Cells& row : b.table.get().rows)
            out += print_cells(row);
        return out;
    }
    case Block::Kind::Rule: return "HR";
    case Block::Kind::Alert: return "Alert:" + alert_name(b.alert) + "[" + kids + "]";
    case Block::Kind::Details:
        return std::string("Details(") + (b.open ? "open" : "closed") + ")[" + print_inlines(b.inlines) + "][" +
               kids + "]";
    case Block::Kind::Aligned: return std::string("Aligned:") + align_letter(b.align) + "[" + kids + "]";
    case Block::Kind::Footnotes: {
        std::string out = "Notes[";
        const auto& notes = b.footnotes.get();
        for (size_t i = 0; i < notes.size(); ++i)
            out += (i ? ", " : "") + notes[i].label + ":[" + print_blocks(notes[i].blocks) + "]";
        return out + "]";
    }
    }
    return "?";
}

}  // namespace

std::string print_inlines(const ast::Inlines& inlines)
{
    std::string out;
    for (size_t i = 0; i < inlines.size(); ++i)
        out += (i ? " " : "") + print_inline(inlines[i]);
    return out;
}

// The full length is reserved first, so appending does not reallocate; zero repeats give an empty
// string.
std::string repeated(const std::string& s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string print_blocks(const ast::Blocks& blocks)
{
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i)
        out += (i ? ", " : "") + print_block(blocks[i]);
    return out;
}

}  // namespace pelunox::md::test
