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

}  // namespace pelunox::dedevi::sheet
