#pragma once
// The terminal renderer: a parsed Markdown tree to wrapped, styled terminal
// text at a given width. A pure function of the tree, the style and the
// width.

#include <string>
#include <string_view>
#include <vector>

#include "md/ast/tree.hpp"
#include "md/render/style.hpp"

namespace pelunox::md::render {

// The blocks one after another with a blank line between them, ending with
// exactly one line feed. Widths below 4 are taken as 4.
std::string render(const ast::Blocks& blocks, const Style& style, size_t width);

// The same appended to `out`. `source_size`, when known, is the length of
// the text the blocks were read from: the result of a short one is small,
// so no room is reserved for it ahead from a guess made on the tree.
void render_to(const ast::Blocks& blocks, const Style& style, size_t width, std::string& out,
               size_t source_size = std::string::npos);

// Appends the lines of one block, each ending with a line feed.
void render_block(const ast::Block& block, const Style& style, size_t width, std::string& out);

// A framed code block (also display math, with the label "math").
void render_code(std::string_view lang, std::string_view code, const Style& style, size_t width,
                 std::string& out);

void render_list(const ast::Block& list, const Style& style, size_t width, size_t indent, std::string& out);

void render_table(const ast::Block& table, const Style& style, size_t width, std::string& out);

// The column widths a table gets from its natural widths and its budget;
// no column shrinks below its entry of `least` (or 1).
std::vector<size_t> table_column_widths(std::vector<size_t> natural, size_t budget,
                                        const std::vector<size_t>& least = {});

}  // namespace pelunox::md::render
