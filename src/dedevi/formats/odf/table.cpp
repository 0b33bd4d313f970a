// OpenDocument tables: rows and cells read into row entries first, then
// repetition paid for against the budgets, then placed on the grid.

#include "dedevi/formats/odf/table.hpp"

#include <algorithm>
#include <variant>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/odf/names.hpp"
#include "dedevi/formats/sheet/partial.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/render/markdown/header.hpp"
#include "dedevi/shared/saturating.hpp"

namespace pelunox::dedevi::formats::odf::table {

namespace {

struct CoveredEntry {
    uint64_t repeat = 1;
};

struct CellEntry {
    std::vector<Block> blocks;  // empty when the cell shows nothing
    uint64_t repeat = 1;
    uint32_t colspan = 1;
    uint32_t rowspan = 1;
    uint64_t text_bytes = 0;
    uint64_t nested = 0;  // grid positions of nested tables

    bool plain_empty() const { return blocks.empty() && colspan == 1 && rowspan == 1; }
};

using RowEntry = std::variant<CoveredEntry, CellEntry>;

ConvertError content_budget_error()
{
    return ConvertError::resource_limit("max_expansion", "table repeat expansion exceeds the content budget");
}

ConvertError text_budget_error()
{
    return ConvertError::resource_limit("max_expansion_text_bytes",
                                        "table repeat expansion duplicates more text than the budget");
}

uint32_t span_attr(const Element& cell, std::string_view local)
{
    auto n = parse_unsigned<uint32_t>(cell.attr(kTable, local));
    return n && *n >= 2 ? *n : 1;
}

bool shows_something(const std::vector<Block>& blocks)
{
    for (const Block& block : blocks) {
        auto* p = std::get_if<Block::Paragraph>(&block.v);
        if (!p || !inlines_are_empty(p->inlines))
            return true;
    }
    return false;
}

bool is_empty_row(const Element& row)
{
    for (const Element* child : row.child_elems()) {
        if (child->is(kTable, "covered-table-cell"))
            return false;
        if (!child->is(kTable, "table-cell"))
            continue;
        if (child->attr(kTable, "number-columns-spanned") || child->attr(kTable, "number-rows-spanned") ||
            child->attr(kOffice, "value-type") || !child->children.empty())
            return false;
    }
    return true;
}

uint64_t inline_bytes(const std::vector<Inline>& inlines)
{
    uint64_t n = 0;
    for (const Inline& i : inlines) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Inline::Text>)
                    n = sat::add(n, v.text.size());
                else if constexpr (std::is_same_v<T, Inline::Image>)
                    n = sat::add(n, v.alt.size());
                else if constexpr (std::is_same_v<T, Inline::Anchor>)
                    n = sat::add(n, v.name.size());
                else if constexpr (std::is_same_v<T, Inline::NoteRef>)
                    n = sat::add(n, v.id.size());
                else if constexpr (std::is_same_v<T, Inline::Link>)
                    n = sat::add(n, sat::add(v.target.text.size(), inline_bytes(v.children)));
                else
                    n = sat::add(n, 1);
            },
            i.v);
    }
    return n;
}

// What placing one copy of a row charges to the content budget, and how
// many cells it places on the grid.
struct RowCost {
    uint64_t content = 0;
    uint64_t placed = 0;
};

RowCost row_cost(const std::vector<RowEntry>& entries)
{
    RowCost cost;
    uint64_t empty = 0;
    for (const RowEntry& entry : entries) {
        if (const auto* covered = std::get_if<CoveredEntry>(&entry)) {
            cost.content = sat::add(cost.content, sat::add(empty, covered->repeat));
            cost.placed = sat::add(cost.placed, empty);
            empty = 0;
            continue;
        }
        const auto& cell = std::get<CellEntry>(entry);
        if (cell.plain_empty()) {
            empty = sat::add(empty, cell.repeat);
            continue;
        }
        cost.content = sat::add(cost.content, sat::add(empty, sat::mul(cell.repeat, cell.colspan)));
        cost.placed = sat::add(cost.placed, sat::add(empty, cell.repeat));
        empty = 0;
    }
    return cost;
}

// The sheets' Markdown is planned within seven eighths of the output
// budget, as a workbook's: escapes and the notes take some of the rest.
constexpr uint64_t kOutputShare = limits::max_document_bytes / 8 * 7;
// What the kept cells of all sheets may hold in memory, their blocks and
// inlines counted: a short cell of text holds a few bytes of text and about
// 250 of model and Markdown, so a few hundred bytes repeated millions of
// times would build far more than the text budget tells.
constexpr uint64_t kModelShare = uint64_t(256) << 20;
// What one allocation costs the heap beyond its size.
constexpr uint64_t kHeapOverhead = 16;

