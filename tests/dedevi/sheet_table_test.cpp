// A large sheet rendered while it is read gives, byte for byte, what its
// Table renders to: random grids of every kind of value and awkward text,
// with blank trailing rows and columns, header and no header.

#include <random>

#include <gtest/gtest.h>

#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/sheet_table.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/render/markdown/table.hpp"

namespace pelunox::dedevi {
namespace {

using sheet::CellValue;

CellValue text_value(std::string text)
{
    CellValue v;
    v.kind = CellValue::Kind::String;
    v.text = std::move(text);
    return v;
}

// Values that render differently: escapes, line breaks, blanks, numbers,
// dates, errors, booleans.
std::vector<CellValue> value_pool()
{
    std::vector<CellValue> pool;
    for (const char* t : {"name", "Name", "a|b", "*x*", "line one\nline two", "  padded  ", " ", "\t", "#1",
                          "<b>", "back\\slash", "\xc3\xbc" "ber", "\xc2\xa0", "1,234", "yes", "2024-01-02",
                          "a very long text that does not fit in a small string", "`code`", "[link](x)", "",
                          "plain words 12.5", "end!", "a<b", "&amp;", "~x~", "trailing ", "-", "1.", "# x",
                          "> q", "a_b", "x*y", "tab\there", "caf\xc3\xa9", "+ 1", "==="})
        pool.push_back(text_value(t));
    CellValue v;
    v.kind = CellValue::Kind::Integer;
    v.integer = -42;
    pool.push_back(v);
    v = {};
    v.kind = CellValue::Kind::Float;
    v.number = 3.25;
    pool.push_back(v);
    v = {};
    v.kind = CellValue::Kind::Boolean;
    v.boolean = true;
    pool.push_back(v);
    v = {};
    v.kind = CellValue::Kind::Error;
    v.error = sheet::CellError::NA;
    pool.push_back(v);
    v = {};
    v.kind = CellValue::Kind::DateTime;
    v.number = 45000.5;
    pool.push_back(v);
    return pool;
}

std::string through_table(const sheet::SheetCells& range)
{
    auto table = sheet::build_table(sheet::sheet_texts(range), {});
    EXPECT_TRUE(table);
    if (!*table)
        return "<no table>";
    return markdown::table::render_table(**table, {});
}

std::string rendered_while_read(const sheet::SheetCells& range)
{
    auto text = sheet::render_plain_table(sheet::sheet_texts(range));
    EXPECT_TRUE(text);
    return *text ? **text : "<no table>";
}

TEST(DedeviSheetTable, RenderedWhileReadMatchesTheTable)
{
    const std::vector<CellValue> pool = value_pool();
    std::mt19937 random(20261218);
    struct Shape {
        uint32_t rows, cols;
    };
    for (const Shape shape : {Shape{1, 1}, Shape{1, 6}, Shape{2, 3}, Shape{40, 4}, Shape{120, 7}, Shape{300, 2}}) {
        for (int round = 0; round < 40; ++round) {
            sheet::SheetCells range;
            // Some grids lead with a row of labels, some fill densely, some
            // end in rows and columns holding only blanks.
            const bool labels = round % 3 == 0;
            const int fill = 1 + round % 4;  // in four
            const uint32_t offset_row = round % 5, offset_col = round % 2;
            for (uint32_t r = 0; r < shape.rows; ++r)
                for (uint32_t c = 0; c < shape.cols; ++c) {
                    CellValue value;
                    if (labels && r == 0)
                        value = text_value("label " + std::to_string(c));
                    else if (random() % 4 < unsigned(fill))
                        value = pool[random() % pool.size()];
                    else
                        continue;
                    if (round % 7 == 0 && (r + 2 >= shape.rows || c + 1 == shape.cols) && r > 0)
                        value = text_value(" ");
                    range.cells.push_back({r + offset_row, c + offset_col, std::move(value)});
                }
            if (range.cells.empty())
                continue;
            sheet::finish_cells(range);
            ASSERT_EQ(rendered_while_read(range), through_table(range))
                << shape.rows << "x" << shape.cols << " round " << round;
        }
    }
}

TEST(DedeviSheetTable, OnlyLargeSheetsWithoutMergesAreRenderedWhileRead)
{
    auto grid = [](uint32_t rows, uint32_t cols) {
        sheet::SheetCells range;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c)
                range.cells.push_back({r, c, text_value(r == 0 ? "head " + std::to_string(c) : std::to_string(r * c))});
        sheet::finish_cells(range);
        return range;
    };
    const sheet::SheetCells small = grid(10, 3);
    const sheet::SheetCells large = grid(25'000, 2);
    sheet::Spans merged;
    merged.origins[0] = {2, 1};
    merged.covered.insert(1);

    auto block = sheet::sheet_block(sheet::sheet_texts(small), {});
    ASSERT_TRUE(block && *block);
    EXPECT_TRUE(std::holds_alternative<Table>((*block)->v));
    block = sheet::sheet_block(sheet::sheet_texts(large), merged);
    ASSERT_TRUE(block && *block);
    EXPECT_TRUE(std::holds_alternative<Table>((*block)->v));

    // A small sheet after sheets kept as tables that together reach the
    // mark is rendered too: many small sheets weigh what a large one does.
    block = sheet::sheet_block(sheet::sheet_texts(small), {}, sheet::kRenderWhileReadFrom - 30);
    ASSERT_TRUE(block && *block);
    EXPECT_TRUE(std::holds_alternative<Block::Markdown>((*block)->v));
    block = sheet::sheet_block(sheet::sheet_texts(small), {}, sheet::kRenderWhileReadFrom - 31);
    ASSERT_TRUE(block && *block);
    EXPECT_TRUE(std::holds_alternative<Table>((*block)->v));

    block = sheet::sheet_block(sheet::sheet_texts(large), {});
    ASSERT_TRUE(block && *block);
    ASSERT_TRUE(std::holds_alternative<Block::Markdown>((*block)->v));
    // In a document the rendered text stands as the table would.
    Document rendered, built;
    for (Document* doc : {&rendered, &built})
        doc->blocks.push_back(Block{Block::Heading{2, {Inline::plain("Data")}, std::nullopt}});
    rendered.blocks.push_back(std::move(**block));
    built.blocks.push_back(Block{std::move(**sheet::build_table(sheet::sheet_texts(large), {}))});
    EXPECT_EQ(markdown::document_to_markdown(rendered), markdown::document_to_markdown(built));

    // Nothing but blanks: no table at all, as when the Table has no rows.
    sheet::SheetCells blank;
    blank.cells.push_back({0, 0, text_value(" ")});
    blank.cells.push_back({70'000, 0, text_value("\t")});
    sheet::finish_cells(blank);
    block = sheet::sheet_block(sheet::sheet_texts(blank), {});
    ASSERT_TRUE(block);
    EXPECT_FALSE(*block);
}

}  // namespace
}  // namespace pelunox::dedevi
