#pragma once
// The spreadsheet reader: every readable sheet of a workbook (xlsx, xlsm,
// xls) becomes one table, headed by the sheet's name when the workbook has
// more than one sheet. A sheet's used range is charged to the conversion's
// cell budget before it is walked.

#include <string_view>

#include "dedevi/error.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::sheet {

Expected<Document> parse(std::string_view bytes);

// A sheet name as the warnings quote it: in double quotes, with a backslash
// before a quote or backslash and control characters escaped.
std::string quoted_name(std::string_view name);

}  // namespace pelunox::dedevi::sheet
