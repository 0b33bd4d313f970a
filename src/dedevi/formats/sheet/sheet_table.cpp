/*
 * Turns one sheet's sorted cell texts into a document block by one of two paths, which sheet_block
 * chooses between. The table path walks the grid position by position and lays the spans from
 * clip_regions over the cells. The text path knows no spans: it measures the cells in a first
 * pass, asks the same header decision about a sample of rows, and writes the lines in a second
 * pass. Both need the cells sorted by row and column without duplicates, and a used range that
 * encloses them, so a sheet has to be finished before it comes here.
 */
#include "dedevi/formats/sheet/sheet_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/quote.hpp"
#include "core/text/unicode.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/reader.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/render/markdown/table.hpp"
#include "dedevi/shared/large_allocator.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kSheetTableLog = "dedevi::formats::sheet";
constexpr uint32_t kSheetRowsPerCheck = 256;
// Rows the header decision looks at (the first row and fifty below it).
constexpr size_t kHeaderSampleRows = 51;

// Row in the high half, column in the low half: row 2, column 1 gives 2 * 4294967296 + 1 =
// 8589934593. The column has to stay below 2^32 or it would run into the row.
uint64_t st_position_key(uint64_t row, uint64_t col) { return row << 32 | col; }

// A cell holding the text as build_table makes it: one plain paragraph, or
// nothing when the text is empty.
Cell st_text_cell(std::string text)
{
    if (text.empty())
        return Cell{};
    std::vector<Inline> inlines;
    inlines.push_back(Inline::plain(std::move(text)));
    return Cell::from_inlines(std::move(inlines));
}

