#include "dedevi/formats/pdf/tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dedevi/formats/pdf/layout_parts.hpp"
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

    // The column of each of a line's pieces, left to right, each under a
    // column of its own: a row with cells left empty. Nothing when a piece
    // lies under none or several, or the line has a piece for every column.
    std::optional<std::vector<size_t>> placed(const Line& line) const
    {
        if (line.pieces.size() < 2 || line.pieces.size() >= spans.size())
            return std::nullopt;
        std::vector<size_t> out;
        for (const auto& piece : line.pieces) {
            const auto column = column_of(piece);
            if (!column || (!out.empty() && *column <= out.back()))
                return std::nullopt;
            out.push_back(*column);
        }
        return out;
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

    // A row's pieces widen their columns; a line of fewer pieces widens
    // only the columns it has pieces for, one of more adds none.
    void add(const Line& line)
    {
        for (size_t k = 0; k < spans.size() && k < line.pieces.size(); ++k) {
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
        std::vector<std::pair<size_t, std::vector<size_t>>> sparse;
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
            std::optional<std::vector<size_t>> cells;
            if (wraps) {
                wrapped.push_back(end - i);
            } else if (cell_like(line) && columns.fits(line)) {
                row_gap = std::min(row_gap, gap);
                ++gaps;
                columns.add(line);
                last_row = end;
                ++rows;
            } else if (cell_like(line) && (gaps == 0 || gap >= row_gap - tolerance) &&
                       std::fabs(line.size - lines[last_row].size) < 0.5 && !columns.leaves_first_empty(line) &&
                       (cells = columns.placed(line))) {
                // A row with cells left empty, as far below as the rows are
                // (under the first row, as close as a wrapped line may be)
                // and set as they are (notes under a table are smaller).
                sparse.emplace_back(end - i, std::move(*cells));
            } else {
                break;
            }
            ++end;
        }
        if (rows >= 2) {
            // The line above, its titles centred over the columns where
            // the cells under them are not, heads the table.
            const bool free_above = i > 0 && (runs.empty() || runs.back().first + runs.back().count < i);
            // So does one of fewer titles, each over a column of its own
            // (the first column's left without one).
            std::optional<std::vector<size_t>> heads_some;
            if (free_above && cell_like(lines[i - 1]) && row_follows(lines[i - 1], lines[i]) &&
                (columns.heads(lines[i - 1]) || (heads_some = columns.placed(lines[i - 1])))) {
                for (size_t& k : wrapped)
                    ++k;
                for (auto& row : sparse)
                    ++row.first;
                if (heads_some)
                    sparse.insert(sparse.begin(), {0, std::move(*heads_some)});
                --i;
            }
            runs.push_back({i, end - i, std::move(wrapped), std::move(sparse)});
            i = end;
        } else {
            ++i;
        }
    }
    return runs;
}

namespace {

// Rules this close (points) stand at one place; rules this far apart at
// most still meet; a rule shorter than this is no cell's border.
constexpr double kSamePlace = 1.5;
constexpr double kMeets = 2.5;
constexpr double kShortestBorder = 6;
// Borders drawn twice (a double line, or each cell its own) are one.
constexpr double kDoubleBorder = 3;
// A grid of more cells is a pattern (graph paper, a hatching), not a table
// whose cells are worth a list each.
constexpr size_t kMostCells = 4096;

struct Segment {
    double at = 0;            // its y (horizontal) or x (vertical)
    double from = 0, to = 0;  // its extent along itself
};

// Collinear segments that overlap or touch, joined.
std::vector<Segment> joined(std::vector<Segment> segments)
{
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.at != b.at ? a.at < b.at : a.from < b.from; });
    std::vector<Segment> out;
    for (const Segment& s : segments) {
        bool merged = false;
        for (auto k = out.rbegin(); k != out.rend() && s.at - k->at <= kSamePlace; ++k)
            if (s.from <= k->to + kMeets && s.to >= k->from - kMeets) {
                k->from = std::min(k->from, s.from);
                k->to = std::max(k->to, s.to);
                merged = true;
                break;
            }
        if (!merged)
            out.push_back(s);
    }
    return out;
}

