// The CSV, workbook and PDF readers on files made by real producers
// (fixtures/make_reader_fixtures.sh), cross-checked against Debian's own
// converters where they are installed: xlsx2csv, xls2csv and pdftotext.

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/fixtures_dir.hpp"
#include "dedevi/formats/csv/reader.hpp"
#include "dedevi/formats/csv/records.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/reader.hpp"
#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/table_texts.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

std::string fixture(std::string_view name) { return test::read_text(kFixtures / name); }

// The standard output of a command, or none when it could not run or failed.
std::optional<std::string> command_output(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

bool have(std::string_view program) { return command_output("command -v " + std::string(program)).has_value(); }

// A reference program's CSV, one row per line (blank lines are empty rows).
test::Grid csv_grid(std::string_view text)
{
    test::Grid grid;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto& row = grid.emplace_back();
        csv::RecordReader reader(line, ',');
        csv::Record record;
        if (reader.next(record))
            row.assign(record.fields.begin(), record.fields.end());
        start = end + 1;
    }
    return grid;
}

TEST(DedeviReaderFixtures, CsvInEveryDelimiterAndEncoding)
{
    const test::Grid expected = {{"City", "Season", "Note"},
                                 {"Zürich", "Été", "quoted, with comma"},
                                 {"Köln", "Winter", "plain"},
                                 {"São Paulo", "Verão", "say \"hi\""}};
    for (std::string_view name : {"cities.csv", "cities-comma.csv", "cities-semicolon.csv", "cities-tab.csv",
                                  "cities-bar.csv"}) {
        auto document = csv::parse(fixture(name));
        ASSERT_TRUE(document) << name;
        auto tables = test::tables_of(*document);
        ASSERT_EQ(tables.size(), 1u) << name;
        EXPECT_EQ(test::grid_texts(*tables[0]), expected) << name;
    }
}

const test::Grid kBookData = {
    {"Item", "Count", "Price", "Day", "Stamp", "Clock", "Elapsed", "Ok"},
    {"Apple", "3", "0.3", "2023-03-15", "2023-03-15 18:00:00", "12:00:00", "36:00:00", "TRUE"},
    {"Pear \"green\"", "-42", "1234567", "1999-12-31", "2000-01-01 00:00:30", "06:30:15", "1:30:00", "FALSE"},
    {"", "", "", "", "", "", "", ""},
    {"Merged block", "<covered>", "#Div0", "#NA", "", "", "", ""},
    {"<covered>", "<covered>", "", "", "", "", "", ""},
    {"", "", "", "", "", "", "", ""},
    {"Ünïcödé ΑΒΓ 中文", "", "", "", "", "", "", ""},
};

TEST(DedeviReaderFixtures, WorkbooksFromEachProducer)
{
    for (std::string_view name : {"book.xlsx", "book1904.xlsx", "book-lo.xlsx", "book.xls"}) {
        auto document = sheet::parse(fixture(name));
        ASSERT_TRUE(document) << name << ": " << document.error().display();
        // Data, then Notes; the empty sheet is left out.
        ASSERT_EQ(document->blocks.size(), 4u) << name;
        EXPECT_EQ(inlines_to_plain_text(std::get<Block::Heading>(document->blocks[0].v).inlines), "Data");
        EXPECT_EQ(inlines_to_plain_text(std::get<Block::Heading>(document->blocks[2].v).inlines), "Notes");
        EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[1].v)), kBookData) << name;
        // The used range starts at the first cell present (C3).
        EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[3].v)),
                  (test::Grid{{"offset start", ""}, {"", "2.5"}}))
            << name;
    }
}

// The texts a sheet's table is built from, read straight from the
// worksheet, are the texts of its cell values: same positions, same range.
TEST(DedeviReaderFixtures, SheetTextsAreTheTextsOfTheCells)
{
    for (std::string_view name : {"book.xlsx", "book1904.xlsx", "book-lo.xlsx", "book.xls"}) {
        const std::string bytes = fixture(name);
        auto workbook = sheet::open_workbook(bytes);
        ASSERT_TRUE(workbook) << name;
        for (const std::string& sheet_name : (*workbook)->sheet_names()) {
            auto cells = (*workbook)->cells(sheet_name);
            auto texts = (*workbook)->texts(sheet_name);
            ASSERT_TRUE(cells && texts) << name << " " << sheet_name;
            const sheet::SheetTexts expected = sheet::sheet_texts(*cells);
            ASSERT_EQ(texts->cells.size(), expected.cells.size()) << name << " " << sheet_name;
            for (size_t i = 0; i < expected.cells.size(); ++i) {
                EXPECT_EQ(texts->cells[i].row, expected.cells[i].row);
                EXPECT_EQ(texts->cells[i].col, expected.cells[i].col);
                EXPECT_EQ(texts->at(texts->cells[i]), expected.at(expected.cells[i])) << name << " " << i;
            }
            EXPECT_EQ(std::tie(texts->first_row, texts->first_col, texts->last_row, texts->last_col),
                      std::tie(expected.first_row, expected.first_col, expected.last_row, expected.last_col));
        }
    }
}

