#pragma once
// Workbooks of Office Open XML (xlsx, xlsm): the sheet list of the workbook
// part, shared strings, the cell formats that mark dates and durations, the
// 1904 date system, merged regions and cells streamed from each worksheet.

#include <memory>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/package/archive.hpp"

namespace pelunox::dedevi::sheet {

// `package` is an opened ZIP package over the caller's bytes.
WorkbookResult<std::unique_ptr<Workbook>> open_xlsx(Package package);

}  // namespace pelunox::dedevi::sheet