// The places of segments, those closer than a double border one.
std::vector<double> places_of(const std::vector<const Segment*>& segments)
{
    std::vector<double> at;
    for (const Segment* s : segments)
        at.push_back(s->at);
    std::sort(at.begin(), at.end());
    std::vector<double> out;
    for (double a : at)
        if (out.empty() || a - out.back() > kDoubleBorder)
            out.push_back(a);
    return out;
}

// A grid's segments of one direction sorted by place, for the question
// whether one of them stands at a place and covers a point: only those
// near the place are looked at. A grid of a shading's strips has hundreds
// of them, asked about for every cell and every word in it.
class Crossings {
public:
    explicit Crossings(const std::vector<const Segment*>& segments)
    {
        // A segment at no place (NaN) stands at none.
        for (const Segment* s : segments)
            if (!std::isnan(s->at))
                by_place_.push_back(s);
        std::sort(by_place_.begin(), by_place_.end(), [](const Segment* a, const Segment* b) { return a->at < b->at; });
    }

    // Whether one of the segments stands at `at` and covers `across`.
    // Those looked at reach a little beyond the distance asked for, and
    // the question itself is asked of each as it stands.
    bool crossed(double at, double across) const
    {
        auto first = std::lower_bound(by_place_.begin(), by_place_.end(), at - kDoubleBorder - 1,
                                      [](const Segment* s, double place) { return s->at < place; });
        for (auto k = first; k != by_place_.end() && !((*k)->at > at + kDoubleBorder + 1); ++k) {
            const Segment* s = *k;
            if (std::abs(s->at - at) <= kDoubleBorder && s->from - kMeets <= across && s->to + kMeets >= across)
                return true;
        }
        return false;
    }

private:
    std::vector<const Segment*> by_place_;
};

size_t union_root(std::vector<size_t>& parent, size_t k)
{
    while (parent[k] != k)
        k = parent[k] = parent[parent[k]];
    return k;
}

// The index of the interval of `places` (sorted) that holds `v`, or none.
std::optional<size_t> interval_of(const std::vector<double>& places, double v)
{
    if (v <= places.front() || v >= places.back())
        return std::nullopt;
    return static_cast<size_t>(std::upper_bound(places.begin(), places.end(), v) - places.begin()) - 1;
}

// The rules of one grid: its horizontal ones, then its vertical ones.
using RuleGrid = std::pair<std::vector<const Segment*>, std::vector<const Segment*>>;

