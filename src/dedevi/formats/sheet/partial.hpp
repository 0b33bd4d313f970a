#pragma once
// Sheets too large for the conversion's budgets are shown in part: the
// first rows (and columns) that fit, followed by a note naming what was
// left out; sheets after the budget is spent are named in a note too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::sheet {

// What a sheet may still take.
struct SheetShare {
    uint64_t positions = 0;  // grid positions (rows times columns)
    uint64_t bytes = 0;      // Markdown bytes, as estimated by `estimated_bytes`
};

// Trims a sorted sheet (finish_texts) to the share: whole rows from the
// top, and the first columns when not even one row fits. A sheet whose read
// was cut loses its last row read (it may be incomplete) unless it is the
// only one. Returns the note of what was left out, or none when nothing was.
std::optional<Block> trim_to_share(SheetTexts& range, const SheetShare& share);

// The Markdown size a sheet's table comes to, about.
uint64_t estimated_bytes(const SheetTexts& range);

// The note for the rows of a sheet left out, 0-based: from the first one
// left out to the last one that holds something.
Block left_out_rows(uint64_t first, uint64_t last);

// The note for sheets not read at all.
Block left_out_sheets(const std::vector<std::string>& names);

// "A", "Z", "AA", ... for a 0-based column.
std::string column_letters(uint32_t col);

}  // namespace pelunox::dedevi::sheet
