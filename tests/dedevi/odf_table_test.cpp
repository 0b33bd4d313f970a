// OpenDocument tables and spreadsheets: repeated rows and columns against
// the per-table budgets and the conversion's cell budget, spans and
// covered cells, header rows, typed values and durations, sheet headings,
// and the repetition bombs measured in a child process.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dedevi/child_run.hpp"
#include "dedevi/conversion.hpp"
#include "dedevi/formats/odf/odf.hpp"
#include "dedevi/formats/odf/table.hpp"
#include "dedevi/log.hpp"
#include "dedevi/odf_bombs.hpp"
#include "dedevi/odf_builders.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/table_texts.hpp"
#include "support/sanitized.hpp"

namespace pelunox::dedevi {
namespace {

using test::Grid;

// Builds one cell. The text is pasted unescaped, so a caller can pass markup such as <text:s/> to
// stand inside the paragraph. Empty text gives a cell with no text:p at all, not one with an empty
// paragraph.
std::string cell(std::string_view text, std::string_view attrs = "")
{
    return fmt::format("<table:table-cell{}>{}</table:table-cell>", attrs.empty() ? "" : " " + std::string(attrs),
                       text.empty() ? "" : fmt::format("<text:p>{}</text:p>", text));
}

// Takes cells that are already markup and joins them under one row element; the attributes carry
// the repeat count where a case needs one.
std::string row(std::string_view cells, std::string_view attrs = "")
{
    return fmt::format("<table:table-row{}>{}</table:table-row>", attrs.empty() ? "" : " " + std::string(attrs), cells);
}

// Makes a whole package from table markup, so a test can put several sheets side by side by
// joining calls to sheet().
std::string sheets(std::string_view tables)
{
    test::OdfParts parts;
    parts.body = fmt::format("<office:spreadsheet>{}</office:spreadsheet>", tables);
    return test::make_odf(parts);
}

// A sheet is a named table; the name is what the reader shows as a heading when the document has
// several sheets with content.
std::string sheet(std::string_view rows, std::string_view name = "S")
{
    return fmt::format("<table:table table:name=\"{}\">{}</table:table>", name, rows);
}

// Entry i of header_rows belongs to entry i of grids. When the parse fails, both stay empty and
// error holds the message, which the tests print when the expected table is absent.
struct Read {
    std::vector<Grid> grids;
    std::vector<size_t> header_rows;
    std::string error;
};

// Parses the package and reduces its tables to cell texts and header counts, so that cases compare
// plain values instead of model nodes.
Read read_tables(const std::string& package)
{
    Read out;
    auto doc = formats::odf::parse(package);
    if (!doc) {
        out.error = doc.error().display();
        return out;
    }
    for (const Table* t : test::tables_of(*doc)) {
        out.grids.push_back(test::grid_texts(*t));
        out.header_rows.push_back(t->header_rows);
    }
    return out;
}

TEST(OdfTables, RepeatsSpansAndCoveredCells)
{
    const std::string empty_row = row(cell("") + cell(""));
    struct Case {
        std::string name, rows;
        Grid expected;
    };
    // An empty row is expected as {} and blank cells at a row's end are left out: the fourth case
    // declares 3 + 1 + 1 + 9 = 14 cells in its first row, yet four entries are expected, ending at
    // "t". The first case declares 1048000 rows of 1024 blank cells, over a billion positions, and
    // must come out as the single row "a".
    const Case cases[] = {
        {"trailing empty rows cost nothing",
         row(cell("a")) + row(cell("", "table:number-columns-repeated=\"1024\""), "table:number-rows-repeated=\"1048000\""),
         {{"a"}}},
        {"empty rows between text rows", row(cell("a")) + row(cell(""), "table:number-rows-repeated=\"5\"") + row(cell("b")),
         {{"a"}, {}, {}, {}, {}, {}, {"b"}}},
        {"empty paragraphs are not an empty row", row(cell("a")) + row(cell("<text:s/>") + cell("")) + row(cell("b")),
         {{"a"}, {}, {"b"}}},
        {"empty cells before text, none after", row(cell("", "table:number-columns-repeated=\"3\"") + cell("t") + cell("") +
                                                    cell("", "table:number-columns-repeated=\"9\"")) +
                                                    row(cell("1") + cell("2") + cell("3") + cell("4") + cell("5")),
         {{"", "", "", "t"}, {"1", "2", "3", "4", "5"}}},
        {"row and column repeats", row(cell("x", "table:number-columns-repeated=\"2\"") + cell("y"),
                                       "table:number-rows-repeated=\"2\""),
         {{"x", "x", "y"}, {"x", "x", "y"}}},
        {"span consumes the covered cell",
         row(cell("wide", "table:number-columns-spanned=\"2\"") + "<table:covered-table-cell/>" + cell("c")) +
             row(cell("1") + cell("2") + cell("3")),
         {{"wide", "<covered>", "c"}, {"1", "2", "3"}}},
        {"orphan covered cell", row("<table:covered-table-cell/>" + cell("b")), {{"", "b"}}},
        {"groups of rows", "<table:table-row-group>" + row(cell("g")) + "</table:table-row-group><table:table-rows>" +
                               row(cell("r")) + "</table:table-rows><table:table-column/>",
         {{"g"}, {"r"}}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the count below to the messages of that case.
        logging::LogCapture log;
        const Read read = read_tables(sheets(sheet(c.rows)));
        // The assertion has to stop the test here, because the next check indexes the first grid.
        ASSERT_EQ(read.grids.size(), 1u) << c.name << read.error;
        EXPECT_EQ(read.grids[0], c.expected) << c.name;
        // A covered cell that follows a spanning one is consumed in silence. Without such an
        // origin it reads as an empty cell and is reported once at debug level, so the message
        // must be absent in the other cases.
        EXPECT_EQ(log.count(logging::Level::Debug, "covered table cell without a spanning origin"),
                  c.name == "orphan covered cell" ? 1u : 0u)
            << c.name;
    }
}

// A text body's runs take their text out of the tree, which a table may read
// again: a repeated row and a repeated cell keep theirs in every copy, in a
// table of the flow as in one nested in a cell, and the runs after a table
// still have theirs.
TEST(OdfTables, RepeatsInATextBodyKeepTheirText)
{
    // Text of this length lies outside the inline buffer of common std::string implementations, so
    // moving it gives its storage away. A second read of a run that was already moved from would
    // then come out without its text.
    const std::string line = "a line of text past a short string's room";
    const std::string repeated =
        row(cell(line, "table:number-columns-repeated=\"2\""), "table:number-rows-repeated=\"2\"");
    const std::string table = "<table:table>" + repeated + "</table:table>";
    // The outer row is repeated around a table that repeats its own row and cell, so the line has
    // to survive 2 x 2 x 2 = 8 readings here, besides the four in the table of the flow.
    const std::string nested =
        "<table:table>" +
        row(fmt::format("<table:table-cell>{}</table:table-cell>", table), "table:number-rows-repeated=\"2\"") +
        "</table:table>";
    auto doc = formats::odf::parse(test::make_odt("<text:p>" + line + " before</text:p>" + table + nested + "<text:p>" +
                                                  line + " after</text:p>"));
    ASSERT_TRUE(doc) << doc.error().display();
    // The blocks are the paragraph before, the plain table, the nesting table and the paragraph
    // after; the indexes 0 and 3 below rest on that order.
    ASSERT_EQ(doc->blocks.size(), 4u);
    EXPECT_EQ(inlines_to_plain_text(std::get<Block::Paragraph>(doc->blocks[0].v).inlines), line + " before");
    EXPECT_EQ(inlines_to_plain_text(std::get<Block::Paragraph>(doc->blocks[3].v).inlines), line + " after");
    const Grid expected{{line, line}, {line, line}};
    const std::vector<const Table*> tables = test::tables_of(*doc);
    // Two, because the tables held inside cells are not listed; they are reached through the
    // cell's blocks below.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(test::grid_texts(*tables[0]), expected);
    ASSERT_EQ(tables[1]->rows.size(), 2u);
    // Both copies of the outer row are opened, since a text lost to the first reading would be
    // missing from the second.
    for (const auto& outer_row : tables[1]->rows) {
        ASSERT_EQ(outer_row.size(), 1u);
        const auto& blocks = std::get<Cell>(outer_row[0]).blocks;
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(test::grid_texts(std::get<Table>(blocks[0].v)), expected);
    }
}

// Runs the parse and the rendering within the lifetime of one budget. A failure of either step
// comes back as text starting with "error: ", so a search for expected Markdown fails and the
// message can be printed.
std::string markdown_of(const std::string& package)
{
    conversion::Budget budget;
    auto doc = formats::odf::parse(package);
    if (!doc)
        return "error: " + doc.error().display();
    auto md = markdown::document_to_markdown_checked(*doc);
    return md ? *md : "error: " + md.error().display();
}

// The opening of the note that stands in for dropped content. The asterisk opens emphasis, which
// the ".*" at the end of the expected notes closes.
const std::string kLeftOut = "*Left out to stay within the conversion's size limits: ";

// A table over the budgets fails before it is built. In a text document
// that ends the conversion; a sheet keeps the rows before the one that did
// not fit, says which rows it left out, and the sheets after it still come.
TEST(OdfTables, BudgetsFailBeforeBuildingAndSheetsKeepWhatFits)
{
    // 1500 cells, each repeated twice, make 3000 columns; the first case repeats that row 3000
    // times, which asks for 9000000 positions with text.
    std::string fifteen_hundred_pairs;
    for (int i = 0; i < 1500; ++i)
        fifteen_hundred_pairs += cell("v", "table:number-columns-repeated=\"2\"");
    // limit names the budget reported when the rows stand in a text document; note is the end of
    // the message when the same rows stand in a sheet.
    struct Case {
        std::string name, rows, limit, note;
    };
    // Row numbers in the notes count repeats, with "first" as row 1 and "later" as the last row.
    // In the first case the big row covers 2 to 3001 and "later" is 3002. In the second the blank
    // rows cover 2 to 4000002, and the gap starts at 4000003, the row with text. The third asks
    // for 65536 x 1026 = 67239936 bytes in just 1026 cells, so the text budget is what stops it.
    const Case cases[] = {
        {"content budget", row(fifteen_hundred_pairs, "table:number-rows-repeated=\"3000\""), "max_expansion",
         "rows 2 to 3002 of this sheet.*"},
        {"empty rows before content", row(cell(""), "table:number-rows-repeated=\"4000001\"") + row(cell("x")),
         "max_expansion", "rows 4000003 to 4000004 of this sheet.*"},
        {"duplicated text", row(cell(std::string(1 << 16, 'a'), "table:number-columns-repeated=\"1026\"")),
         "max_expansion_text_bytes", "rows 2 to 3 of this sheet.*"},
        {"a huge repeat is charged, not built",
         row(cell("", "table:number-columns-repeated=\"1024\" table:number-columns-spanned=\"2\""),
             "table:number-rows-repeated=\"1048576\""),
         "max_expansion", "rows 2 to 1048578 of this sheet.*"},
    };
    // The same rows are read twice: in a text document, where they must end the parse with the
    // named limit, and in a sheet, where the conversion must go on.
    for (const auto& c : cases) {
        test::OdfParts text;
        text.body = "<office:text><table:table>" + row(cell("first")) + c.rows + "</table:table></office:text>";
        auto doc = formats::odf::parse(test::make_odf(text));
        ASSERT_FALSE(doc) << c.name;
        EXPECT_EQ(doc.error().kind(), ConvertError::Kind::ResourceLimit) << c.name;
        EXPECT_EQ(doc.error().limit(), c.limit) << c.name;

        const std::string md = markdown_of(sheets(sheet(row(cell("first")) + c.rows + row(cell("later")), "Big") +
                                                  sheet(row(cell("after")), "Next")));
        // The search resumes after each hit, so the five pieces have to appear in this order: the
        // note stands after the kept row and before the next sheet.
        size_t at = 0;
        for (const std::string& want : {std::string("## Big"), std::string("| first |"), kLeftOut + c.note,
                                        std::string("## Next"), std::string("| after |")}) {
            const size_t found = md.find(want, at);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << want << "\n" << md.substr(0, 600);
            at = found + want.size();
        }
        // The small row after the oversized one would fit by itself, but reading of the sheet
        // stops at the first row that does not fit, as the upper ends of the ranges in the notes
        // also show.
        EXPECT_EQ(md.find("later"), std::string::npos) << c.name;
    }

    // A sheet of which not even the first row fits is named as left out.
    const std::string md = markdown_of(sheets(sheet(row(cell("x"), "table:number-rows-repeated=\"4000000\""), "All") +
                                              sheet(row(cell("y")), "Rest")));
    // The sheet after the one that was dropped must still be read.
    EXPECT_NE(md.find("| y |"), std::string::npos) << md.substr(0, 600);
    EXPECT_NE(md.find(kLeftOut + "the sheet \"All\".*"), std::string::npos) << md.substr(0, 600);
    // A sheet with no row kept gets no heading; its name appears in the note alone.
    EXPECT_EQ(md.find("## All"), std::string::npos) << md.substr(0, 600);
}

// Checks how many rows count as the header, and when sheet names become headings.
TEST(OdfTables, HeaderRowsAndSheetHeadings)
{
    const std::string header = "<table:table-header-rows>" + row(cell("h1")) + row(cell("h2")) + "</table:table-header-rows>";
    Read read = read_tables(sheets(sheet(header + row(cell("1")) + row(cell("2")), "Data") +
                                   sheet("<table:table-row-group><table:table-header-rows>" + row(cell("Name")) +
                                             "</table:table-header-rows></table:table-row-group>" + row(cell("Ada")),
                                         "Notes") +
                                   sheet(row(cell("")), "Empty")));
    // Three sheets go in and two tables come out: the one with a single blank cell gives none.
    ASSERT_EQ(read.header_rows.size(), 2u);
    // Both rows inside table-header-rows count, so the header may be more than one row deep.
    EXPECT_EQ(read.header_rows[0], 2u);
    EXPECT_EQ(read.header_rows[1], 1u);  // not declared: the content rule takes "Name" over "Ada"

    // A single sheet is written without a heading. The named-expressions element beside it must
    // not be taken for a second sheet.
    test::OdfParts one;
    one.body = "<office:spreadsheet>" + sheet(row(cell("only")), "Lone") + "<table:named-expressions/></office:spreadsheet>";
    auto to_md = [](const std::string& package) {
        auto doc = formats::odf::parse(package);
        return doc ? markdown::document_to_markdown(*doc) : doc.error().display();
    };
    EXPECT_EQ(to_md(test::make_odf(one)), "|  |\n| --- |\n| only |\n");
    // The sheet without rows adds neither a heading nor a table, while the two with content both
    // get their names as headings.
    EXPECT_EQ(to_md(sheets(sheet(row(cell("a")), "Data") + sheet(row(cell("b")), "Notes") + sheet("", "Empty"))),
              "## Data\n\n|  |\n| --- |\n| a |\n\n## Notes\n\n|  |\n| --- |\n| b |\n");
}

// Checks what a cell shows when its value sits in attributes instead of in a paragraph.
TEST(OdfTables, TypedValues)
{
    struct Case {
        std::string attrs, text, expected;
    };
    // Text in the cell wins over the typed value, so "1.234,50" stays as written. Otherwise the
    // value is formatted: 1e21 is spelled out without an exponent, and 0.07 must show as 7%
    // although multiplying it by 100 in binary floating point gives slightly more than 7. Numbers
    // that do not parse whole, such as " 1", "1e" and ".", leave the cell empty, as does an
    // unknown type. For booleans, "true" gives TRUE and "1" gives FALSE.
    const Case cases[] = {
        {"office:value-type=\"float\" office:value=\"1234.5\"", "1.234,50", "1.234,50"},
        {"office:value-type=\"float\" office:value=\"1234.5\"", "", "1234.5"},
        {"office:value-type=\"float\" office:value=\"3.0\"", "", "3"},
        {"office:value-type=\"float\" office:value=\"1e21\"", "", "1000000000000000000000"},
        {"office:value-type=\"float\" office:value=\"-0\"", "", "-0"},
        {"office:value-type=\"float\" office:value=\"-INF\"", "", "-inf"},
        {"office:value-type=\"float\" office:value=\"nan\"", "", "NaN"},
        {"office:value-type=\"float\" office:value=\".5\"", "", "0.5"},
        {"office:value-type=\"float\" office:value=\" 1\"", "", ""},
        {"office:value-type=\"float\" office:value=\"1e\"", "", ""},
        {"office:value-type=\"float\" office:value=\".\"", "", ""},
        {"office:value-type=\"float\"", "", ""},
        {"office:value-type=\"percentage\" office:value=\"0.125\"", "", "12.5%"},
        {"office:value-type=\"percentage\" office:value=\"0.07\"", "", "7%"},
        {"office:value-type=\"currency\" office:value=\"3\" office:currency=\"EUR\"", "", "3 EUR"},
        {"office:value-type=\"currency\" office:value=\"3\" office:currency=\"\"", "", "3"},
        {"office:value-type=\"date\" office:date-value=\"2024-02-29T10:00:00\"", "", "2024-02-29T10:00:00"},
        {"office:value-type=\"time\" office:time-value=\"PT12H30M00S\"", "", "12:30:00"},
        {"office:value-type=\"boolean\" office:boolean-value=\"true\"", "", "TRUE"},
        {"office:value-type=\"boolean\" office:boolean-value=\"1\"", "", "FALSE"},
        {"office:value-type=\"string\" office:string-value=\"kept\"", "", "kept"},
        {"office:value-type=\"void\" office:value=\"1\"", "", ""},
    };
    for (const auto& c : cases) {
        // The leading "first" keeps the row from being blank, so a table comes out even when the
        // typed cell shows nothing.
        const Read read = read_tables(sheets(sheet(row(cell("first") + cell(c.text, c.attrs)))));
        ASSERT_EQ(read.grids.size(), 1u) << c.attrs << read.error;
        // A typed cell without text is the last of its row and is dropped, so the expected row
        // then holds "first" alone.
        const Grid expected = c.expected.empty() ? Grid{{"first"}} : Grid{{"first", c.expected}};
        EXPECT_EQ(read.grids[0], expected) << c.attrs;
    }
}

// Checks the conversion of ISO 8601 durations to hours, minutes and seconds.
TEST(OdfTables, DurationText)
{
    // Days and weeks are folded into hours: P1DT2H is 24 + 2 = 26 and P1W is 7 x 24 = 168. Nonzero
    // months or years have no fixed length in hours and come back as written, as does an hour
    // count too large to convert. Malformed input such as "PT1h" or "P2H3S" gives zero. A minus
    // sign counts before the P or before the first number, but not later: PT1M-5S is 60 + 5
    // seconds.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"PT1H30M", "1:30:00"},   {"P1DT2H", "26:00:00"},     {"PT0.5S", "0:00:00.500"}, {"-PT5M", "-0:05:00"},
        {"P1M", "P1M"},           {"P1Y", "P1Y"},             {"P0Y0M1D", "24:00:00"},   {"P1W", "168:00:00"},
        {"PT5.25S", "0:00:05.250"}, {"", "0:00:00"},          {"PT1h", "0:00:00"},       {"P2H3S", "0:00:00"},
        {"PT1.2.3H", "0:00:00"},  {"PT-5M", "-0:05:00"}, {"PT1M-5S", "0:01:05"},       {"PT99999999999999999H", "PT99999999999999999H"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(formats::odf::table::duration_text(in), out) << in;
}

// Covers the byte count of a block tree and tables held in repeated cells.
TEST(OdfTables, NestedTablesAndTextCount)
{
    using formats::odf::table::block_bytes;
    std::vector<Block> blocks;
    blocks.push_back(Block{Block::Paragraph{{Inline::plain("abc"), Inline{Inline::LineBreak{}},
                                             Inline{Inline::Link{LinkTarget::url("u"), {Inline::plain("de")}}},
                                             Inline{Inline::Image{"alt", std::nullopt}}}}});
    List list;
    list.items.push_back(ListItem{{Block{Block::Code{"code", std::nullopt}}}, std::nullopt, std::nullopt});
    blocks.push_back(Block{std::move(list)});
    blocks.push_back(Block{Block::Rule{}});
    // The terms follow the tree: "abc" 3, the line break 1, the link's address "u" 1 and its text
    // "de" 2, the image's alt text 3, and the code inside the list item 4. The rule adds nothing,
    // so the sum is 14.
    EXPECT_EQ(block_bytes(blocks), 3u + 1 + 1 + 2 + 3 + 4);

    // A cell holding a table keeps it, repeated with the cell.
    const std::string inner = "<table:table>" + row(cell("in")) + "</table:table>";
    auto doc = formats::odf::parse(sheets(sheet(row("<table:table-cell table:number-columns-repeated=\"2\">" + inner +
                                                    "</table:table-cell>"))));
    ASSERT_TRUE(doc) << doc.error().display();
    const auto tables = test::tables_of(*doc);
    // The outer table alone is listed; its two nested copies are checked through the slots of the
    // row.
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0]->rows.at(0).size(), 2u);
    for (const auto& slot : tables[0]->rows[0]) {
        const auto& nested = std::get<Cell>(slot).blocks;
        ASSERT_EQ(nested.size(), 1u);
        EXPECT_EQ(test::grid_texts(std::get<Table>(nested[0].v)), (Grid{{"in"}}));
    }
}

// The bombs each run in a child: they must end with a resource limit, or
// with what fits and the note of what was left out, within 5 s of
// processor time (the machine may be shared) and 1 GiB.
TEST(OdfBombs, RepetitionBombsFailFast)
{
    struct Case {
        std::string name, package;
    };
    // The first asks for 1000000 x 4000000 outer cells, each holding a table of 3000001 rows. The
    // second has 1000 tables of 3999999 rows, about four billion together though none is large
    // enough to be refused by itself. The third repeats a text cell 1048576 x 1024 times, over a
    // billion.
    const Case cases[] = {
        {"empty nested table repeated across columns", test::odf_nested_table_bomb()},
        {"many budget-sized sibling tables", test::odf_sibling_tables_bomb()},
        {"text cell repeated over the sheet", test::odf_repeat_bomb()},
    };
    for (const auto& c : cases) {
        // The returned number becomes the child's exit code: 0 for a resource limit or a result
        // with the note, 1 for another parse error, 2 when rendering fails or the note is absent.
        // A process per case keeps the time and peak memory of one bomb out of the figures of the
        // next.
        const auto run = test::run_in_child([&] {
            conversion::Budget budget;
            auto doc = formats::odf::parse(c.package);
            if (!doc)
                return doc.error().kind() == ConvertError::Kind::ResourceLimit ? 0 : 1;
            // A sheet shows what fits, with the note of what it left out.
            auto md = markdown::document_to_markdown_checked(*doc);
            // A resource limit raised while rendering also gives 2: the refusal is accepted from
            // the parse alone.
            return md && md->find(kLeftOut) != std::string::npos ? 0 : 2;
        });
        // The exit is checked together with the code, so a child that did not end normally does
        // not pass on its code.
        EXPECT_TRUE(run.exited && run.code == 0) << c.name;
        // A sanitized build runs some times slower: there the bound is loose
        // enough still to tell a bomb that got through.
        EXPECT_LT(run.cpu_seconds, ::pelunox::test::kSanitizedHeap ? 15.0 : 5.0) << c.name;
        // The peak is in KiB, so 1024 x 1024 is the 1 GiB bound; unlike the time bound, it is the
        // same for sanitized builds.
        EXPECT_LT(run.peak_rss_kb, 1024 * 1024) << c.name;
        RecordProperty(c.name, fmt::format("{:.2f} s ({:.2f} s processor), {} MiB", run.seconds, run.cpu_seconds,
                                           run.peak_rss_kb / 1024));
    }
}

}  // namespace
}  // namespace pelunox::dedevi
