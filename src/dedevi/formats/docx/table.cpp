// Word tables: rows of cells with gridBefore/After fillers, gridSpan,
// vertical merges and the older horizontal merges, laid out through the
// grid builder.

#include <algorithm>
#include <map>

#include "dedevi/formats/docx/content.hpp"
#include "dedevi/formats/docx/names.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"

namespace pelunox::dedevi::formats::docx::content {

namespace {

// Caps fillers and single spans, because the layout below loops once per grid column: a file
// asking for a million columns gets 1000.
constexpr uint64_t kMaxSpan = 1000;

struct TcInfo {
    // Cells merged horizontally into this one; their blocks follow the blocks of `cell`.
    std::vector<const Element*> extra;
    // Null for a gridBefore or gridAfter filler, which takes up a column but has no content of its
    // own.
    const Element* cell = nullptr;
    uint64_t colspan = 1;
    uint64_t rowspan = 1;
    // Set while cells are collected, and cleared again in parse_table when no entry above can take
    // the cell in.
    bool continuation = false;
};

using Row = std::vector<TcInfo>;

// A missing trPr, a missing element or an unreadable number all mean no filler.
uint64_t grid_filler(const Element* trpr, std::string_view local)
{
    const Element* e = trpr ? trpr->find(kW, local) : nullptr;
    if (!e)
        return 0;
    return std::min(parse_unsigned<uint64_t>(e->attr(kW, "val")).value_or(0), kMaxSpan);
}

// Recurses through sdt and customXml wrappers into the same `row`, so wrapped cells keep their
// place among the plain ones and can merge with them.
void collect_row_cells(const Element& parent, Row& row)
{
    for (const Element* child : parent.child_elems()) {
        if (!child->ns || *child->ns != kW)
            continue;
        if (child->name == "sdt") {
            if (const Element* content = child->find(kW, "sdtContent"))
                collect_row_cells(*content, row);
            continue;
        }
        if (child->name == "customXml") {
            collect_row_cells(*child, row);
            continue;
        }
        if (child->name != "tc")
            continue;
        const Element* tcpr = child->find(kW, "tcPr");
        if (!tcpr) {
            row.push_back(TcInfo{{}, child, 1, 1, false});
            continue;
        }
        const Element* vmerge = tcpr->find(kW, "vMerge");
        // Only "restart" begins a vertical merge; a vMerge without a value also continues the one
        // above.
        const bool continuation = vmerge && vmerge->attr(kW, "val") != std::optional<std::string_view>("restart");
        uint64_t span = 1;
        if (const Element* grid_span = tcpr->find(kW, "gridSpan"))
            span = std::clamp<uint64_t>(parse_unsigned<uint64_t>(grid_span->attr(kW, "val")).value_or(1), 1, kMaxSpan);
        const Element* hmerge = tcpr->find(kW, "hMerge");
        // A continuing hMerge widens the entry to its left instead of adding one: a restart cell
        // and two continuing cells of span 1 become one entry of colspan 3 with two extras. With
        // nothing to its left, or a vertical continuation there, the cell stays an entry of its
        // own.
        if (hmerge && hmerge->attr(kW, "val") != std::optional<std::string_view>("restart") && !row.empty() &&
            !row.back().continuation) {
            row.back().colspan += span;
            row.back().extra.push_back(child);
            continue;
        }
        row.push_back(TcInfo{{}, child, span, 1, continuation});
    }
}

// Counts the unbroken run of tblHeader rows from the top: header, header, plain, header gives 2. A
// row without child elements ends the run too.
size_t header_row_count(const Element& tbl)
{
    size_t count = 0;
    for (const Element* tr : tbl.find_all(kW, "tr")) {
        const Element* trpr = tr->find(kW, "trPr");
        if (tr->child_elems().empty() || !trpr || styles::on_off(*trpr, "tblHeader") != OnOff::On)
            break;
        ++count;
    }
    return count;
}

}  // namespace

Expected<std::vector<Block>> parse_table(const Element& tbl, Ctx& ctx)
{
    std::vector<Row> rows;
    for (const Element* tr : tbl.find_all(kW, "tr")) {
        Row row;
        const Element* trpr = tr->find(kW, "trPr");
        for (uint64_t i = grid_filler(trpr, "gridBefore"); i > 0; --i)
            row.push_back(TcInfo{});
        collect_row_cells(*tr, row);
        for (uint64_t i = grid_filler(trpr, "gridAfter"); i > 0; --i)
            row.push_back(TcInfo{});
        rows.push_back(std::move(row));
    }

    // Vertical merges: a continuation joins the entry that starts at its
    // grid column in the row above.
    std::map<uint64_t, std::pair<size_t, size_t>> origins;
    // `origins` maps each grid column of the row above to the row and entry index that owns it. A
    // continuation passes its owner on, so a restart cell with two continuations below it is
    // reached twice through (0, 0) and ends with rowspan 3.
    for (size_t r = 0; r < rows.size(); ++r) {
        std::map<uint64_t, std::pair<size_t, size_t>> next;
        uint64_t column = 0;
        for (size_t e = 0; e < rows[r].size(); ++e) {
            TcInfo& entry = rows[r][e];
            if (entry.continuation) {
                auto origin = origins.find(column);
                if (origin != origins.end()) {
                    rows[origin->second.first][origin->second.second].rowspan += 1;
                    for (uint64_t c = 0; c < entry.colspan; ++c)
                        next[column + c] = origin->second;
                } else {
                    // Without an owner above, as in the first row, the cell becomes an ordinary
                    // one, so its content is parsed below and not dropped as covered.
                    entry.continuation = false;
                }
            } else {
                for (uint64_t c = 0; c < entry.colspan; ++c)
                    next[column + c] = {r, e};
            }
            column += entry.colspan;
        }
        // Replaced, not merged: a vertical merge can only go on from the row directly above.
        origins = std::move(next);
    }

    // Spans must be final before this pass, since a cell is placed with its full rowspan before
    // the rows it reaches into are visited.
    GridBuilder grid;
    for (auto& row : rows) {
        grid.next_row();
        for (auto& entry : row) {
            if (entry.continuation) {
                // A merged-away cell still marks every column it spans; its own content is not
                // parsed.
                for (uint64_t c = 0; c < entry.colspan; ++c)
                    grid.covered();
                continue;
            }
            Cell cell;
            if (entry.cell)
                cell.blocks = TRY(parse_blocks(*entry.cell, ctx));
            for (const Element* extra : entry.extra)
                for (auto& b : TRY(parse_blocks(*extra, ctx)))
                    cell.blocks.push_back(std::move(b));
            // Clamped before narrowing: horizontal merges add spans up, so a colspan can pass
            // kMaxSpan.
            cell.colspan = static_cast<uint32_t>(std::clamp<uint64_t>(entry.colspan, 1, UINT32_MAX));
            cell.rowspan = static_cast<uint32_t>(std::clamp<uint64_t>(entry.rowspan, 1, UINT32_MAX));
            TRY(grid.place(std::move(cell)));
        }
    }
    Table table = std::move(grid).finish(false);
    if (table.rows.empty())
        return std::vector<Block>{};
    table.header_rows = header::resolve_header_rows(table, header_row_count(tbl));
    std::vector<Block> out;
    out.push_back(Block{std::move(table)});
    return out;
}

}  // namespace pelunox::dedevi::formats::docx::content