// A text rendered as a table cell comes out as it stands when it is one
// line of printable ASCII without the characters the Markdown writer may
// escape and without spaces to trim; anything else goes through the
// writer's own cell code.
bool st_renders_as_is(std::string_view text)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ')
        return false;
    // Read as unsigned, so the bytes of a non-ASCII UTF-8 character land above 0x7E and fail, as
    // tabs and line breaks do below 0x20. "Total 42" passes; "a|b" is refused for its pipe.
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
        switch (c) {
        case '\\': case '`': case '*': case '_': case '~': case '[': case ']': case '!': case '<': case '&': case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

// Inclusive ends become exclusive here, so a region outside the range shows as r0 >= r1 or c0 >=
// c1. With a range of rows 2 to 5 and columns 1 to 3, a region of rows 4 to 9 and columns 0 to 2
// clips to rows 4 and 5, columns 1 and 2. That gives an origin at relative (2, 0) spanning two
// columns and two rows, with (2, 1), (3, 0) and (3, 1) covered.
Spans clip_regions(const std::vector<MergedRegion>& regions, const SheetTexts& range, std::string_view name)
{
    Spans spans;
    const uint64_t area = (uint64_t(range.last_row) - range.first_row + 1) * (uint64_t(range.last_col) - range.first_col + 1);
    uint64_t spent = 0;
    for (const auto& region : regions) {
        const uint64_t r0 = std::max<uint64_t>(region.first_row, range.first_row);
        const uint64_t r1 = std::min<uint64_t>(uint64_t(region.last_row) + 1, uint64_t(range.last_row) + 1);
        const uint64_t c0 = std::max<uint64_t>(region.first_col, range.first_col);
        const uint64_t c1 = std::min<uint64_t>(uint64_t(region.last_col) + 1, uint64_t(range.last_col) + 1);
        if (r0 >= r1 || c0 >= c1 || (r1 - r0 == 1 && c1 - c0 == 1))
            continue;
        spent += (r1 - r0) * (c1 - c0);
        // Tested before the loops below, so the positions they insert stay within the range's area
        // however many regions the file lists. The first region past the bound ends the walk, and
        // those after it are dropped too.
        if (spent > area) {
            logging::warn(kSheetTableLog,
                          fmt::format("ignoring overlapping merged regions of {}", quoted_literal(name)));
            break;
        }
        const uint64_t top = r0 - range.first_row, left = c0 - range.first_col;
        spans.origins[st_position_key(top, left)] = {static_cast<uint32_t>(c1 - c0), static_cast<uint32_t>(r1 - r0)};
        for (uint64_t r = top; r < top + (r1 - r0); ++r)
            for (uint64_t c = left; c < left + (c1 - c0); ++c)
                if (r != top || c != left)
                    spans.covered.insert(st_position_key(r, c));
    }
    return spans;
}

Expected<std::optional<Table>> build_table(const SheetTexts& range, const Spans& spans)
{
    const uint64_t height = uint64_t(range.last_row) - range.first_row + 1;
    const uint64_t width = uint64_t(range.last_col) - range.first_col + 1;
    // Priced before the walk: positions of the whole range, empty ones too.
    TRY(conversion::ensure_cells(sat::mul(height, width)));

    GridBuilder grid;
    grid.reserve(height, width);
    auto next = range.cells.begin();
    for (uint64_t r = 0; r < height; ++r) {
        if (r % kSheetRowsPerCheck == 0)
            TRY(conversion::check_time());
        grid.next_row();
        for (uint64_t c = 0; c < width; ++c) {
            const SheetTexts::Slot* here = nullptr;
            // The cells come in the walk's own order, so one iterator keeps pace with it. The slot
            // is taken before the covered test: a text under a merged region has to be stepped
            // over, or the iterator would stay on it and no later cell would match.
            if (next != range.cells.end() && next->row - range.first_row == r && next->col - range.first_col == c)
                here = &*next++;
            const uint64_t key = st_position_key(r, c);
            if (!spans.covered.empty() && spans.covered.contains(key)) {
                grid.covered();
                continue;
            }
            Cell cell;
            if (here) {
                std::string text(range.at(*here));
                if (!text.empty()) {
                    std::vector<Inline> inlines;
                    inlines.push_back(Inline::plain(std::move(text)));
                    cell = Cell::from_inlines(std::move(inlines));
                }
            }
            if (auto span = spans.origins.find(key); span != spans.origins.end()) {
                cell.colspan = std::max<uint32_t>(span->second.first, 1);
                cell.rowspan = std::max<uint32_t>(span->second.second, 1);
            }
            TRY(grid.place(std::move(cell)));
        }
    }
    Table table = std::move(grid).finish(false);
    if (table.rows.empty())
        return std::optional<Table>{};
    table.header_rows = header::resolve_header_rows(table, 0);
    return std::optional<Table>{std::move(table)};
}

Expected<std::optional<std::string>> render_plain_table(const SheetTexts& range)
{
    const uint64_t height = uint64_t(range.last_row) - range.first_row + 1;
    const uint64_t width = uint64_t(range.last_col) - range.first_col + 1;
    TRY(conversion::ensure_cells(sat::mul(height, width)));

    // Per row its first cell and the column after its last cell with a
    // rendered text; the raw texts of the rows the header decision
    // samples; the last row with content. Texts are rendered again when
    // the table is written, so no copy of them is held.
    const auto& cells = range.cells;
    const markdown::Ctx ctx;
    // The cell's text as the table writes it, in `scratch` unless it is
    // the text itself.
    std::string scratch;
    // The view returned may point into `scratch`, which a later call can overwrite, so it has to
    // be used up before then. Both passes go through here, which keeps the sizes measured first
    // equal to the bytes written later.
    auto rendered_text = [&](std::string_view text) -> std::string_view {
        if (text.empty() || st_renders_as_is(text))
            return text;
        scratch = markdown::table::render_cell(st_text_cell(std::string(text)), ctx);
        return scratch;
    };
    // One entry more than there are rows, so that row r owns the cells from row_first[r] up to
    // row_first[r + 1], the last row included.
    std::vector<uint64_t, LargeAllocator<uint64_t>> row_first(height + 1);
    std::vector<uint32_t, LargeAllocator<uint32_t>> row_end(height);
    std::vector<std::vector<std::string>> sample;
    uint64_t content_rows = 0;
    uint64_t out_size = 0;
    size_t i = 0;
    for (uint64_t r = 0; r < height; ++r) {
        if (r % kSheetRowsPerCheck == 0)
            TRY(conversion::check_time());
        // Charges the full width, empty positions included; over all rows this adds up to the
        // product tested above.
        TRY(conversion::charge_cells(width));
        if (r < kHeaderSampleRows)
            sample.emplace_back(width);
        row_first[r] = i;
        for (; i < cells.size() && cells[i].row - range.first_row == r; ++i) {
            const std::string_view text = range.at(cells[i]);
            const uint32_t c = cells[i].col - range.first_col;
            if (!text.empty()) {
                // Content is judged on the raw text, the table's width on the rendered one. Blank
                // rows below the last row with content fall away, while those between rows with
                // content stay.
                if (!unicode_blank(text))
                    content_rows = r + 1;
                if (r < kHeaderSampleRows)
                    sample[r][c] = text;
                const size_t size = rendered_text(text).size();
                if (size != 0)
                    row_end[r] = c + 1;
                out_size += size;
            }
        }
    }
    row_first[height] = i;
    if (content_rows == 0)
        return std::optional<std::string>{};

    Table head;
    for (uint64_t r = 0; r < std::min<uint64_t>(content_rows, kHeaderSampleRows); ++r) {
        std::vector<CellSlot>& row = head.rows.emplace_back();
        row.reserve(width);
        for (std::string& text : sample[r])
            row.push_back(st_text_cell(std::move(text)));
    }
    // Below, only zero or not matters: with any other count the first row becomes the header line.
    const size_t header_rows = header::resolve_header_rows(head, 0);
    head = Table{};

    uint64_t rows = content_rows;
    while (rows > 1 && row_end[rows - 1] == 0)
        --rows;
    uint64_t used = 0;
    for (uint64_t r = 0; r < rows; ++r)
        used = std::max<uint64_t>(used, row_end[r]);
    // There is content but none of it renders, so the result is an empty text, not none, and the
    // caller still gets a block.
    if (used == 0)
        return std::optional<std::string>(std::string());

    std::string out;
    // A position costs its text plus three characters, and a line two more for its opening pipe
    // and line break. The separator takes six per column, as much as two rows, hence rows + 2.
    out.reserve(out_size + (rows + 2) * (used * 3 + 2));
    // "| a | b |" over the first `used` columns, empty where no cell is.
    auto append_empty = [&](uint64_t columns) {
        for (uint64_t c = 0; c < columns; ++c)
            out += "  |";
    };
    // With four used columns and the cells "a" in column 0 and "b" in column 2, this writes "| a |
    // | b |  |". The gap col - c is unsigned, so cells out of order or twice in one column would
    // make it wrap to a huge count.
    auto append_row = [&](uint64_t r) {
        out += '|';
        uint64_t c = 0;
        for (uint64_t k = row_first[r]; k < row_first[r + 1]; ++k) {
            const uint64_t col = cells[k].col - range.first_col;
            if (col >= used)
                break;
            append_empty(col - c);
            out += ' ';
            out += rendered_text(range.at(cells[k]));
            out += " |";
            c = col + 1;
        }
        append_empty(used - c);
    };
    // A pipe table opens with a header line, so without a header row an empty one is written and
    // row 0 goes out as body.
    if (header_rows != 0) {
        append_row(0);
    } else {
        out += '|';
        append_empty(used);
    }
    out += "\n|";
    for (uint64_t c = 0; c < used; ++c)
        out += " --- |";
    for (uint64_t r = header_rows != 0 ? 1 : 0; r < rows; ++r) {
        out += '\n';
        append_row(r);
    }
    return std::optional<std::string>(std::move(out));
}

uint64_t range_positions(const SheetTexts& range)
{
    return sat::mul(uint64_t(range.last_row) - range.first_row + 1, uint64_t(range.last_col) - range.first_col + 1);
}

Expected<std::optional<Block>> sheet_block(const SheetTexts& range, const Spans& spans, uint64_t positions_held)
{
    const uint64_t positions = sat::add(range_positions(range), positions_held);
    // After 30000 positions held, a sheet of 200 rows by 100 columns reaches 50000 and is written
    // as text; with 199 rows it stays a Table. Any span keeps the Table, as the text path has no
    // place for one.
    if (spans.origins.empty() && spans.covered.empty() && positions >= kRenderWhileReadFrom) {
        auto text = TRY(render_plain_table(range));
        if (!text)
            return std::optional<Block>{};
        return std::optional<Block>(Block{Block::Markdown{std::move(*text)}});
    }
    auto table = TRY(build_table(range, spans));
    if (!table)
        return std::optional<Block>{};
    return std::optional<Block>(Block{std::move(*table)});
}

}  // namespace pelunox::dedevi::sheet