// About what a cell's blocks hold in memory: the blocks, their inlines and
// their texts.
uint64_t held_bytes(const std::vector<Block>& blocks)
{
    uint64_t n = blocks.empty() ? 0 : blocks.size() * sizeof(Block) + kHeapOverhead;
    for (const Block& block : blocks) {
        const std::vector<Inline>* inlines = nullptr;
        if (const auto* paragraph = std::get_if<Block::Paragraph>(&block.v))
            inlines = &paragraph->inlines;
        else if (const auto* heading = std::get_if<Block::Heading>(&block.v))
            inlines = &heading->inlines;
        if (inlines && !inlines->empty())
            n = sat::add(n, inlines->size() * sizeof(Inline) + kHeapOverhead);
    }
    return sat::add(n, block_bytes(blocks));
}
constexpr uint64_t kCellFrame = 3;  // " | " around a cell's text
constexpr uint64_t kRowFrame = 2;   // "|" and the line feed

class TableWalk {
public:
    explicit TableWalk(text::Ctx& ctx) : ctx_(ctx) {}

    Expected<void> walk_rows(const Element& container, bool top_level);
    Table finish() && { return std::move(grid_).finish(false); }
    size_t header_rows() const { return header_rows_; }

    // A sheet: the rows that fit the budgets (and `bytes` of Markdown) are
    // kept, and from the first row that does not, the rest is only counted
    // for the note of what was left out.
    void cut_when_over(uint64_t bytes, uint64_t held)
    {
        bytes_share_ = bytes;
        held_share_ = held;
    }
    std::optional<Block> cut_note() const
    {
        if (!cut_row_)
            return std::nullopt;
        return sheet::left_out_rows(*cut_row_, std::max(*cut_row_, counted_rows_ - 1));
    }
    uint64_t planned_bytes() const { return planned_bytes_; }
    uint64_t planned_held() const { return planned_held_; }
    bool kept_rows() const { return rows_ > 0; }

private:
    Expected<void> emit_or_cut(const Element& row, uint64_t repeat);
    // Places the copies of a row when they fit the shares, else cuts there.
    Expected<void> emit_measured(const Element& row, uint64_t repeat);
    static bool is_limit(const Expected<void>& done) { return !done && done.error().is_limit(); }
    Expected<void> charge_content(uint64_t n)
    {
        content_cells_ = sat::add(content_cells_, n);
        if (content_cells_ > kContentBudget)
            return failure(content_budget_error());
        return {};
    }
    Expected<void> emit_row(const Element& row, uint64_t repeat);
    Expected<std::vector<RowEntry>> read_cells(const Element& row);
    // Places the cells of a row; with `last`, for the last time, when the
    // last copy of each takes its blocks instead of a copy of them.
    Expected<void> place_row(std::vector<RowEntry>& entries, bool last);
    Expected<void> push_rows(uint64_t count);

    text::Ctx& ctx_;
    GridBuilder grid_;
    uint64_t content_cells_ = 0;
    uint64_t text_bytes_ = 0;
    uint64_t pending_empty_rows_ = 0;
    size_t header_rows_ = 0;
    size_t rows_ = 0;
    std::optional<uint64_t> bytes_share_;  // set for a sheet
    uint64_t planned_bytes_ = 0;
    uint64_t held_share_ = 0;  // what the kept cells may hold in memory
    uint64_t planned_held_ = 0;
    uint64_t last_bytes_ = 0;  // what the rows placed last came to
    uint64_t last_held_ = 0;
    std::optional<uint64_t> cut_row_;  // the first row left out
    uint64_t counted_rows_ = 0;        // rows up to the last that holds something
};

Expected<void> TableWalk::walk_rows(const Element& container, bool top_level)
{
    for (const Element* child : container.child_elems()) {
        if (!child->ns || *child->ns != kTable)
            continue;
        if (child->name == "table-row") {
            TRY(emit_or_cut(*child, repeat_count(child->attr(kTable, "number-rows-repeated"))));
        } else if (child->name == "table-rows" || child->name == "table-row-group") {
            TRY(walk_rows(*child, false));
        } else if (child->name == "table-header-rows") {
            const size_t before = rows_;
            TRY(walk_rows(*child, false));
            if (top_level && header_rows_ == 0)
                header_rows_ = rows_ - before;
        }
    }
    return {};
}

