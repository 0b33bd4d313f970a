#include "dedevi/formats/sheet/xls_workbook.hpp"

namespace pelunox::dedevi::sheet {

WorkbookResult<std::unique_ptr<Workbook>> open_xls(const ole::CompoundFile&, std::string_view)
{
    return tl::unexpected(WorkbookError("xls is not supported yet"));
}

}  // namespace pelunox::dedevi::sheet
