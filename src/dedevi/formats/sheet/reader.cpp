#include "dedevi/formats/sheet/reader.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::sheet {

namespace {

constexpr std::string_view kLogTarget = "dedevi::formats::sheet";
constexpr uint32_t kRowsPerCheck = 256;

uint64_t position_key(uint64_t row, uint64_t col) { return row << 32 | col; }

struct Spans {
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> origins;  // (columns, rows)
    std::unordered_set<uint64_t> covered;
};

// Merged regions clipped to the range, relative to its first cell, in
// 64-bit arithmetic. Regions are only ever this sheet's cells, so their
// clipped areas together may not exceed the range's area; regions past
// that overlap others and are dropped with a warning.
Spans clip_regions(const std::vector<MergedRegion>& regions, const SheetCells& range, std::string_view name)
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
        if (spent > area) {
            logging::warn(kLogTarget, fmt::format("ignoring overlapping merged regions of {}", quoted_name(name)));
            break;
        }
        const uint64_t top = r0 - range.first_row, left = c0 - range.first_col;
        spans.origins[position_key(top, left)] = {static_cast<uint32_t>(c1 - c0), static_cast<uint32_t>(r1 - r0)};
        for (uint64_t r = top; r < top + (r1 - r0); ++r)
            for (uint64_t c = left; c < left + (c1 - c0); ++c)
                if (r != top || c != left)
                    spans.covered.insert(position_key(r, c));
    }
    return spans;
}

// The table of one sheet, or none when it has no rows.
Expected<std::optional<Table>> build_table(const SheetCells& range, const Spans& spans)
{
    const uint64_t height = uint64_t(range.last_row) - range.first_row + 1;
    const uint64_t width = uint64_t(range.last_col) - range.first_col + 1;
    // Priced before the walk: positions of the whole range, empty ones too.
    TRY(conversion::ensure_cells(sat::mul(height, width)));

    GridBuilder grid;
    grid.reserve(height, width);
    auto next = range.cells.begin();
    for (uint64_t r = 0; r < height; ++r) {
        if (r % kRowsPerCheck == 0)
            TRY(conversion::check_time());
        grid.next_row();
        for (uint64_t c = 0; c < width; ++c) {
            const PlacedCell* here = nullptr;
            if (next != range.cells.end() && next->row - range.first_row == r && next->col - range.first_col == c)
                here = &*next++;
            const uint64_t key = position_key(r, c);
            if (!spans.covered.empty() && spans.covered.contains(key)) {
                grid.covered();
                continue;
            }
            Cell cell;
            if (here) {
                std::string text = cell_text(here->value);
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

// Failures of the workbook reader: a limit ends the conversion, anything
// else is the caller's to handle.
struct Aborted {
    const char* phase;
};

template <typename F>
auto guarded(const char* phase, F&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw Aborted{phase};
    }
}

Expected<Document> read_workbook(std::string_view bytes)
{
    auto opened = guarded("workbook open", [&] { return open_workbook(bytes); });
    if (!opened) {
        if (opened.error().limit)
            return failure(*opened.error().limit);
        std::string lower = opened.error().text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (lower.find("password") != std::string::npos)
            return failure(ConvertError::encrypted());
        return failure(ConvertError::malformed("unreadable workbook: " + opened.error().text));
    }
    Workbook& workbook = **opened;
    const std::vector<std::string> names = guarded("sheet listing", [&] { return workbook.sheet_names(); });

    std::unordered_map<std::string, std::vector<MergedRegion>> merged;
    const char* merge_phase =
        workbook.kind() == WorkbookKind::Xls ? "merged-cell listing" : "merged-region listing";
    for (const auto& name : names) {
        auto regions = guarded(merge_phase, [&] { return workbook.merged_regions(name); });
        if (!regions) {
            if (regions.error().limit)
                return failure(*regions.error().limit);
            logging::warn(kLogTarget, fmt::format("skipping unreadable merged-region list for {}: {}",
                                                  quoted_name(name), regions.error().text));
            continue;
        }
        if (!regions->empty())
            merged[name] = std::move(*regions);
    }

    Document document;
    size_t failed = 0;
    for (const auto& name : names) {
        auto range = guarded("worksheet read", [&] { return workbook.cells(name); });
        if (!range) {
            if (range.error().limit)
                return failure(*range.error().limit);
            logging::warn(kLogTarget,
                          fmt::format("skipping unreadable sheet {}: {}", quoted_name(name), range.error().text));
            ++failed;
            continue;
        }
        if (range->cells.empty())
            continue;
        Spans spans;
        if (auto it = merged.find(name); it != merged.end())
            spans = clip_regions(it->second, *range, name);
        auto table = TRY(build_table(*range, spans));
        if (!table)
            continue;
        if (names.size() >= 2)
            document.blocks.push_back(Block{Block::Heading{2, {Inline::plain(name)}, std::nullopt}});
        document.blocks.push_back(Block{std::move(*table)});
    }
    if (!names.empty() && failed == names.size())
        return failure(ConvertError::malformed("no sheet in the workbook could be read"));
    return document;
}

}  // namespace

std::string quoted_name(std::string_view name)
{
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

Expected<Document> parse(std::string_view bytes)
{
    try {
        return read_workbook(bytes);
    } catch (const Aborted& aborted) {
        logging::warn(kLogTarget,
                      fmt::format("spreadsheet parser panicked during {} on malformed input", aborted.phase));
        return failure(ConvertError::malformed("unreadable workbook (parser aborted)"));
    }
}

}  // namespace pelunox::dedevi::sheet
