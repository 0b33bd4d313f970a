#include "dedevi/formats/pdf/tables.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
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

// A line's pieces, itself when it is one.
std::vector<Piece> pieces_of(const Line& line)
{
    return line.pieces.empty() ? std::vector<Piece>{{line.text, line.left, line.right}} : line.pieces;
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

    // The column a piece of a wrapped line lies under, and under no other.
    std::optional<size_t> column_of(const Piece& piece) const
    {
        std::optional<size_t> found;
        for (size_t k = 0; k < spans.size(); ++k)
            if (piece.right >= spans[k].first && piece.left <= spans[k].second) {
                if (found)
                    return std::nullopt;
                found = k;
            }
        return found;
    }

    // Each piece under a column of its own, left to right, and no wider
    // than the cell of `row` (the row above, of a piece a column) it goes on
    // from: a wrapped cell's first line is its longest.
    bool holds_wrapped(const Line& line, const Line& row) const
    {
        const auto cells = pieces_of(row);
        std::optional<size_t> last;
        for (const auto& piece : pieces_of(line)) {
            const auto column = column_of(piece);
            if (!column || (last && *column <= *last) || piece_characters(piece.text) > kLongestCell ||
                *column >= cells.size())
                return false;
            const Piece& cell = cells[*column];
            if (piece.right - piece.left > 1.05 * (cell.right - cell.left) + 1)
                return false;
            last = column;
        }
        return last.has_value();
    }

    // Whether a header row above the columns, its titles centred over
    // them, fits: as many pieces, each between the columns beside its own.
    bool heads(const Line& line) const
    {
        if (line.pieces.size() != spans.size())
            return false;
        for (size_t k = 0; k < spans.size(); ++k) {
            const auto& piece = line.pieces[k];
            if ((k + 1 < spans.size() && piece.right >= spans[k + 1].first) ||
                (k > 0 && piece.left <= spans[k - 1].second))
                return false;
        }
        return true;
    }

    // Whether a line of fewer pieces than columns leaves the first column
    // (the rightmost one of a right-to-left table) empty: a row's first
    // cell names it, a wrapped cell's line goes on under another.
    bool leaves_first_empty(const Line& line) const
    {
        const auto pieces = pieces_of(line);
        if (pieces.size() >= spans.size())
            return false;
        size_t first = 0;
        for (size_t k = 1; k < spans.size(); ++k)
            if (line.right_to_left ? spans[k].second > spans[first].second : spans[k].first < spans[first].first)
                first = k;
        return std::none_of(pieces.begin(), pieces.end(),
                            [&](const Piece& piece) { return column_of(piece) == first; });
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
        size_t end = i + 1, rows = 1, last_row = i;
        std::vector<size_t> wrapped;
        // The least distance between two rows: a wrapped cell's lines lie
        // closer together than that. A header may stand farther from the
        // rows than they do from each other: two distances are needed.
        double row_gap = HUGE_VAL;
        size_t gaps = 0;
        while (end < lines.size() && row_follows(lines[end - 1], lines[end])) {
            const Line& line = lines[end];
            const double gap = line.top - lines[end - 1].bottom;
            // A wrapped cell's line: fewer pieces than columns, each under
            // a column of its own, and either closer to the line above than
            // the rows are to one another, or leaving the first column
            // empty no farther from it than the rows are apart (before a
            // second row, than a line's own spacing); a caption or the text
            // after the table lies farther.
            const double tolerance = 0.15 * line_height(line);
            const double rows_apart = row_gap < HUGE_VAL ? row_gap : 0.3 * line_height(line);
            const bool wraps = !marker_of(line.text) && pieces_of(line).size() < columns.spans.size() &&
                               columns.holds_wrapped(line, lines[last_row]) &&
                               ((gaps >= 2 && gap < row_gap - tolerance) ||
                                (columns.leaves_first_empty(line) && gap <= rows_apart + tolerance));
            if (wraps) {
                wrapped.push_back(end - i);
            } else if (cell_like(line) && columns.fits(line)) {
                row_gap = std::min(row_gap, gap);
                ++gaps;
                columns.add(line);
                last_row = end;
                ++rows;
            } else {
                break;
            }
            ++end;
        }
        if (rows >= 2) {
            // The line above, its titles centred over the columns where
            // the cells under them are not, heads the table.
            const bool free_above = i > 0 && (runs.empty() || runs.back().first + runs.back().count < i);
            if (free_above && cell_like(lines[i - 1]) && row_follows(lines[i - 1], lines[i]) &&
                columns.heads(lines[i - 1])) {
                for (size_t& k : wrapped)
                    ++k;
                --i;
            }
            runs.push_back({i, end - i, std::move(wrapped)});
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
    for (const auto& [part_lines, rows_run] : parts) {
        const std::vector<Line>& lines = *part_lines;
        // The rows' texts, their cells left to right as drawn.
        std::vector<std::vector<std::string>> texts;
        std::vector<bool> right_to_left;
        std::optional<Columns> columns;
        size_t next_wrapped = 0;
        for (size_t r = 0; r < rows_run.count; ++r) {
            const Line& line = lines[rows_run.first + r];
            if (next_wrapped < rows_run.wrapped.size() && rows_run.wrapped[next_wrapped] == r && columns) {
                ++next_wrapped;
                for (const auto& piece : pieces_of(line))
                    if (const auto column = columns->column_of(piece); column && *column < texts.back().size())
                        texts.back()[*column] += " " + piece.text;
                continue;
            }
            if (!columns)
                columns.emplace(line);
            else
                columns->add(line);
            texts.emplace_back();
            for (const auto& piece : line.pieces)
                texts.back().push_back(piece.text);
            right_to_left.push_back(line.right_to_left);
        }
        for (size_t r = 0; r < texts.size(); ++r) {
            std::vector<Cell> row;
            for (const auto& piece : texts[r]) {
                std::string text = cleaned_text(piece);
                row.push_back(text.empty() ? Cell{} : Cell::from_inlines({Inline::plain(std::move(text))}));
            }
            if (right_to_left[r])  // its first column is the rightmost
                std::reverse(row.begin(), row.end());
            rows.push_back(std::move(row));
        }
    }
    Table table = TRY(table_from_rows(std::move(rows), 0, false));
    table.header_rows = header::resolve_header_rows(table, 0);
    return table;
}

}  // namespace pelunox::dedevi::pdf