// Rows without any placed cell: the grid's own charge never sees them, so
// the conversion's cell budget is charged one position per row.
Expected<void> TableWalk::push_rows(uint64_t count)
{
    TRY(conversion::charge_cells(count));
    for (uint64_t i = 0; i < count; ++i) {
        grid_.next_row();
        ++rows_;
    }
    return {};
}

Expected<std::vector<RowEntry>> TableWalk::read_cells(const Element& row)
{
    std::vector<RowEntry> entries;
    for (const Element* child : row.child_elems()) {
        const uint64_t repeat = repeat_count(child->attr(kTable, "number-columns-repeated"));
        if (child->is(kTable, "covered-table-cell")) {
            entries.emplace_back(CoveredEntry{repeat});
            continue;
        }
        if (!child->is(kTable, "table-cell"))
            continue;
        CellEntry cell;
        cell.repeat = repeat;
        cell.colspan = span_attr(*child, "number-columns-spanned");
        cell.rowspan = span_attr(*child, "number-rows-spanned");
        cell.blocks = TRY(text::parse_container(*child, ctx_));
        if (!shows_something(cell.blocks)) {
            cell.blocks.clear();
            if (auto value = typed_value_text(*child))
                cell.blocks.push_back(Block{Block::Paragraph{{Inline::plain(std::move(*value))}}});
        }
        cell.text_bytes = block_bytes(cell.blocks);
        cell.nested = nested_positions(cell.blocks);
        entries.emplace_back(std::move(cell));
    }
    return entries;
}

Expected<void> TableWalk::emit_or_cut(const Element& row, uint64_t repeat)
{
    if (!bytes_share_)
        return emit_row(row, repeat);
    if (cut_row_) {
        if (is_empty_row(row)) {
            pending_empty_rows_ = sat::add(pending_empty_rows_, repeat);
        } else {
            counted_rows_ = sat::add(counted_rows_, sat::add(pending_empty_rows_, repeat));
            pending_empty_rows_ = 0;
        }
        return {};
    }
    if (repeat > 1 && !is_empty_row(row)) {
        // One copy tells what each costs; as many as fit the shares follow
        // it. A repeat over a budget is left out whole, as before.
        const size_t before = rows_;
        const uint64_t empty_before = pending_empty_rows_;
        const uint64_t content_before = content_cells_;
        TRY(emit_measured(row, 1));
        if (cut_row_) {
            counted_rows_ = sat::add(counted_rows_, repeat - 1);
            return {};
        }
        const uint64_t first_bytes = last_bytes_, first_held = last_held_;
        const uint64_t copy_content = content_cells_ - content_before;
        const uint64_t copy_cells = grid_.rows().empty() ? 1 : std::max<uint64_t>(grid_.rows().back().size(), 1);
        uint64_t fit = repeat - 1;
        if (first_bytes > 0)
            fit = std::min(fit, (*bytes_share_ - planned_bytes_) / first_bytes);
        if (first_held > 0)
            fit = std::min(fit, (held_share_ - planned_held_) / first_held);
        // The row's repeat is charged once per copy beyond the first, as
        // the copies' cells are.
        const bool over_budget =
            sat::add(content_cells_, sat::mul(repeat - 1, sat::add(copy_content, 1))) > kContentBudget ||
            !conversion::ensure_cells(sat::mul(repeat - 1, copy_cells));
        if (!over_budget && fit > 0)
            TRY(emit_measured(row, fit));
        if (over_budget || cut_row_) {
            grid_.truncate_rows(before);
            rows_ = before;
            planned_bytes_ -= first_bytes;
            planned_held_ -= first_held;
            cut_row_ = sat::add(before, empty_before);
            counted_rows_ = sat::add(*cut_row_, repeat);
            return {};
        }
        if (!cut_row_ && fit < repeat - 1) {
            cut_row_ = rows_;
            counted_rows_ = sat::add(rows_, repeat - 1 - fit);
        }
        return {};
    }
    return emit_measured(row, repeat);
}

