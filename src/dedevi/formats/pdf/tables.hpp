#pragma once
// Tables among the lines of a PDF page: a run of at least two lines close
// together, each split by wide gaps into the same number (two or more) of
// pieces of at most 60 characters, the pieces of every column overlapping
// one another across the rows and no other column; a cell's text that
// wraps puts lines of fewer pieces between them, each piece under its
// column. Such a run becomes a table with one row per line and one cell
// per piece, wrapped lines joined to their cells (the header row by the
// converter's content rules); a row some of whose cells are empty, each
// of its pieces under a column of its own, set as far below the row above
// as the rows are apart (or above them, as a header), is a row with those
// cells empty; everything else stays text.
//
// A table whose cells the page draws ruled is read from its rules
// instead, whatever its text's columns: a grid of at least two rows and
// two columns of horizontal and vertical rules that meet, most of its
// cells holding text, each word in the cell its middle lies in, a cell
// without the rule between it and the next merged with it.

#include <cstddef>
#include <span>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/model/document.hpp"

namespace pelunox::dedevi::pdf {

struct TableRun {
    size_t first = 0;  // index of its first line
    size_t count = 0;  // lines
    // The lines (counted from `first`) that go on with the cells of the row
    // above: a cell's text wrapped, its pieces under their columns, closer
    // to that row than the rows are to one another.
    std::vector<size_t> wrapped;
    // The lines (counted from `first`) that are rows with cells left
    // empty, and the column of each of their pieces, left to right.
    std::vector<std::pair<size_t, std::vector<size_t>>> sparse;
    // A table read from its rules: its cells (the lines are only its place).
    const RuledTable* ruled = nullptr;
};

// A horizontal (y0 == y1) or vertical (x0 == x1) rule a page draws, y
// growing downwards.
struct Rule {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The ruled tables among a page's words, by the rules it draws; `lines`
// are the page's lines grouped from those words, of which each table
// takes a run. In order, never overlapping. A word a cell breaks over
// two lines is joined as running text joins it, by the words of `kept`.
std::vector<RuledTable> ruled_tables(std::span<const Word> words, std::span<const Rule> rules,
                                     const std::vector<Line>& lines, const KeptPages* kept = nullptr);

// The runs of a page's lines, in order, never overlapping.
std::vector<TableRun> find_tables(const std::vector<Line>& lines);

// The index of a run's last row of a piece for every column (neither a
// wrapped cell's line nor a row with cells left empty).
size_t last_full_row(const TableRun& run);

// Whether `line` is one more row of a table whose last row is `row`: as
// many pieces, each under its column. Rows of a table that goes on over a
// page break are found so.
bool continues_table(const Line& row, const Line& line);

// A run of one page's lines.
struct TablePart {
    const std::vector<Line>* lines = nullptr;
    TableRun run;
};

// The table of its runs, one after another (charged to the conversion's
// cell budget); a word a cell breaks over two lines joined as running text
// joins it, by the words of `kept`.
Expected<Table> table_of(const std::vector<TablePart>& parts, const KeptPages* kept = nullptr);

}  // namespace pelunox::dedevi::pdf