// The rules that meet one another joined: each rule's root in `parent`
// (horizontal ones first, then vertical ones) is its grid's.
std::vector<size_t> joined_grids(const std::vector<Segment>& across, const std::vector<Segment>& down)
{
    std::vector<size_t> parent(across.size() + down.size());
    for (size_t k = 0; k < parent.size(); ++k)
        parent[k] = k;
    // A page drawn with many boxes has hundreds of rules each way: each
    // horizontal one looks only at the vertical ones standing within its
    // length, found in them sorted by place, and joins them in their own
    // order, so the grids come out as from a look at every pair.
    auto meets = [](const Segment& a, const Segment& d) {
        return d.at >= a.from - kMeets && d.at <= a.to + kMeets && a.at >= d.from - kMeets && a.at <= d.to + kMeets;
    };
    std::vector<std::pair<double, size_t>> by_place;  // of the vertical rules
    by_place.reserve(down.size());
    for (size_t v = 0; v < down.size(); ++v)
        if (!std::isnan(down[v].at))  // one that meets none
            by_place.emplace_back(down[v].at, v);
    std::sort(by_place.begin(), by_place.end());
    // The vertical rules are in the order of their places (joined sorts
    // them so), and those met come in their own order then: unless a
    // place is no number, they are joined as they are found.
    bool in_order = true;
    for (size_t k = 1; k < by_place.size() && in_order; ++k)
        in_order = by_place[k - 1].second < by_place[k].second;
    std::vector<size_t> met;
    for (size_t h = 0; h < across.size(); ++h) {
        const Segment& a = across[h];
        auto first = std::lower_bound(by_place.begin(), by_place.end(), a.from - kMeets,
                                      [](const auto& entry, double x) { return entry.first < x; });
        // The root of the horizontal rule is the one it was last joined
        // to: only the vertical rule's is looked for.
        size_t joined_to = union_root(parent, h);
        auto join = [&](size_t v) {
            const size_t other = union_root(parent, across.size() + v);
            parent[joined_to] = other;
            joined_to = other;
        };
        met.clear();
        for (auto it = first; it != by_place.end() && !(it->first > a.to + kMeets); ++it)
            if (meets(a, down[it->second])) {
                if (in_order)
                    join(it->second);
                else
                    met.push_back(it->second);
            }
        std::sort(met.begin(), met.end());
        for (size_t v : met)
            join(v);
    }
    return parent;
}

// The rules of each grid, grids in the order of their roots, each grid's
// rules in their own order. A grid of fewer than three rules either way
// has fewer than two rows or two columns and is left out at once: most
// are a rule alone.
std::vector<RuleGrid> grids_of(std::vector<size_t>& parent, const std::vector<Segment>& across,
                               const std::vector<Segment>& down)
{
    std::vector<size_t> root(parent.size());
    std::vector<uint32_t> horizontals(parent.size(), 0), verticals(parent.size(), 0);
    for (size_t k = 0; k < parent.size(); ++k) {
        root[k] = union_root(parent, k);
        ++(k < across.size() ? horizontals : verticals)[root[k]];
    }
    constexpr size_t kNoGrid = SIZE_MAX;
    std::vector<size_t> grid_of(parent.size(), kNoGrid);
    std::vector<RuleGrid> grids;
    for (size_t k = 0; k < parent.size(); ++k)
        if (root[k] == k && horizontals[k] >= 3 && verticals[k] >= 3) {
            grid_of[k] = grids.size();
            grids.emplace_back();
            grids.back().first.reserve(horizontals[k]);
            grids.back().second.reserve(verticals[k]);
        }
    for (size_t k = 0; k < parent.size(); ++k) {
        const size_t grid = grid_of[root[k]];
        if (grid == kNoGrid)
            continue;
        if (k < across.size())
            grids[grid].first.push_back(&across[k]);
        else
            grids[grid].second.push_back(&down[k - across.size()]);
    }
    return grids;
}

// A grid's rows and columns (the places of its rules) and the words of
// each of its cells, a merged cell's in the first of the cells merged.
struct GridCells {
    std::vector<double> ys, xs;
    std::vector<std::vector<std::vector<Word>>> cells;
};

