/*
 * Picks the reader for a workbook from its container and contents, and holds what the readers
 * share: putting collected cells in order, turning values into texts, and parsing references such
 * as "$B$3". Readers append cells in file order and finish them once at the end, which establishes
 * the order and the used range that the table code relies on.
 */
#include "dedevi/formats/sheet/workbook.hpp"

#include <algorithm>

#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/xls_workbook.hpp"
#include "dedevi/formats/sheet/xlsb_workbook.hpp"
#include "dedevi/formats/sheet/xlsx_workbook.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/ole.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kUndetected = "Cannot detect file format";

}  // namespace

WorkbookResult<std::unique_ptr<Workbook>> open_workbook(std::string_view bytes)
{
    if (ole::has_signature(bytes)) {
        auto file = ole::CompoundFile::open(bytes);
        if (!file)
            return tl::unexpected(WorkbookError(std::string(kUndetected)));
        // Encrypted xlsx workbooks are wrapped in an OLE file with these streams, so this comes
        // before the search for an xls stream, which would report an undetected format instead.
        if (file->exists("EncryptionInfo") || file->exists("EncryptedPackage"))
            return tl::unexpected(WorkbookError("the workbook is encrypted and needs a password"));
        for (std::string_view stream : {"Workbook", "Book"})
            if (file->is_stream(stream))
                return open_xls(*file, stream);
        return tl::unexpected(WorkbookError(std::string(kUndetected)));
    }
    auto package = Package::open(bytes);
    if (!package)
        return tl::unexpected(WorkbookError(std::string(kUndetected)));
    // Asked before the xlsx test, which accepts a package on its "_rels/.rels" alone and would
    // take a binary workbook as well.
    if (auto binary = binary_workbook_part(*package))
        return open_xlsb(std::move(*package), std::move(*binary));
    if (!package->has_part("xl/workbook.xml") && !package->has_part("_rels/.rels"))
        return tl::unexpected(WorkbookError(std::string(kUndetected)));
    return open_xlsx(std::move(*package));
}

namespace {

// Sorts cells, keeps the last written of each position and sets the range.
template <typename Sheet>
void wb_finish(Sheet& sheet)
{
    auto& cells = sheet.cells;
    auto before = [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    // The sort has to be stable: cells at one position must stay in file order for the last
    // written to win below.
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::stable_sort(cells.begin(), cells.end(), before);
    // Of cells at one position the last written wins.
    size_t kept = 0;
    // Compacts in place. For A1=x, A1=y, B1=z, y replaces x in slot 0, z moves to slot 1 and two
    // cells are kept. A cell already in its slot is not moved onto itself.
    for (size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].col == cells[i].col)
            cells[kept - 1] = std::move(cells[i]);
        else if (kept != i)
            cells[kept++] = std::move(cells[i]);
        else
            ++kept;
    }
    cells.resize(kept);
    if (cells.empty())
        return;
    sheet.first_row = cells.front().row;
    sheet.last_row = cells.back().row;
    sheet.first_col = UINT32_MAX;
    sheet.last_col = 0;
    // Sorting by row first leaves the outermost columns anywhere, so they need a scan.
    for (const auto& c : cells) {
        sheet.first_col = std::min(sheet.first_col, c.col);
        sheet.last_col = std::max(sheet.last_col, c.col);
    }
}

}  // namespace

void finish_cells(SheetCells& sheet) { wb_finish(sheet); }

void add_cell_text(SheetTexts& out, uint32_t row, uint32_t col, const CellValue& value)
{
    if (value.kind == CellValue::Kind::Float && is_own_float_text(value.text))
        out.add(row, col, value.text);
    else
        out.add(row, col, cell_text(value));
}

void finish_texts(SheetTexts& sheet) { wb_finish(sheet); }

WorkbookResult<SheetTexts> Workbook::texts(std::string_view sheet)
{
    SheetCells cells = TRY(this->cells(sheet));
    SheetTexts texts = sheet_texts(cells);
    texts.read_cut = cells.read_cut;
    return texts;
}

bool parse_column_ref(std::string_view text, uint32_t& col, size_t& used)
{
    uint64_t value = 0;
    used = 0;
    while (used < text.size() && used < 4) {
        char c = text[used];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        // Letters count from 1, so "AB" is 1 * 26 + 2 = 28, column 27, and "XFD" is 16384, the
        // last one allowed. Four letters start at 18279 and fail the limit.
        value = value * 26 + uint64_t(c - 'A' + 1);
        ++used;
    }
    if (used == 0 || value > 16384)
        return false;
    col = static_cast<uint32_t>(value - 1);
    return true;
}

bool parse_cell_ref(std::string_view text, CellRef& out)
{
    if (text.starts_with('$'))
        text.remove_prefix(1);
    size_t used = 0;
    uint32_t col = 0;
    if (!parse_column_ref(text, col, used))
        return false;
    text.remove_prefix(used);
    if (text.starts_with('$'))
        text.remove_prefix(1);
    // Seven digits are enough for 1048576 and keep the sum far from overflow.
    if (text.empty() || text.size() > 7)
        return false;
    uint64_t row = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        row = row * 10 + uint64_t(c - '0');
    }
    if (row < 1 || row > 1048576)
        return false;
    out = {static_cast<uint32_t>(row - 1), col};
    return true;
}

}  // namespace pelunox::dedevi::sheet
