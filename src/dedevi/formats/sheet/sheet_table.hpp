#pragma once
// One sheet's cells as a block of the document: the merged regions clipped
// to the used range, and the table built from the range. A large sheet
// without merged regions is rendered straight to its Markdown pipe table
// instead, text for text what the Table would render to, so that it never
// holds a Cell, a Block and an Inline for each of its positions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::sheet {

// Positions relative to the range's first cell: row << 32 | column.
struct Spans {
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> origins;  // (columns, rows)
    std::unordered_set<uint64_t> covered;
};

// Merged regions clipped to the range, relative to its first cell, in
// 64-bit arithmetic. Regions are only ever this sheet's cells, so their
// clipped areas together may not exceed the range's area; regions past
// that overlap others and are dropped with a warning naming the sheet.
Spans clip_regions(const std::vector<MergedRegion>& regions, const SheetTexts& range, std::string_view name);

// The table of one sheet, or none when it has no rows.
Expected<std::optional<Table>> build_table(const SheetTexts& range, const Spans& spans);

// What the Markdown renderer makes of build_table(range, {}), rendered
// from the cells themselves; none when that table would have no rows.
Expected<std::optional<std::string>> render_plain_table(const SheetTexts& range);

// Sheets without merged regions are rendered while read once their
// positions, with those of the workbook's earlier sheets kept as tables,
// reach this many: a workbook of many small sheets weighs what one large
// sheet does.
inline constexpr uint64_t kRenderWhileReadFrom = 50'000;

// The block of one sheet: its table, or its rendered table when it has no
// merged regions and it and the `positions_held` of the sheets before it
// kept as tables are large; none when it has no rows.
Expected<std::optional<Block>> sheet_block(const SheetTexts& range, const Spans& spans, uint64_t positions_held = 0);

// The grid positions of a sheet's used range.
uint64_t range_positions(const SheetTexts& range);

}  // namespace pelunox::dedevi::sheet
