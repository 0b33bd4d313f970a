#pragma once
// OpenDocument tables and spreadsheets: repeated rows and columns expanded
// onto the grid only after they are paid for (per table: a content budget
// of grid positions and a budget of duplicated text; per document: the
// conversion's cell and byte budgets), spanning and covered cells, header
// rows, and typed cell values shown when a cell has no text of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/odf/text.hpp"
#include "dedevi/model/document.hpp"
#include "dedevi/package/xml.hpp"

namespace pelunox::dedevi::formats::odf::table {

inline constexpr uint64_t kContentBudget = 4000000;
inline constexpr uint64_t kTextBudget = 67108864;

// No block for a table without rows.
Expected<std::optional<Block>> parse_table(const Element& table, text::Ctx& ctx);
// Every sheet's table, each after a level-2 heading of its name when there
// is more than one sheet.
Expected<std::vector<Block>> parse_spreadsheet(const Element& spreadsheet, text::Ctx& ctx);

// The text size of blocks in bytes, as repetition would duplicate it.
uint64_t block_bytes(const std::vector<Block>& blocks);
// Grid positions of the tables nested in blocks, nested tables included.
uint64_t nested_positions(const std::vector<Block>& blocks);

// The text of a cell's typed value (office:value-type), or nothing.
std::optional<std::string> typed_value_text(const Element& cell);
// An ISO 8601 duration ("PT1H30M") as hours:minutes:seconds ("1:30:00");
// the text itself when it holds years or months or is out of range.
std::string duration_text(std::string_view text);
// A number as the shortest decimal that reads back as the same double,
// without exponent; inf, -inf and NaN for the special values.
std::string shortest_decimal(double value);
// An optional sign, digits with at most one point and an optional
// exponent, or inf, infinity and nan in any case.
std::optional<double> parse_double(std::string_view text);

}  // namespace pelunox::dedevi::formats::odf::table