// The grid's cells with the words in them; none when the grid is no table:
// fewer than two rows or columns, too many cells, or cells mostly empty.
std::optional<GridCells> filled_cells(const RuleGrid& grid, std::span<const Word> words)
{
    const auto& [horizontal, vertical] = grid;
    GridCells out{places_of(horizontal), places_of(vertical), {}};
    const std::vector<double>& ys = out.ys;
    const std::vector<double>& xs = out.xs;
    if (ys.size() < 3 || xs.size() < 3)  // two rows and two columns at least
        return std::nullopt;
    const size_t row_count = ys.size() - 1, column_count = xs.size() - 1;
    if (row_count * column_count > kMostCells)
        return std::nullopt;
    // The cell that holds each cell's text: the first of those merged
    // with it, leftwards where no vertical rule parts them in its row,
    // then upwards where no horizontal one does in its column. Each
    // cell's is found once.
    const Crossings down_crossings(vertical), across_crossings(horizontal);
    std::vector<std::pair<uint32_t, uint32_t>> owners_found(row_count * column_count, {UINT32_MAX, 0});
    auto owner = [&](size_t r, size_t c) {
        auto& found = owners_found[r * column_count + c];
        if (found.first == UINT32_MAX) {
            const double middle_y = (ys[r] + ys[r + 1]) / 2;
            while (c > 0 && !down_crossings.crossed(xs[c], middle_y))
                --c;
            const double middle_x = (xs[c] + xs[c + 1]) / 2;
            while (r > 0 && !across_crossings.crossed(ys[r], middle_x))
                --r;
            found = {static_cast<uint32_t>(r), static_cast<uint32_t>(c)};
        }
        return std::pair<size_t, size_t>(found.first, found.second);
    };
    auto& cells = out.cells;
    cells.assign(row_count, std::vector<std::vector<Word>>(column_count));
    size_t inside = 0;
    for (const Word& w : words) {
        const auto r = interval_of(ys, w.y + w.height / 2);
        const auto c = interval_of(xs, w.x + w.width / 2);
        if (!r || !c)
            continue;
        const auto [row, column] = owner(*r, *c);
        cells[row][column].push_back(w);
        ++inside;
    }
    // Most cells of a table hold text (a merged cell counting once); a grid
    // whose cells are mostly empty is a pattern drawn under the text, or a
    // form still to be filled in.
    size_t owners = 0, filled = 0;
    for (size_t r = 0; r < row_count; ++r)
        for (size_t c = 0; c < column_count; ++c)
            if (owner(r, c) == std::pair(r, c)) {
                ++owners;
                filled += cells[r][c].empty() ? 0 : 1;
            }
    if (inside == 0 || filled * 2 < owners)
        return std::nullopt;
    return out;
}

// The page's lines the grid holds, as the first and the last of one run of
// them; none when it holds none or the run has other lines within it.
std::optional<std::pair<size_t, size_t>> held_lines(const std::vector<Line>& lines, const GridCells& grid)
{
    const std::vector<double>& ys = grid.ys;
    const std::vector<double>& xs = grid.xs;
    auto holds = [&](const Line& l) {
        const double x = (l.left + l.right) / 2, y = (l.top + l.bottom) / 2;
        return x > xs.front() && x < xs.back() && y > ys.front() && y < ys.back();
    };
    size_t first = lines.size(), last = 0;
    for (size_t k = 0; k < lines.size(); ++k)
        if (holds(lines[k])) {
            first = std::min(first, k);
            last = k;
        }
    if (first == lines.size() || !std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                              lines.begin() + static_cast<std::ptrdiff_t>(last) + 1, holds))
        return std::nullopt;
    return std::pair(first, last);
}

// The table of the cells' texts over the run of lines; none when fewer
// than two rows or two columns hold text.
std::optional<RuledTable> table_of_cells(const GridCells& grid, std::pair<size_t, size_t> run, const KeptPages* kept)
{
    RuledTable table;
    table.first = run.first;
    table.count = run.second - run.first + 1;
    const size_t column_count = grid.xs.size() - 1;
    size_t right_to_left = 0, written = 0;
    std::vector<bool> column_has_text(column_count, false);
    for (const auto& row : grid.cells) {
        std::vector<std::string> texts;
        bool any = false;
        for (size_t c = 0; c < row.size(); ++c) {
            std::string text;
            for (const Line& l : group_lines(row[c]).lines) {
                if (!text.empty() && !unhyphenated(kept, text, l.text))
                    text.push_back(' ');
                text += l.text;
                right_to_left += l.right_to_left ? 1 : 0;
                ++written;
            }
            any = any || !text.empty();
            column_has_text[c] = column_has_text[c] || !text.empty();
            texts.push_back(std::move(text));
        }
        if (any)  // a row left empty is a gap in the grid
            table.rows.push_back(std::move(texts));
    }
    const auto columns_with_text =
        static_cast<size_t>(std::count(column_has_text.begin(), column_has_text.end(), true));
    if (table.rows.size() < 2 || columns_with_text < 2)
        return std::nullopt;
    table.right_to_left = right_to_left * 2 > written;
    return table;
}

}  // namespace

