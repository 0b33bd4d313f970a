#pragma once
// Legacy binary workbooks (BIFF8 in a compound file's "Workbook" stream).

#include <memory>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/package/ole.hpp"

namespace pelunox::dedevi::sheet {

WorkbookResult<std::unique_ptr<Workbook>> open_xls(const ole::CompoundFile& file, std::string_view stream);

}  // namespace pelunox::dedevi::sheet
