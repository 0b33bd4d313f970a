#pragma once
// How a workbook cell's value is written as text: numbers rounded to 15
// significant digits in plain decimal form, dates and times in ISO 8601
// form, durations as hours:minutes:seconds, errors by name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"

namespace pelunox::dedevi::sheet {

std::string format_float(double value);
// Whether format_float gives back this very text for the number it reads
// as: plain decimals of at most 15 significant digits, without an
// exponent, a leading "+", leading zeros or trailing zeros after a point.
bool is_own_float_text(std::string_view text);
std::string cell_text(const CellValue& value);
// Every cell's text, with the same positions and range.
SheetTexts sheet_texts(const SheetCells& cells);

// A calendar date-time from a serial day number (1900 or 1904 system),
// whole seconds; none outside the years 1 to 9999.
struct DateTime {
    int64_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<DateTime> serial_to_datetime(double serial, bool date1904);

}  // namespace pelunox::dedevi::sheet
