#pragma once
// Binary workbooks of Office Open XML (xlsb): the same package as an xlsx,
// whose workbook, shared strings, styles and worksheets are streams of
// binary records instead of XML. Sheet names, the 1904 date system, the
// cell formats that mark dates and durations, and the cells with their
// values are read; merged regions are not.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/package/archive.hpp"

namespace pelunox::dedevi::sheet {

// The workbook part of a package whose workbook is binary: the target of
// its office-document relationship when that is a ".bin" part, else
// "xl/workbook.bin" when the package has it and no "xl/workbook.xml".
std::optional<std::string> binary_workbook_part(Package& package);

// `package` is an opened ZIP package over the caller's bytes whose
// workbook part is `workbook_path` (a part of binary records).
WorkbookResult<std::unique_ptr<Workbook>> open_xlsb(Package package, std::string workbook_path);

}  // namespace pelunox::dedevi::sheet
