#pragma once
// Legacy binary workbooks: BIFF8 records of a compound file's "Workbook"
// (or "Book") stream, read by our own code over the converter's OLE access.
// The globals give the sheet list (worksheets only), the shared strings,
// the cell formats and the date system; each sheet's substream gives its
// cells (labels, numbers, RK values, booleans, errors, formula results) and
// its MERGEDCELLS records. An encrypted stream (FILEPASS) is reported with
// a text that names the password.

#include <memory>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/package/ole.hpp"

namespace pelunox::dedevi::sheet {

WorkbookResult<std::unique_ptr<Workbook>> open_xls(const ole::CompoundFile& file, std::string_view stream);

}  // namespace pelunox::dedevi::sheet