std::vector<RuledTable> ruled_tables(std::span<const Word> words, std::span<const Rule> rules,
                                     const std::vector<Line>& lines, const KeptPages* kept)
{
    std::vector<Segment> across, down;  // horizontal and vertical
    for (const Rule& r : rules) {
        if (r.y1 - r.y0 <= kSamePlace && r.x1 - r.x0 >= kShortestBorder)
            across.push_back({(r.y0 + r.y1) / 2, r.x0, r.x1});
        else if (r.x1 - r.x0 <= kSamePlace && r.y1 - r.y0 >= kShortestBorder)
            down.push_back({(r.x0 + r.x1) / 2, r.y0, r.y1});
    }
    if (across.size() < 3 || down.size() < 3 || words.empty())
        return {};
    across = joined(std::move(across));
    down = joined(std::move(down));

    std::vector<size_t> parent = joined_grids(across, down);
    std::vector<RuledTable> tables;
    for (const RuleGrid& grid : grids_of(parent, across, down)) {
        const auto cells = filled_cells(grid, words);
        if (!cells)
            continue;
        const auto run = held_lines(lines, *cells);
        if (!run)
            continue;
        if (auto table = table_of_cells(*cells, *run, kept))
            tables.push_back(std::move(*table));
    }
    std::sort(tables.begin(), tables.end(), [](const RuledTable& a, const RuledTable& b) { return a.first < b.first; });
    // Runs never overlap: of two, the first stays.
    std::vector<RuledTable> apart;
    for (auto& t : tables)
        if (apart.empty() || t.first >= apart.back().first + apart.back().count)
            apart.push_back(std::move(t));
    return apart;
}

size_t last_full_row(const TableRun& run)
{
    for (size_t r = run.count; r-- > 1;)
        if (std::find(run.wrapped.begin(), run.wrapped.end(), r) == run.wrapped.end() &&
            std::none_of(run.sparse.begin(), run.sparse.end(), [&](const auto& s) { return s.first == r; }))
            return run.first + r;
    return run.first;
}

bool continues_table(const Line& row, const Line& line) { return cell_like(line) && Columns(row).fits(line); }

namespace {

// Whether a table's columns run right to left, its first column the
// rightmost: as the text of its page around it runs (the document's
// direction), or when that says nothing, as most of its rows do. Once for
// the whole table: a row of a left-to-right table whose Persian cell has
// more letters than its Latin one is no row written right to left.
bool columns_right_to_left(const std::vector<TablePart>& parts)
{
    const TablePart& first = parts.front();
    size_t leftwards = 0, rightwards = 0;
    for (size_t k = 0; k < first.lines->size(); ++k) {
        if (k >= first.run.first && k < first.run.first + first.run.count)
            continue;
        const Line& line = (*first.lines)[k];
        if (line.right_to_left)
            ++leftwards;
        else if (std::any_of(line.text.begin(), line.text.end(),
                             [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }))
            ++rightwards;
    }
    if (leftwards != rightwards)
        return leftwards > rightwards;
    size_t rows = 0, right_to_left = 0;
    for (const auto& [lines, run] : parts)
        for (size_t r = 0; r < run.count && run.first + r < lines->size(); ++r) {
            ++rows;
            right_to_left += (*lines)[run.first + r].right_to_left ? 1 : 0;
        }
    return right_to_left * 2 > rows;
}

}  // namespace

