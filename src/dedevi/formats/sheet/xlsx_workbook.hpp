#pragma once
// Workbooks of Office Open XML (xlsx, xlsm): the sheet list of the workbook
// part, shared strings, the cell formats that mark dates and durations, the
// 1904 date system, merged regions and cells streamed from each worksheet.

#include <memory>
#include <string>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/relationships.hpp"

namespace pelunox::dedevi::sheet {

// The internal part a workbook's relationships name with a type ending in
// "/" + `type_suffix` ("sharedStrings", "styles"), resolved against the
// workbook part; of several, the one with the least id; "" when none.
std::string workbook_part_of_type(const Relationships& rels, std::string_view base, std::string_view type_suffix);

// `package` is an opened ZIP package over the caller's bytes.
WorkbookResult<std::unique_ptr<Workbook>> open_xlsx(Package package);

}  // namespace pelunox::dedevi::sheet