// Text and integer cells as the reference program writes them against ours
// at the same positions; dates, floats and error names are written
// differently on purpose and are left out.
void cross_check(const test::Grid& ours, const test::Grid& reference, std::string_view what)
{
    static const std::regex comparable(R"(-?[0-9]+|[^0-9#]*)");
    size_t compared = 0;
    for (size_t r = 0; r < reference.size(); ++r)
        for (size_t c = 0; c < reference[r].size(); ++c) {
            const std::string& theirs = reference[r][c];
            if (theirs.empty() || !std::regex_match(theirs, comparable))
                continue;
            ASSERT_LT(r, ours.size()) << what << " row " << r;
            ASSERT_LT(c, ours[r].size()) << what << " row " << r;
            EXPECT_EQ(ours[r][c], theirs) << what << " at " << r << "," << c;
            ++compared;
        }
    EXPECT_GT(compared, 8u) << what;
}

TEST(DedeviReaderFixtures, CellsAgreeWithXlsx2csv)
{
    if (!have("xlsx2csv"))
        GTEST_SKIP() << "xlsx2csv is not installed";
    for (std::string_view name : {"book.xlsx", "book-lo.xlsx"}) {
        auto reference = command_output("xlsx2csv -n Data '" + (kFixtures / name).string() + "'");
        ASSERT_TRUE(reference) << name;
        auto document = sheet::parse(fixture(name));
        ASSERT_TRUE(document);
        cross_check(test::grid_texts(std::get<Table>(document->blocks[1].v)), csv_grid(*reference), name);
    }
}

TEST(DedeviReaderFixtures, CellsAgreeWithXls2csv)
{
    if (!have("xls2csv"))
        GTEST_SKIP() << "xls2csv (catdoc) is not installed";
    auto reference = command_output("xls2csv -d utf-8 '" + (kFixtures / "book.xls").string() + "'");
    ASSERT_TRUE(reference);
    auto document = sheet::parse(fixture("book.xls"));
    ASSERT_TRUE(document);
    // The Data sheet (up to xls2csv's first form feed) starts at A1, so
    // columns align. xls2csv drops some empty rows, writes booleans as 0 and
    // 1, errors as ERROR and dates as serial numbers: each of its rows is
    // matched with our next row of the same texts, and its integers are
    // compared where our cell is a plain number.
    const test::Grid ours = test::grid_texts(std::get<Table>(document->blocks[1].v));
    const test::Grid theirs = csv_grid(reference->substr(0, reference->find('\f')));
    static const std::regex integer(R"(-?[0-9]+)");
    static const std::regex number(R"(-?[0-9.]+)");
    auto is_text = [](const std::string& f) { return !f.empty() && f != "ERROR" && f.find_first_of("0123456789") == std::string::npos; };
    size_t next = 0, compared = 0;
    for (const auto& row : theirs) {
        auto matches = [&](const std::vector<std::string>& candidate) {
            for (size_t c = 0; c < row.size(); ++c)
                if (is_text(row[c]) && (c >= candidate.size() || candidate[c] != row[c]))
                    return false;
            return true;
        };
        while (next < ours.size() && !matches(ours[next]))
            ++next;
        ASSERT_LT(next, ours.size()) << "no row of ours matches xls2csv's row starting " << (row.empty() ? "" : row[0]);
        for (size_t c = 0; c < row.size(); ++c) {
            if (is_text(row[c])) {
                ++compared;
            } else if (std::regex_match(row[c], integer) && std::regex_match(ours[next][c], number)) {
                EXPECT_EQ(ours[next][c], row[c]) << "row " << next << " column " << c;
                ++compared;
            }
        }
        ++next;
    }
    EXPECT_GT(compared, 8u);
}

}  // namespace
}  // namespace pelunox::dedevi
