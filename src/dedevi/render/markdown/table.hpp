#pragma once
// Tables as GitHub pipe tables: cells flattened to one line, covered
// positions empty, empty trailing rows and columns trimmed, at most the
// first row as header.

#include <string>
#include <vector>

#include "dedevi/model/document.hpp"
#include "dedevi/render/markdown/context.hpp"

namespace pelunox::dedevi::markdown::table {

// Empty when the table has no visible content.
std::string render_table(const Table& table, const Ctx& ctx);
std::string render_cell(const Cell& cell, const Ctx& ctx);
void cell_block_text(const Block& block, const Ctx& ctx, std::vector<std::string>& pieces);
std::string format_row(const std::vector<std::string>& texts);

}  // namespace pelunox::dedevi::markdown::table
