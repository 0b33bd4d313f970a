/*
 * Cuts a sheet down to its share of the budgets and words the notes about what is missing.
 * trim_to_share first settles how many columns stay, then takes whole rows while they fit, and
 * drops the remaining cells before it writes the note. Its byte count uses the same cell and row
 * frames as estimated_bytes. Positions are 0-based in the code and 1-based or lettered in the
 * notes.
 */
#include "dedevi/formats/sheet/partial.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/quote.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kLeftOut = "Left out to stay within the conversion's size limits: ";
constexpr uint64_t kCellFrame = 3;  // " | " around a cell's text
constexpr uint64_t kRowFrame = 2;   // "|" and the line feed

Block note(std::string text)
{
    std::vector<Inline> inlines;
    Inline::Text italic{std::move(text)};
    italic.italic = true;
    inlines.push_back(Inline{std::move(italic)});
    return Block{Block::Paragraph{std::move(inlines)}};
}

// Widened to 64 bits first, so the + 1 cannot wrap.
uint64_t width_of(const SheetTexts& range) { return uint64_t(range.last_col) - range.first_col + 1; }

}  // namespace

std::string column_letters(uint32_t col)
{
    std::string out;
    // Letters have no zero digit, hence the n - 1 in each step: column 27 starts at n = 28, gives
    // "B", goes on with n = 1 and puts "A" before it, for "AB".
    for (uint64_t n = uint64_t(col) + 1; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

uint64_t estimated_bytes(const SheetTexts& range)
{
    if (range.cells.empty())
        return 0;
    // Blank rows and cells inside the range count too: 2 rows of 3 columns holding 10 bytes of
    // text come to 10 + 2 * (3 * 3 + 2) = 32.
    const uint64_t height = uint64_t(range.last_row) - range.first_row + 1;
    return range.text.size() + height * (width_of(range) * kCellFrame + kRowFrame);
}

std::optional<Block> trim_to_share(SheetTexts& range, const SheetShare& share)
{
    auto& cells = range.cells;
    if (cells.empty())
        return std::nullopt;
    // Kept from before the trimming, because the note names the range as it was read.
    const uint32_t first_row = range.first_row, first_col = range.first_col;
    const uint32_t read_last_row = range.last_row, read_last_col = range.last_col;
    const bool cut = range.read_cut.cut;

    // The columns: all of them unless a single row would not fit.
    uint64_t width = width_of(range);
    uint64_t columns = std::min<uint64_t>(width, std::max<uint64_t>(share.positions, 1));
    // Allows four bytes a column, the frame and one byte of text, so a share of 4096 bytes keeps
    // at most 1024 columns. One column stays even when the share is zero.
    columns = std::min<uint64_t>(columns, std::max<uint64_t>(share.bytes / (kCellFrame + 1), 1));
    const uint32_t last_col = static_cast<uint32_t>(first_col + columns - 1);

    // Whole rows while they fit; the last row of a cut read is incomplete.
    uint32_t stop_row = UINT32_MAX;  // first row left out
    if (cut && cells.back().row != first_row)
        stop_row = cells.back().row;
    uint64_t bytes = 0;
    size_t keep = 0;
    // Relies on the cells being sorted by row, so that each pass takes in one whole row.
    for (size_t i = 0; i < cells.size();) {
        const uint32_t row = cells[i].row;
        if (row >= stop_row)
            break;
        uint64_t row_bytes = columns * kCellFrame + kRowFrame;
        size_t end = i;
        for (; end < cells.size() && cells[end].row == row; ++end)
            if (cells[end].col <= last_col)
                row_bytes += cells[end].size;
        // Blank rows in between use up positions as well: with 10 columns and 1000 positions, a
        // cell in the 101st row of the range no longer fits.
        const uint64_t rows = uint64_t(row) - first_row + 1;
        // The first row is kept whatever its size, since keep is still 0 there.
        if (keep > 0 && (rows * columns > share.positions || bytes + row_bytes > share.bytes)) {
            stop_row = row;
            break;
        }
        bytes += row_bytes;
        keep = end;
        i = end;
    }
    const bool rows_cut = keep < cells.size() || cut;
    if (keep < cells.size())
        cells.resize(keep);
    // The kept rows may hold cells only in the dropped columns, so the list can end up empty here.
    if (columns < width)
        std::erase_if(cells, [&](const SheetTexts::Slot& slot) { return slot.col > last_col; });
    const bool columns_cut = columns < width;
    if (!rows_cut && !columns_cut)
        return std::nullopt;
    finish_texts(range);

    std::vector<std::string> parts;
    if (rows_cut) {
        // The first row left out that holds cells.
        const uint32_t from = stop_row != UINT32_MAX ? stop_row : cells.empty() ? first_row : range.last_row + 1;
        // After a cut read the last row may be unknown, and the note then says "the rows from N
        // on".
        const std::optional<uint32_t> last = cut ? range.read_cut.last_row : std::optional<uint32_t>(read_last_row);
        if (last && *last > from)
            parts.push_back(fmt::format("rows {} to {}", from + 1, *last + 1));
        else if (last && *last == from)
            parts.push_back(fmt::format("row {}", from + 1));
        else
            parts.push_back(fmt::format("the rows from {} on", from + 1));
    }
    if (columns_cut)
        parts.push_back(fmt::format("columns {} to {}", column_letters(last_col + 1), column_letters(read_last_col)));
    std::string text(kLeftOut);
    // At least one of the two cuts happened, so there is a first part.
    text += parts[0];
    if (parts.size() > 1)
        text += " and " + parts[1];
    text += " of this sheet.";
    // With no cells left, the range shrinks to its first row.
    if (cells.empty())
        range.first_row = range.last_row = first_row;
    return note(std::move(text));
}

Block left_out_rows(uint64_t first, uint64_t last)
{
    std::string text(kLeftOut);
    text += last > first ? fmt::format("rows {} to {}", first + 1, last + 1) : fmt::format("row {}", first + 1);
    text += " of this sheet.";
    return note(std::move(text));
}

Block left_out_sheets(const std::vector<std::string>& names)
{
    std::string text(kLeftOut);
    text += names.size() == 1 ? "the sheet " : "the sheets ";
    // Three names are joined as "A, B and C".
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += quoted_literal(names[i]);
    }
    text += '.';
    return note(std::move(text));
}

}  // namespace pelunox::dedevi::sheet
