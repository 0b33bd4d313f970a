/*
 * Lays cells out row by row, so that positions under a span hold a Covered slot pointing back at
 * the spanning cell. place clips a cell against earlier spans and records its cover in spans_,
 * also for rows that do not exist yet; later calls consult that record through covering. finish
 * then fills the cover that rows ended too early to reach, drops trailing rows without content and
 * clamps the spans to what remains.
 */
#include "dedevi/model/grid.hpp"

#include <algorithm>

#include "dedevi/conversion.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi {

namespace {

bool cell_has_content(const Cell& cell)
{
    for (const auto& b : cell.blocks) {
        auto* p = std::get_if<Block::Paragraph>(&b.v);
        if (!p || !inlines_are_empty(p->inlines))
            return true;
    }
    return false;
}

}  // namespace

// Looks at one candidate, the last span starting at or left of c. That is enough because place
// never lets two spans overlap within a row.
const GridBuilder::Span* GridBuilder::covering(size_t r, size_t c) const
{
    if (c < row_len(r))
        return nullptr;  // already filled
    auto it = spans_.find(r);
    if (it == spans_.end())
        return nullptr;
    auto at = it->second.upper_bound(c);
    if (at == it->second.begin())
        return nullptr;
    const Span& s = std::prev(at)->second;
    if (c < s.c1 && !(r == s.origin_row && c == s.origin_col))
        return &s;
    return nullptr;
}

// The column count is kept for next_row, which applies it to each row it opens.
void GridBuilder::reserve(size_t rows, size_t cols)
{
    rows_.reserve(rows);
    row_capacity_ = cols;
}

void GridBuilder::next_row()
{
    rows_.emplace_back();
    rows_.back().reserve(row_capacity_);
}

void GridBuilder::truncate_rows(size_t count)
{
    if (rows_.size() > count)
        rows_.resize(count);
    // Without this, rows added later at these indices would inherit cover from the dropped ones.
    spans_.erase(spans_.lower_bound(count), spans_.end());
}

Expected<void> GridBuilder::place(Cell cell)
{
    const uint64_t colspan = cell.colspan == 0 ? 1 : cell.colspan;
    const uint64_t rowspan = cell.rowspan == 0 ? 1 : cell.rowspan;
    // Counts the extra positions the cell asks for, before any clipping: a 3 by 2 cell adds 5, a
    // plain cell 0.
    expansion_ = sat::add(expansion_, sat::mul(colspan, rowspan) - 1);
    if (expansion_ > limits::max_expansion)
        return failure(ConvertError::resource_limit("max_expansion", "table span expansion exceeds the content budget"));
    if (rows_.empty())
        rows_.emplace_back();
    const size_t r = rows_.size() - 1;
    // Spans from above or the left take their positions first, so the cell lands on the first free
    // column.
    while (const Span* s = covering(r, rows_[r].size()))
        rows_[r].push_back(Covered{s->origin_row, s->origin_col});
    const size_t c = rows_[r].size();
    // Widens until the requested colspan or a column that another span covers. With column 2
    // covered from above, a colspan of 3 at column 0 becomes 2.
    size_t cols = 1;
    while (cols < colspan && !covering(r, c + cols))
        ++cols;
    // A further row is taken only if it is free across the whole clipped width, so the span stays
    // a rectangle.
    size_t height = 1;
    for (; height < rowspan; ++height) {
        bool blocked = false;
        for (size_t k = 0; k < cols && !blocked; ++k)
            blocked = covering(r + height, c + k) != nullptr;
        if (blocked)
            break;
    }
    // Charged for the clipped area, and before the cell is stored, so a refused cell never enters
    // the grid.
    TRY(conversion::charge_cells(sat::mul(cols, height)));
    cell.colspan = static_cast<uint32_t>(cols);
    cell.rowspan = static_cast<uint32_t>(height);
    rows_[r].push_back(std::move(cell));
    // The cell's own row is registered too; the next call to place uses that to step over the
    // columns to its right.
    if (cols > 1 || height > 1)
        for (size_t d = 0; d < height; ++d)
            spans_[r + d].emplace(c, Span{c, c + cols, r, c});
    return {};
}

bool GridBuilder::covered()
{
    if (rows_.empty())
        rows_.emplace_back();
    const size_t r = rows_.size() - 1;
    if (const Span* s = covering(r, rows_[r].size())) {
        rows_[r].push_back(Covered{s->origin_row, s->origin_col});
        return true;
    }
    rows_[r].push_back(Cell::placeholder());
    return false;
}

Table GridBuilder::finish(bool layout) &&
{
    // Rows that ended early still need their covered positions. With one slot filled and a span
    // over columns 3 and 4, columns 1 and 2 get placeholders, then two Covered slots follow. The
    // map is ordered by row, so the first row past the end stops the loop.
    for (auto& [r, spans] : spans_) {
        if (r >= rows_.size())
            break;
        for (const auto& [c0, s] : spans)
            for (size_t c = std::max(s.c0, rows_[r].size()); c < s.c1; ++c) {
                if (r == s.origin_row && c == s.origin_col)
                    continue;
                while (rows_[r].size() < c)
                    rows_[r].push_back(Cell::placeholder());
                rows_[r].push_back(Covered{s.origin_row, s.origin_col});
            }
    }
    auto row_has_content = [](const std::vector<CellSlot>& row) {
        for (const auto& slot : row)
            if (auto* cell = std::get_if<Cell>(&slot); cell && cell_has_content(*cell))
                return true;
        return false;
    };
    // Empty rows between filled ones stay. Dropping from the end keeps Covered slots valid, as
    // their origin is never below them.
    while (!rows_.empty() && !row_has_content(rows_.back()))
        rows_.pop_back();
    for (size_t i = 0; i < rows_.size(); ++i)
        for (size_t j = 0; j < rows_[i].size(); ++j)
            if (auto* cell = std::get_if<Cell>(&rows_[i][j])) {
                // A rowspan of 4 in row 1 of 3 remaining rows becomes 2. Placeholders keep their
                // 0.
                cell->rowspan = static_cast<uint32_t>(std::min<uint64_t>(cell->rowspan, rows_.size() - i));
                cell->colspan = static_cast<uint32_t>(std::min<uint64_t>(cell->colspan, rows_[i].size() - j));
            }
    Table table;
    table.rows = std::move(rows_);
    table.layout = layout;
    return table;
}

Expected<Table> table_from_rows(std::vector<std::vector<Cell>> rows, size_t header_rows, bool layout)
{
    GridBuilder builder;
    for (auto& row : rows) {
        builder.next_row();
        for (auto& cell : row) {
            // Spans of 1 keep each cell in a single slot and add nothing to the expansion count.
            cell.colspan = 1;
            cell.rowspan = 1;
            TRY(builder.place(std::move(cell)));
        }
    }
    Table table = std::move(builder).finish(layout);
    table.header_rows = header_rows;
    return table;
}

}  // namespace pelunox::dedevi
