/*
 * Builds a table from rows whose cells are known only by their right edges. Edges from all rows
 * are clustered into shared column bounds, each cell is mapped to a range of columns, and vertical
 * merges are joined across rows before the builder places anything. The passes must run in this
 * order, since merges are matched by column range and a cell's final rowspan is known only after
 * all rows are seen.
 */
#include "dedevi/shared/edge_table.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "dedevi/conversion.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::grid {

namespace {

// One cell after horizontal merging, covering columns start up to but not including end. A
// continuation is covered by a cell from a row above.
struct Origin {
    std::vector<Block> blocks;
    size_t start = 0, end = 0;
    uint32_t rowspan = 1;
    bool v_first = false, v_merged = false;
    bool continuation = false;
};

}  // namespace

Expected<std::optional<Block>> build_edge_table(std::vector<GridRow> rows)
{
    // Only an unbroken run of header rows at the top counts.
    size_t header_count = 0;
    while (header_count < rows.size() && rows[header_count].header)
        ++header_count;

    for (auto& row : rows) {
        int64_t previous = std::numeric_limits<int64_t>::min();
        // Makes edges increase within the row, so 100, 100, 90 becomes 100, 101, 102.
        for (auto& [blocks, prop] : row.cells) {
            if (prop.right <= previous)
                prop.right = sat::add(previous, int64_t{1});
            previous = prop.right;
        }
    }
    std::vector<int64_t> edges;
    for (const auto& row : rows)
        for (const auto& [blocks, prop] : row.cells)
            edges.push_back(prop.right);
    std::sort(edges.begin(), edges.end());
    std::vector<int64_t> bounds;
    // Each edge is compared with the last bound, not the last edge, so a chain of close edges
    // cannot drift: 100, 108, 112 gives bounds 100 and 112.
    for (int64_t e : edges)
        if (bounds.empty() || sat::sub(e, bounds.back()) > 10)
            bounds.push_back(e);

    std::vector<std::vector<Origin>> grid_rows;
    for (auto& row : rows) {
        std::vector<Origin> origins;
        size_t i = 0;
        while (i < row.cells.size()) {
            auto& [blocks, prop] = row.cells[i];
            Origin o;
            o.blocks = std::move(blocks);
            int64_t right = prop.right;
            o.v_first = prop.v_first;
            o.v_merged = prop.v_merged;
            ++i;
            // The first cell takes over the content and right edge of the merged cells after it; a
            // merged cell with no first cell before it stays a cell of its own.
            if (prop.h_first)
                while (i < row.cells.size() && row.cells[i].second.h_merged) {
                    for (auto& b : row.cells[i].first)
                        o.blocks.push_back(std::move(b));
                    right = row.cells[i].second.right;
                    ++i;
                }
            o.start = origins.empty() ? 0 : origins.back().end;
            // The same tolerance of 10 finds the bound again: with bounds 100 and 112, an edge at
            // 108 searches from 98 and lands on 100.
            const int64_t limit = sat::sub(right, int64_t{10});
            size_t q = static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), limit) - bounds.begin());
            // Every cell gets at least one column, even if its edge fell into the same cluster as
            // its neighbour's.
            o.end = std::max(o.start + 1, q + 1);
            origins.push_back(std::move(o));
        }
        grid_rows.push_back(std::move(origins));
    }

    // Maps a column range to the row and index of the cell whose merge is still open in the row
    // above.
    std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> previous_map;
    for (size_t r = 0; r < grid_rows.size(); ++r) {
        std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> current;
        for (size_t k = 0; k < grid_rows[r].size(); ++k) {
            Origin& o = grid_rows[r][k];
            auto key = std::make_pair(o.start, o.end);
            if (o.v_merged) {
                // Only an identical column range continues a merge. The entry is passed on, so a
                // third row extends the same top cell, and the continuation's own content is not
                // output.
                if (auto it = previous_map.find(key); it != previous_map.end()) {
                    Origin& top = grid_rows[it->second.first][it->second.second];
                    top.rowspan = top.rowspan == UINT32_MAX ? top.rowspan : top.rowspan + 1;
                    current[key] = it->second;
                    o.continuation = true;
                    continue;
                }
                // With nothing above to join, the cell is placed as an ordinary one with its
                // content.
                o.v_merged = false;
            }
            if (o.v_first)
                current[key] = {r, k};
        }
        // Replacing the map ends every merge that this row did not continue.
        previous_map = std::move(current);
    }

    GridBuilder builder;
    for (auto& origins : grid_rows) {
        builder.next_row();
        for (auto& o : origins) {
            if (o.continuation) {
                // Covered positions count towards the cell budget too, and are charged before they
                // are added.
                TRY(conversion::charge_cells(o.end - o.start));
                for (size_t c = o.start; c < o.end; ++c)
                    builder.covered();
                continue;
            }
            Cell cell;
            cell.blocks = std::move(o.blocks);
            cell.colspan = static_cast<uint32_t>(std::min<size_t>(o.end - o.start, UINT32_MAX));
            cell.rowspan = o.rowspan;
            TRY(builder.place(std::move(cell)));
        }
    }
    Table table = std::move(builder).finish(false);
    if (table.rows.empty())
        return std::optional<Block>{};
    table.header_rows = header::resolve_header_rows(table, header_count);
    return std::optional<Block>(Block{std::move(table)});
}

}  // namespace pelunox::dedevi::grid