Expected<void> TableWalk::emit_measured(const Element& row, uint64_t repeat)
{
    const size_t before = rows_;
    const uint64_t empty_before = pending_empty_rows_;
    Expected<void> done = emit_row(row, repeat);
    if (done && rows_ > before) {
        // What the rows just placed come to in Markdown, about.
        const auto& grid = grid_.rows();
        uint64_t bytes = 0, held = 0;
        for (size_t r = before; r < rows_ && r < grid.size(); ++r) {
            bytes = sat::add(bytes, sat::add(sat::mul(grid[r].size(), kCellFrame), kRowFrame));
            held = sat::add(held, sat::mul(grid[r].size(), sizeof(CellSlot)));
            for (const auto& slot : grid[r])
                if (const auto* cell = std::get_if<Cell>(&slot)) {
                    bytes = sat::add(bytes, block_bytes(cell->blocks));
                    held = sat::add(held, held_bytes(cell->blocks));
                }
        }
        if (sat::add(planned_bytes_, bytes) <= *bytes_share_ && sat::add(planned_held_, held) <= held_share_) {
            planned_bytes_ += bytes;
            planned_held_ += held;
            last_bytes_ = bytes;
            last_held_ = held;
            return {};
        }
    } else if (done || !is_limit(done)) {
        return done;
    }
    grid_.truncate_rows(before);
    rows_ = before;
    cut_row_ = sat::add(before, empty_before);
    counted_rows_ = sat::add(*cut_row_, repeat);
    pending_empty_rows_ = 0;
    return {};
}

Expected<void> TableWalk::emit_row(const Element& row, uint64_t repeat)
{
    if (is_empty_row(row)) {
        pending_empty_rows_ = sat::add(pending_empty_rows_, repeat);
        return {};
    }
    if (pending_empty_rows_ > 0) {
        TRY(charge_content(pending_empty_rows_));
        TRY(push_rows(pending_empty_rows_));
        pending_empty_rows_ = 0;
    }
    std::vector<RowEntry> entries = TRY(read_cells(row));
    TRY(charge_content(repeat - 1));

    // Every copy of a cell beyond the first duplicates its text, and the
    // grid positions of the tables nested in it, before anything is built.
    bool places_any = false;
    for (const RowEntry& entry : entries) {
        const auto* cell = std::get_if<CellEntry>(&entry);
        if (!cell) {
            places_any = true;
            continue;
        }
        places_any = places_any || !cell->plain_empty();
        const uint64_t copies = sat::mul(repeat, cell->repeat) - 1;
        text_bytes_ = sat::add(text_bytes_, sat::mul(cell->text_bytes, copies));
        if (text_bytes_ > kTextBudget)
            return failure(text_budget_error());
        TRY(conversion::charge_bytes(sat::mul(cell->text_bytes, copies)));
        TRY(conversion::charge_cells(sat::mul(cell->nested, copies)));
    }

    // What the copies will charge is known now: fail before building them.
    const RowCost cost = row_cost(entries);
    if (sat::add(content_cells_, sat::mul(repeat, cost.content)) > kContentBudget)
        return failure(content_budget_error());
    TRY(conversion::ensure_cells(sat::mul(repeat, cost.placed)));

    for (uint64_t r = 0; r < repeat; ++r) {
        TRY(conversion::check_time());
        if (places_any) {
            grid_.next_row();
            ++rows_;
        } else {
            TRY(push_rows(1));
        }
        TRY(place_row(entries, r + 1 == repeat));
    }
    return {};
}

Expected<void> TableWalk::place_row(std::vector<RowEntry>& entries, bool last)
{
    uint64_t empty = 0;
    auto flush_empty = [&]() -> Expected<void> {
        if (empty == 0)
            return {};
        TRY(charge_content(empty));
        for (; empty > 0; --empty)
            TRY(grid_.place(Cell{}));
        return {};
    };
    for (RowEntry& entry : entries) {
        if (const auto* covered = std::get_if<CoveredEntry>(&entry)) {
            TRY(flush_empty());
            TRY(charge_content(covered->repeat));
            for (uint64_t i = 0; i < covered->repeat; ++i)
                if (!grid_.covered())
                    logging::debug(kTableLogTarget, "covered table cell without a spanning origin");
            continue;
        }
        auto& cell = std::get<CellEntry>(entry);
        if (cell.plain_empty()) {
            empty = sat::add(empty, cell.repeat);
            continue;
        }
        TRY(flush_empty());
        TRY(charge_content(sat::mul(cell.repeat, cell.colspan)));
        for (uint64_t i = 0; i < cell.repeat; ++i) {
            Cell copy;
            // Most cells are placed once: their blocks move into the grid.
            if (last && i + 1 == cell.repeat)
                copy.blocks = std::move(cell.blocks);
            else
                copy.blocks = cell.blocks;
            copy.colspan = cell.colspan;
            copy.rowspan = cell.rowspan;
            TRY(grid_.place(std::move(copy)));
        }
    }
    return {};
}

}  // namespace

