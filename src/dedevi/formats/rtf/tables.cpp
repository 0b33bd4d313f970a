/*
 * Builds tables level by level: blocks gather in a cell, close_cell moves them into the open row,
 * close_row adds that row to the finished ones, and take_table turns those into one block. Both
 * vectors are indexed by level minus one and grow together in table_at. A nested table has to be
 * flushed before its enclosing cell is closed, or it lands in the next cell.
 */
#include "dedevi/formats/rtf/tables.hpp"

#include <algorithm>

namespace pelunox::dedevi::formats::rtf::table {

TableBuild& TableState::table_at(size_t t)
{
    // Level 0 counts as level 1. Growth can move the elements, so references from earlier calls
    // may dangle.
    t = std::max<size_t>(t, 1);
    if (builds_.size() < t) {
        builds_.resize(t);
        cells_.resize(t);
    }
    return builds_[t - 1];
}

std::vector<Block>& TableState::cell_content(size_t t)
{
    table_at(t);
    return cells_[std::max<size_t>(t, 1) - 1];
}

void TableState::declare_cell(size_t t, int64_t right)
{
    TableBuild& b = table_at(t);
    grid::CellProp prop = b.pending_flags;
    prop.right = right;
    b.declared.push_back(prop);
    b.pending_flags = {};
}

Expected<std::optional<Block>> TableState::take_table(size_t t)
{
    if (t == 0 || t > builds_.size() || builds_[t - 1].rows.empty())
        return std::optional<Block>{};
    std::vector<grid::GridRow> rows = std::move(builds_[t - 1].rows);
    builds_[t - 1] = TableBuild{};
    return grid::build_edge_table(std::move(rows));
}

Expected<void> TableState::flush_into_cell(size_t from, size_t to)
{
    auto block = take_table(from);
    if (!block)
        return failure(block.error());
    if (*block)
        cell_content(to).push_back(std::move(**block));
    return {};
}

void TableState::close_cell(size_t t)
{
    std::vector<Block> blocks = std::move(cell_content(t));
    cell_content(t).clear();
    TableBuild& b = table_at(t);
    // A cell beyond the declared ones gets default properties.
    grid::CellProp prop = b.cursor < b.declared.size() ? b.declared[b.cursor] : grid::CellProp{};
    ++b.cursor;
    b.current_row.emplace_back(std::move(blocks), prop);
}

// The declared cells and the header flag stay, so a following row without new definitions reuses
// them from cursor 0.
void TableState::close_row(size_t t)
{
    TableBuild& b = table_at(t);
    auto cells = std::move(b.current_row);
    b.current_row.clear();
    b.cursor = 0;
    if (!cells.empty())
        b.rows.push_back(grid::GridRow{std::move(cells), b.header});
}

}  // namespace pelunox::dedevi::formats::rtf::table
