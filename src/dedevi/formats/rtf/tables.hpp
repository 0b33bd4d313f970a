#pragma once
// The RTF tables being built, one per nesting level: row definitions from
// \trowd and \cellx with their merge flags, finished cells and rows, and the
// blocks of the cell being filled. A finished table becomes one edge table
// block; a nested one becomes a block of the enclosing cell.

#include <array>
#include <optional>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/shared/edge_table.hpp"

namespace pelunox::dedevi::formats::rtf::table {

struct TableBuild {
    std::vector<grid::GridRow> rows;
    std::vector<grid::CellProp> declared;
    std::vector<std::pair<std::vector<Block>, grid::CellProp>> current_row;
    grid::CellProp pending_flags;  // right edge unused
    size_t cursor = 0;
    bool header = false;
};

class TableState {
public:
    // Levels count from 1 (the outermost table); missing ones are created.
    TableBuild& table_at(size_t t);
    std::vector<Block>& cell_content(size_t t);
    size_t levels() const { return builds_.size(); }

    void declare_cell(size_t t, int64_t right);
    // The finished table of level t (which is reset), none without rows.
    Expected<std::optional<Block>> take_table(size_t t);
    // Level f's finished table as the next block of level t's open cell.
    Expected<void> flush_into_cell(size_t from, size_t to);
    // Level t's pending cell content becomes the next cell of its row.
    void close_cell(size_t t);
    // Level t's row is finished (dropped when it has no cells).
    void close_row(size_t t);

private:
    std::vector<TableBuild> builds_;
    std::vector<std::vector<Block>> cells_;
};

}  // namespace pelunox::dedevi::formats::rtf::table
