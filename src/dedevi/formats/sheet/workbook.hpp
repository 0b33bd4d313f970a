#pragma once
// The workbook reader under the spreadsheet reader: opens a workbook held
// in memory, lists its sheets, and gives each sheet's merged regions and
// the cells it holds. Cells come sparse (only those with a value), with the
// used range computed from them, never from what the file declares, so a
// caller can price the range before it walks it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "dedevi/error.hpp"
#include "dedevi/shared/large_allocator.hpp"

namespace pelunox::dedevi::sheet {

enum class CellError : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

struct CellValue {
    enum class Kind : uint8_t { Empty, Integer, Float, String, Boolean, DateTime, IsoDateTime, IsoDuration, Error };
    Kind kind = Kind::Empty;
    bool boolean = false;
    bool duration = false;  // DateTime: a duration, not a calendar date-time
    bool date1904 = false;  // DateTime: the workbook's 1904 date system
    CellError error = CellError::Div0;
    int64_t integer = 0;
    double number = 0;  // Float; DateTime: the serial day number
    std::string text;   // String, IsoDateTime, IsoDuration; Float: as written, when read from text
};

struct PlacedCell {
    uint32_t row = 0;
    uint32_t col = 0;
    CellValue value;
};

// Inclusive, 0-based, absolute sheet coordinates.
struct MergedRegion {
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    bool operator==(const MergedRegion&) const = default;
};

// How much of a sheet a caller takes: reading stops, without failing, at
// the first cell past either cap.
struct ReadCap {
    uint64_t cells = UINT64_MAX;
    uint64_t text_bytes = UINT64_MAX;
};

// Where a capped read stopped: the sheet has cells after those read; its
// last row (0-based) when the file tells it, else none.
struct ReadCut {
    bool cut = false;
    std::optional<uint32_t> last_row;
};

struct SheetCells {
    // Sorted by row, then column; no two at one position.
    std::vector<PlacedCell, LargeAllocator<PlacedCell>> cells;
    ReadCut read_cut;
    // The used range: the bounds of `cells` (meaningless when empty).
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

// The same cells as the texts they are written as (see cell_text): all a
// sheet's table needs, in a small slot per cell and one shared text.
struct SheetTexts {
    struct Slot {
        uint32_t row = 0;
        uint32_t col = 0;
        uint64_t begin = 0;  // in `text`
        uint64_t size = 0;
    };
    // Sorted by row, then column; no two at one position.
    std::vector<Slot, LargeAllocator<Slot>> cells;
    std::basic_string<char, std::char_traits<char>, LargeAllocator<char>> text;
    ReadCut read_cut;
    // The used range: the bounds of `cells` (meaningless when empty).
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;

    void add(uint32_t row, uint32_t col, std::string_view t)
    {
        cells.push_back({row, col, text.size(), t.size()});
        text.append(t.data(), t.size());
    }
    std::string_view at(const Slot& slot) const { return std::string_view(text).substr(slot.begin, slot.size); }
};

enum class WorkbookKind { Xls, Xlsx, Xlsb };

// What went wrong: a display text, or a limit of the conversion (cells,
// time) that ends the whole conversion rather than one sheet.
struct WorkbookError {
    std::string text;
    std::optional<ConvertError> limit;
    // A workbook of a kind this reader does not read (an older Excel).
    bool unsupported = false;

    WorkbookError(std::string t) : text(std::move(t)) {}
    WorkbookError(const char* t) : text(t) {}
    WorkbookError(ConvertError e) : text(e.display()), limit(std::move(e)) {}
};

template <typename T>
using WorkbookResult = tl::expected<T, WorkbookError>;

class Workbook {
public:
    virtual ~Workbook() = default;
    virtual WorkbookKind kind() const = 0;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    virtual WorkbookResult<std::vector<MergedRegion>> merged_regions(std::string_view sheet) = 0;
    // Cells are charged against the conversion's cell budget as they are
    // read (without being charged), so a sheet that cannot be paid for
    // stops early with that limit.
    virtual WorkbookResult<SheetCells> cells(std::string_view sheet) = 0;
    // The cells of `cells` as their texts, under the same budget.
    virtual WorkbookResult<SheetTexts> texts(std::string_view sheet);

    // The cap of the reads that follow.
    ReadCap cap;
};

// Detects the kind; "Cannot detect file format" when none accepts the
// bytes. Texts naming a password mean an encrypted workbook.
WorkbookResult<std::unique_ptr<Workbook>> open_workbook(std::string_view bytes);

// Sorts cells, drops all but the last of equal positions and sets the range.
void finish_cells(SheetCells& sheet);
void finish_texts(SheetTexts& sheet);

// The text of a cell as its table shows it: a number as written in the
// file when format_float would write it so, else cell_text's.
void add_cell_text(SheetTexts& out, uint32_t row, uint32_t col, const CellValue& value);

// A sheet's cells, or their texts, as a reader's `walk(sink, count, cut)`
// gives them under `cap`: walk calls sink(row, column, value) for each cell
// in file order and stops when it answers false, looks at count() (the
// cells taken so far) for the budget, and marks `cut` where it stopped.
// `expected` is how many cells the part may hold, for the reservation.
template <typename Walk>
WorkbookResult<SheetCells> collect_cells(const ReadCap& cap, size_t expected, Walk&& walk)
{
    SheetCells out;
    // Reserved pages that are never written cost no memory.
    out.cells.reserve(std::min<size_t>(expected, limits::max_document_cells + 1));
    auto walked = walk(
        [&](uint32_t row, uint32_t col, CellValue&& value) {
            if (out.cells.size() >= cap.cells)
                return false;
            out.cells.push_back({row, col, std::move(value)});
            return true;
        },
        [&] { return out.cells.size(); }, out.read_cut);
    if (!walked)
        return tl::unexpected(std::move(walked.error()));
    finish_cells(out);
    return out;
}

template <typename Walk>
WorkbookResult<SheetTexts> collect_texts(const ReadCap& cap, size_t expected, Walk&& walk)
{
    SheetTexts out;
    out.cells.reserve(std::min<size_t>(expected, limits::max_document_cells + 1));
    auto walked = walk(
        [&](uint32_t row, uint32_t col, CellValue&& value) {
            if (out.cells.size() >= cap.cells || out.text.size() >= cap.text_bytes)
                return false;
            add_cell_text(out, row, col, value);
            return true;
        },
        [&] { return out.cells.size(); }, out.read_cut);
    if (!walked)
        return tl::unexpected(std::move(walked.error()));
    finish_texts(out);
    return out;
}

// "B3" -> row 2, column 1; none unless inside A1:XFD1048576.
struct CellRef {
    uint32_t row = 0;
    uint32_t col = 0;
};
bool parse_cell_ref(std::string_view text, CellRef& out);
bool parse_column_ref(std::string_view text, uint32_t& col, size_t& used);

}  // namespace pelunox::dedevi::sheet