Expected<Table> table_of(const std::vector<TablePart>& parts, const KeptPages* kept)
{
    std::vector<std::vector<Cell>> rows;
    if (!parts.empty() && parts.front().run.ruled) {
        const auto& head = parts.front().run.ruled->rows.front();
        for (size_t k = 0; k < parts.size(); ++k) {
            const RuledTable& ruled = *parts[k].run.ruled;
            // The first row again atop a later page's part is the header
            // the word processor repeats on every page.
            for (size_t r = k > 0 && ruled.rows.front() == head ? 1 : 0; r < ruled.rows.size(); ++r) {
                std::vector<Cell> row;
                for (const auto& piece : ruled.rows[r]) {
                    std::string text = cleaned_text(piece);
                    row.push_back(text.empty() ? Cell{} : Cell::from_inlines({Inline::plain(std::move(text))}));
                }
                if (ruled.right_to_left)
                    std::reverse(row.begin(), row.end());
                rows.push_back(std::move(row));
            }
        }
        Table table = TRY(table_from_rows(std::move(rows), 0, false));
        table.header_rows = header::resolve_header_rows(table, 0);
        return table;
    }
    const bool right_to_left = !parts.empty() && columns_right_to_left(parts);
    for (const auto& [part_lines, rows_run] : parts) {
        const std::vector<Line>& lines = *part_lines;
        // The rows' texts, their cells left to right as drawn.
        std::vector<std::vector<std::string>> texts;
        std::optional<Columns> columns;
        size_t next_wrapped = 0, next_sparse = 0;
        size_t width = 0;  // cells of a full row
        for (size_t r = 0; r < rows_run.count && rows_run.first + r < lines.size() && width == 0; ++r)
            if (std::find(rows_run.wrapped.begin(), rows_run.wrapped.end(), r) == rows_run.wrapped.end() &&
                std::none_of(rows_run.sparse.begin(), rows_run.sparse.end(),
                             [&](const auto& s) { return s.first == r; }))
                width = lines[rows_run.first + r].pieces.size();
        for (size_t r = 0; r < rows_run.count && rows_run.first + r < lines.size(); ++r) {
            const Line& line = lines[rows_run.first + r];
            if (next_sparse < rows_run.sparse.size() && rows_run.sparse[next_sparse].first == r) {
                const std::vector<size_t>& placed = rows_run.sparse[next_sparse++].second;
                texts.emplace_back(width);
                for (size_t k = 0; k < placed.size() && k < line.pieces.size(); ++k)
                    if (placed[k] < width)
                        texts.back()[placed[k]] = line.pieces[k].text;
                continue;
            }
            if (next_wrapped < rows_run.wrapped.size() && rows_run.wrapped[next_wrapped] == r && columns &&
                !texts.empty()) {
                ++next_wrapped;
                for (const auto& piece : pieces_of(line))
                    if (const auto column = columns->column_of(piece); column && *column < texts.back().size()) {
                        std::string& cell = texts.back()[*column];
                        if (!unhyphenated(kept, cell, piece.text))
                            cell.push_back(' ');
                        cell += piece.text;
                    }
                continue;
            }
            if (!columns)
                columns.emplace(line);
            else if (line.pieces.size() == columns->spans.size())
                columns->add(line);
            texts.emplace_back();
            for (const auto& piece : line.pieces)
                texts.back().push_back(piece.text);
        }
        for (size_t r = 0; r < texts.size(); ++r) {
            std::vector<Cell> row;
            for (const auto& piece : texts[r]) {
                std::string text = cleaned_text(piece);
                row.push_back(text.empty() ? Cell{} : Cell::from_inlines({Inline::plain(std::move(text))}));
            }
            if (right_to_left)  // its first column is the rightmost
                std::reverse(row.begin(), row.end());
            rows.push_back(std::move(row));
        }
    }
    Table table = TRY(table_from_rows(std::move(rows), 0, false));
    table.header_rows = header::resolve_header_rows(table, 0);
    return table;
}

}  // namespace pelunox::dedevi::pdf
