#include "dedevi/formats/pdf/tables.hpp"

#include <algorithm>
#include <string_view>

#include "dedevi/formats/pdf/markers.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"

namespace pelunox::dedevi::pdf {

namespace {

// Rows of one table lie at most this many line heights apart.
constexpr double kRowGap = 2.0;
// A longer piece is running text: two columns of prose side by side.
constexpr size_t kLongestCell = 60;  // characters

size_t piece_characters(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool cell_like(const Line& line)
{
    if (line.pieces.size() < 2 || marker_of(line.text))  // a list item's marker stands apart from its text
        return false;
    for (const auto& piece : line.pieces)
        if (piece_characters(piece.text) > kLongestCell)
            return false;
    return true;
}

double line_height(const Line& line) { return std::max(line.bottom - line.top, 1.0); }

// Columns seen so far: the horizontal extent of each.
struct Columns {
    std::vector<std::pair<double, double>> spans;

    explicit Columns(const Line& line)
    {
        for (const auto& piece : line.pieces)
            spans.emplace_back(piece.left, piece.right);
    }

    // Every piece lies under its own column and under no other.
    bool fits(const Line& line) const
    {
        if (line.pieces.size() != spans.size())
            return false;
        for (size_t k = 0; k < spans.size(); ++k) {
            const auto& piece = line.pieces[k];
            if (piece.right < spans[k].first || piece.left > spans[k].second)
                return false;
            if (k + 1 < spans.size() && piece.right >= spans[k + 1].first)
                return false;
            if (k > 0 && piece.left <= spans[k - 1].second)
                return false;
        }
        return true;
    }

    void add(const Line& line)
    {
        for (size_t k = 0; k < spans.size(); ++k) {
            spans[k].first = std::min(spans[k].first, line.pieces[k].left);
            spans[k].second = std::max(spans[k].second, line.pieces[k].right);
        }
    }
};

bool row_follows(const Line& above, const Line& below)
{
    const double gap = below.top - above.bottom;
    return gap >= -0.5 * line_height(above) && gap <= kRowGap * std::max(line_height(above), line_height(below));
}

}  // namespace

std::vector<TableRun> find_tables(const std::vector<Line>& lines)
{
    std::vector<TableRun> runs;
    size_t i = 0;
    while (i < lines.size()) {
        if (!cell_like(lines[i])) {
            ++i;
            continue;
        }
        Columns columns(lines[i]);
        size_t end = i + 1;
        while (end < lines.size() && row_follows(lines[end - 1], lines[end]) && cell_like(lines[end]) &&
               columns.fits(lines[end])) {
            columns.add(lines[end]);
            ++end;
        }
        if (end - i >= 2) {
            runs.push_back({i, end - i});
            i = end;
        } else {
            ++i;
        }
    }
    return runs;
}

bool continues_table(const Line& row, const Line& line)
{
    return cell_like(line) && Columns(row).fits(line);
}

Expected<Table> table_of(const std::vector<TablePart>& parts)
{
    std::vector<std::vector<Cell>> rows;
    for (const auto& [part_lines, rows_run] : parts)
        for (size_t r = rows_run.first; r < rows_run.first + rows_run.count; ++r) {
            const std::vector<Line>& lines = *part_lines;
            std::vector<Cell> row;
            for (const auto& piece : lines[r].pieces) {
                std::string text = cleaned_text(piece.text);
                row.push_back(text.empty() ? Cell{} : Cell::from_inlines({Inline::plain(std::move(text))}));
            }
            if (lines[r].right_to_left)  // its first column is the rightmost
                std::reverse(row.begin(), row.end());
            rows.push_back(std::move(row));
        }
    Table table = TRY(table_from_rows(std::move(rows), 0, false));
    table.header_rows = header::resolve_header_rows(table, 0);
    return table;
}

}  // namespace pelunox::dedevi::pdf