uint64_t block_bytes(const std::vector<Block>& blocks)
{
    uint64_t n = 0;
    for (const Block& block : blocks) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Block::Paragraph> || std::is_same_v<T, Block::Heading>) {
                    n = sat::add(n, inline_bytes(v.inlines));
                } else if constexpr (std::is_same_v<T, List>) {
                    for (const auto& item : v.items)
                        n = sat::add(n, block_bytes(item.blocks));
                } else if constexpr (std::is_same_v<T, Table>) {
                    for (const auto& row : v.rows)
                        for (const auto& slot : row)
                            if (auto* cell = std::get_if<Cell>(&slot))
                                n = sat::add(n, block_bytes(cell->blocks));
                } else if constexpr (std::is_same_v<T, Block::Quote>) {
                    n = sat::add(n, block_bytes(v.blocks));
                } else if constexpr (std::is_same_v<T, Block::Code>) {
                    n = sat::add(n, v.text.size());
                }
            },
            block.v);
    }
    return n;
}

uint64_t nested_positions(const std::vector<Block>& blocks)
{
    uint64_t n = 0;
    for (const Block& block : blocks) {
        if (const auto* table = std::get_if<Table>(&block.v)) {
            for (const auto& row : table->rows) {
                n = sat::add(n, std::max<uint64_t>(row.size(), 1));
                for (const auto& slot : row)
                    if (auto* cell = std::get_if<Cell>(&slot))
                        n = sat::add(n, nested_positions(cell->blocks));
            }
        } else if (const auto* list = std::get_if<List>(&block.v)) {
            for (const auto& item : list->items)
                n = sat::add(n, nested_positions(item.blocks));
        } else if (const auto* quote = std::get_if<Block::Quote>(&block.v)) {
            n = sat::add(n, nested_positions(quote->blocks));
        }
    }
    return n;
}

Expected<std::optional<Block>> parse_table(const Element& table, text::Ctx& ctx)
{
    // A sheet's repeated row is read once to be measured and again for its
    // copies: whatever body it is in, a table's runs leave their text in
    // the tree.
    struct KeepText {
        text::Ctx& ctx;
        const bool was = std::exchange(ctx.take_text, false);
        ~KeepText() { ctx.take_text = was; }
    } keep{ctx};
    TableWalk walk(ctx);
    TRY(walk.walk_rows(table, true));
    const size_t declared = walk.header_rows();
    Table built = std::move(walk).finish();
    if (built.rows.empty())
        return std::optional<Block>{};
    built.header_rows = header::resolve_header_rows(built, declared);
    return std::optional<Block>(Block{std::move(built)});
}

Expected<std::vector<Block>> parse_spreadsheet(const Element& spreadsheet, text::Ctx& ctx)
{
    const auto sheets = spreadsheet.find_all(kTable, "table");
    std::vector<Block> blocks;
    std::vector<std::string> left_out;
    uint64_t bytes_planned = 0, held_planned = 0;
    for (const Element* sheet : sheets) {
        std::string name(sheet->attr(kTable, "name").value_or(""));
        const uint64_t share = kOutputShare > bytes_planned ? kOutputShare - bytes_planned : 0;
        const uint64_t held_share = kModelShare > held_planned ? kModelShare - held_planned : 0;
        if (conversion::cells_left() == 0 || share == 0 || held_share == 0) {
            left_out.push_back(std::move(name));
            continue;
        }
        TableWalk walk(ctx);
        walk.cut_when_over(share, held_share);
        TRY(walk.walk_rows(*sheet, true));
        std::optional<Block> note = walk.cut_note();
        bytes_planned += walk.planned_bytes();
        held_planned += walk.planned_held();
        if (note && !walk.kept_rows()) {
            left_out.push_back(std::move(name));
            continue;
        }
        const size_t declared = walk.header_rows();
        Table built = std::move(walk).finish();
        if (built.rows.empty())
            continue;
        built.header_rows = header::resolve_header_rows(built, declared);
        if (sheets.size() > 1)
            blocks.push_back(Block{Block::Heading{2, {Inline::plain(std::move(name))}, std::nullopt}});
        blocks.push_back(Block{std::move(built)});
        if (note)
            blocks.push_back(std::move(*note));
    }
    if (!left_out.empty())
        blocks.push_back(sheet::left_out_sheets(left_out));
    return blocks;
}

}  // namespace pelunox::dedevi::formats::odf::table
