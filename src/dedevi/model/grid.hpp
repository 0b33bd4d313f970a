#pragma once
// Building a table grid from cells with spans: covered positions become
// explicit Covered slots, spans are clipped where they would overlap and
// clamped at the edges, and the span expansion of one table is capped.

#include <cstdint>
#include <map>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi {

class GridBuilder {
public:
    // Room for `rows` rows of `cols` positions, for callers that know the
    // shape beforehand (no limit is charged).
    void reserve(size_t rows, size_t cols);
    void next_row();
    // Drops the rows from `count` on, and the spans' cover of them (a sheet
    // cut at a row that did not fit).
    void truncate_rows(size_t count);
    // Places the cell at the next free position of the current row.
    Expected<void> place(Cell cell);
    // Fills the next position without a cell: a Covered slot when a span
    // covers it (true), else a placeholder (false).
    bool covered();
    Table finish(bool layout) &&;

    uint64_t expansion() const { return expansion_; }
    // The rows placed so far.
    const std::vector<std::vector<CellSlot>>& rows() const { return rows_; }

private:
    struct Span {
        size_t c0, c1;  // columns [c0, c1)
        size_t origin_row, origin_col;
    };

    const Span* covering(size_t r, size_t c) const;
    size_t row_len(size_t r) const { return r < rows_.size() ? rows_[r].size() : 0; }

    std::vector<std::vector<CellSlot>> rows_;
    // Per row, the column ranges that spans from above or the left cover.
    std::map<size_t, std::map<size_t, Span>> spans_;  // row -> c0 -> span
    uint64_t expansion_ = 0;
    size_t row_capacity_ = 0;
};

// One slot per given cell (spans ignored), then finished. Fails only when
// the conversion's cell budget is spent.
Expected<Table> table_from_rows(std::vector<std::vector<Cell>> rows, size_t header_rows, bool layout);

}  // namespace pelunox::dedevi
