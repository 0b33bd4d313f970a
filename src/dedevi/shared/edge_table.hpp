#pragma once
// Tables described by cell right edges and merge flags (legacy Word, RTF)
// turned into spans and built through the GridBuilder.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::grid {

struct CellProp {
    int64_t right = 0;
    bool h_first = false;
    bool h_merged = false;
    bool v_first = false;
    bool v_merged = false;
};

struct GridRow {
    std::vector<std::pair<std::vector<Block>, CellProp>> cells;
    bool header = false;
};

// A Table block, none when the grid came out empty, or the span limit.
Expected<std::optional<Block>> build_edge_table(std::vector<GridRow> rows);

}  // namespace pelunox::dedevi::grid
