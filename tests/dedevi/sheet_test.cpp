// The spreadsheet reader: number and date texts, and whole workbooks built
// in memory (sheets, shared strings, styles, merges, failures, limits).

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <limits>

#include <gtest/gtest.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/sheet/cell_text.hpp"
#include "dedevi/formats/sheet/number_format.hpp"
#include "dedevi/formats/sheet/reader.hpp"
#include "dedevi/formats/sheet/workbook.hpp"
#include "dedevi/legacy_builders.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/table_texts.hpp"

namespace pelunox::dedevi {
namespace {

using sheet::CellValue;

// Both sides of 15 significant digits are pinned down here. 0.1 + 0.2 is stored as
// 0.30000000000000004 and comes out as "0.3"; 9007199254740993 cannot be stored exactly, becomes
// ...992, and its sixteenth digit rounds away to give ...990. Exponents are written out as zeros,
// and a negative zero keeps its sign. The largest double keeps 17 digits, because rounding it to
// 15 would give 1.79769313486232e308, which is past the range of a double.
TEST(DedeviSheet, FormatFloat)
{
    struct Case {
        double value;
        std::string text;
    } cases[] = {
        {2.5, "2.5"},
        {1234567.0, "1234567"},
        {0.1 + 0.2, "0.3"},
        {3.0, "3"},
        {-42.0, "-42"},
        {999999999999999.0, "999999999999999"},  // the largest whole number written directly
        {1e15, "1000000000000000"},
        {9007199254740993.0, "9007199254740990"},  // past 15 digits: rounded
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {-1.5, "-1.5"},
        {123456789012345678.0, "123456789012346000"},  // 15 significant digits
        {0.07, "0.07"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},  // rounding overflows
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheet::format_float(c.value), c.text) << c.value;
}

// Number texts taken as they stand must be what format_float writes for
// the number they read as; the rest go through format_float.
TEST(DedeviSheet, NumberTextsTakenAsWritten)
{
    // Reads the text as a number and writes it again. A text that comes back unchanged is one that
    // can be copied to the output without being parsed.
    auto through_format = [](const std::string& text) { return sheet::format_float(std::strtod(text.c_str(), nullptr)); };
    // These are checked in one direction: if a text is taken as written, it must equal what
    // format_float gives. Refusing one is allowed, since it then takes the slower way with the
    // same result. "4503599627370497" shows why the digit count matters: with 16 digits it would
    // be written as 4503599627370500, so accepting it would fail here.
    for (const char* text : {"0", "-0", "7", "-42", "361.88", "0.07", "0.0000001", "999999999999999", "123456789.012345",
                             "-0.000000000123456789012345", "4503599627370497",
                             "0.0000000000000000000001"})
        if (sheet::is_own_float_text(text)) {
            EXPECT_EQ(through_format(text), text) << text;
        }
    // These must be refused. Some are numbers spelled differently from format_float's output:
    // "2.50" would come out as "2.5", "007" as "7", "1E-3" as "0.001". Some have more than 15
    // digits and would be rounded. Others are not plain decimals, or have text before or after the
    // number that strtod would skip or leave unread.
    for (const char* text : {"", "-", ".5", "5.", "2.50", "007", "+1", "1e5", "1E-3", "1234567890123456", "0.1234567890123456",
                             "12345678901234567890", "0x10", " 1", "1 ", "1,5", "inf", "NaN", "--1", "1.2.3"})
        EXPECT_FALSE(sheet::is_own_float_text(text)) << text;
    // Decimals of up to 15 digits with the point anywhere, and past it.
    std::mt19937_64 random(35);
    // Counts the accepted texts, because the comparison in the loop is skipped for refused ones.
    // The generator has a fixed seed, so the same texts, and the same count, come up on each run.
    size_t taken = 0;
    for (int i = 0; i < 20000; ++i) {
        // Gives 1 to 16 digits, so some texts lie one digit past the limit of 15.
        std::string digits(1 + random() % 16, '0');
        for (char& d : digits)
            d = char('0' + random() % 10);
        // A first digit of 1 to 9 avoids whole parts such as "07" and makes the length of `digits`
        // the number of digits from the first significant one on.
        digits.front() = char('1' + random() % 9);
        // In about a third of the rounds up to 7 zeros go between the point and the digits; they
        // move the value down without adding significant digits.
        const size_t zeros = random() % 3 == 0 ? random() % 8 : 0;
        // The point may fall before, inside or after the digits. With digits "123", point 0 gives
        // "0.123", point 1 gives "1.23" and point 3 gives "123". With two zeros the point is
        // ignored and the text is "0.00123".
        const size_t point = random() % (digits.size() + 1);
        std::string text = random() % 2 ? "-" : "";
        if (zeros > 0 || point == 0)
            text += "0." + std::string(zeros, '0') + digits;
        else if (point == digits.size())
            text += digits;
        else
            text += digits.substr(0, point) + "." + digits.substr(point);
        if (sheet::is_own_float_text(text)) {
            ++taken;
            ASSERT_EQ(through_format(text), text);
        }
    }
    // More than a quarter of the 20000 texts must have been accepted. Without this, an
    // is_own_float_text that refused everything would pass the loop.
    EXPECT_GT(taken, 5000u);
}

// Builds a date cell from a serial: whole days count from the start of the date system and the
// fraction is the time of day, so 0.75 is 18:00. `duration` asks for elapsed hours instead of a
// date, and `date1904` picks the other starting day.
CellValue date_value(double serial, bool duration = false, bool date1904 = false)
{
    CellValue v;
    v.kind = CellValue::Kind::DateTime;
    v.number = serial;
    v.duration = duration;
    v.date1904 = date1904;
    return v;
}

// Covers the three ways a serial is written: date with an optional time, time alone when the
// serial is less than a day from zero, and elapsed hours for a duration. A serial outside the
// years 1 to 9999 falls back to its plain number.
TEST(DedeviSheet, DateSerials)
{
    // The two date systems lie 1462 days apart, so 45000 in one and 45000 - 1462 in the other are
    // the same day. Serial 60 has no real day, hence 59 and 60 share 28 February and 61 is 1
    // March. A time alone is rounded to the second: 0.99999999 of a day is 86399.999 seconds,
    // becomes 86400 and wraps to 00:00:00. The saturated duration is the largest unsigned 64-bit
    // number of seconds, 18446744073709551615, split into hours, minutes and seconds.
    struct Case {
        CellValue value;
        std::string text;
    } cases[] = {
        {date_value(45000), "2023-03-15"},
        {date_value(45000.75), "2023-03-15 18:00:00"},
        {date_value(45000 + 59.9 / 86400), "2023-03-15 00:00:59"},  // fractions of a second are cut
        {date_value(1), "1900-01-01"},
        {date_value(59), "1900-02-28"},
        {date_value(60), "1900-02-28"},  // the 29 February 1900 of the 1900 system
        {date_value(61), "1900-03-01"},
        {date_value(-1.5), "1899-12-29 12:00:00"},
        {date_value(0, false, true), "00:00:00"},
        {date_value(1, false, true), "1904-01-02"},
        {date_value(45000 - 1462, false, true), "2023-03-15"},
        {date_value(0.5), "12:00:00"},
        {date_value(-0.25), "06:00:00"},  // a time of day ignores the sign
        {date_value(0.99999999), "00:00:00"},  // rounds to a whole day, taken modulo a day
        {date_value(3e6), "3000000"},     // past the year 9999
        {date_value(-7e5), "-700000"},    // before the year 1
        {date_value(1.5, true), "36:00:00"},
        {date_value(-0.25, true), "-6:00:00"},
        {date_value(1.0 / 86400 / 2, true), "0:00:01"},  // halves away from zero
        {date_value(1e300, true), "5124095576030431:00:15"},  // saturates at the largest count
        {date_value(std::numeric_limits<double>::quiet_NaN(), true), "0:00:00"},
        {date_value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
    };
    // The message adds the serial and whether it was a duration, since several cases share a
    // serial and differ in that flag alone.
    for (const auto& c : cases)
        EXPECT_EQ(sheet::cell_text(c.value), c.text) << c.value.number << (c.value.duration ? " duration" : "");
}

TEST(DedeviSheet, OtherCellTexts)
{
    // Sets the kind and leaves the other fields at their defaults, which the tests below rely on:
    // a Boolean made this way must read as FALSE.
    auto make = [](CellValue::Kind kind) {
        CellValue v;
        v.kind = kind;
        return v;
    };
    CellValue integer = make(CellValue::Kind::Integer);
    integer.integer = -42;
    CellValue yes = make(CellValue::Kind::Boolean);
    yes.boolean = true;
    CellValue text = make(CellValue::Kind::String);
    // A line break and a no-break space each become one space, and the soft hyphen at the end
    // disappears. The literal is split before "c" because a hex escape takes in as many hex digits
    // as follow, and c is one.
    text.text = "a\r\nb\xC2\xA0" "c\xC2\xAD";
    CellValue iso = make(CellValue::Kind::IsoDateTime);
    iso.text = "2024-02-29T10:00:00";
    EXPECT_EQ(sheet::cell_text(integer), "-42");
    EXPECT_EQ(sheet::cell_text(yes), "TRUE");
    EXPECT_EQ(sheet::cell_text(make(CellValue::Kind::Boolean)), "FALSE");
    EXPECT_EQ(sheet::cell_text(text), "a b c");
    // An ISO date is passed through as text, with its T, and is not rewritten in the form used for
    // serials.
    EXPECT_EQ(sheet::cell_text(iso), "2024-02-29T10:00:00");
    EXPECT_EQ(sheet::cell_text(make(CellValue::Kind::Empty)), "");

    // The texts follow the enumerators and not the spelling in a spreadsheet: the error shown
    // there as #DIV/0! is written "#Div0".
    const std::pair<sheet::CellError, std::string_view> errors[] = {
        {sheet::CellError::Div0, "#Div0"}, {sheet::CellError::NA, "#NA"},       {sheet::CellError::Name, "#Name"},
        {sheet::CellError::Null, "#Null"}, {sheet::CellError::Num, "#Num"},     {sheet::CellError::Ref, "#Ref"},
        {sheet::CellError::Value, "#Value"}, {sheet::CellError::GettingData, "#GettingData"},
    };
    for (const auto& [error, name] : errors) {
        CellValue v = make(CellValue::Kind::Error);
        v.error = error;
        EXPECT_EQ(sheet::cell_text(v), name);
    }
}

// A number format decides whether a plain number is shown as a date, so a stray letter must not
// count. The d in "[Red]" stands in brackets and the ones in "\"days\"" and "\"d\"" in quotes, so
// those codes stay numbers. Brackets around hours or minutes, as in "[h]", mark elapsed time,
// while the bracketed locale in "[$-409]" leaves the code an ordinary date.
TEST(DedeviSheet, NumberFormatsThatMarkDates)
{
    using sheet::DateKind;
    struct Case {
        std::string_view code;
        DateKind kind;
    } cases[] = {
        {"yyyy-mm-dd", DateKind::DateTime},   {"d/m/yy h:mm", DateKind::DateTime},
        {"hh:mm:ss.000", DateKind::DateTime}, {"[h]:mm:ss", DateKind::Duration},
        {"[mm]:ss", DateKind::Duration},      {"[$-409]mmmm d, yyyy", DateKind::DateTime},
        {"[Red]0.00", DateKind::None},        {"#,##0.00", DateKind::None},
        {"0%", DateKind::None},               {"General", DateKind::None},
        {"0.00 \"days\"", DateKind::None},    {"\"month\" 0", DateKind::None},
        {"0;[Red]-0;\"d\"", DateKind::None},  {"@", DateKind::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheet::format_code_kind(c.code), c.kind) << c.code;
    // Built-in formats are known by number alone and need no format code in the file.
    // CellKindsFromTheParts depends on this: its style 3 uses format 14, for which its styles
    // define no code.
    EXPECT_EQ(sheet::builtin_format_kind(14), DateKind::DateTime);
    EXPECT_EQ(sheet::builtin_format_kind(46), DateKind::Duration);
    EXPECT_EQ(sheet::builtin_format_kind(4), DateKind::None);
}

// A workbook package with these sheets (name, worksheet XML) and parts.
struct BookParts {
    // The position in this list gives the part's name: the first sheet is
    // xl/worksheets/sheet1.xml. An empty XML string still lists the sheet in the workbook but
    // leaves its part out, which is how the tests make a sheet that cannot be read.
    std::vector<std::pair<std::string, std::string>> sheets;
    // What goes inside the sst element. When empty, neither the part nor its relationship is
    // written; `styles` works the same way.
    std::string shared_strings;
    std::string styles;
    bool date1904 = false;
};

// Puts the package together in memory. The workbook lists the sheets, the relationships map their
// ids to parts, and the root relationship leads to the workbook. Targets are relative to the
// workbook's folder, so "worksheets/sheet1.xml" must be stored as xl/worksheets/sheet1.xml.
std::string make_xlsx(const BookParts& parts)
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel_ns + "\">";
    if (parts.date1904)
        workbook += "<workbookPr date1904=\"1\"/>";
    workbook += "<sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<test::ZipEntry> entries;
    for (size_t i = 0; i < parts.sheets.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1);
        std::string name;
        // The quote is replaced because it would end the name attribute. Other special characters,
        // such as & and <, are copied as they are, so a name that needs them has to arrive already
        // escaped.
        for (char c : parts.sheets[i].first)
            name += c == '"' ? std::string("&quot;") : std::string(1, c);
        workbook += "<sheet name=\"" + name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" +
                std::to_string(i + 1) + ".xml\"/>";
        // The sheet element and the relationship above have been written by now, so leaving out
        // the entry makes a reference to a part that does not exist.
        if (!parts.sheets[i].second.empty())
            entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                               "<worksheet xmlns=\"" + ns + "\">" + parts.sheets[i].second + "</worksheet>"});
    }
    workbook += "</sheets></workbook>";
    if (!parts.shared_strings.empty()) {
        rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        entries.push_back({"xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "\">" + parts.shared_strings + "</sst>", true});
    }
    if (!parts.styles.empty()) {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
        entries.push_back({"xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\">" + parts.styles + "</styleSheet>"});
    }
    rels += "</Relationships>";
    entries.push_back({"_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                       "</Relationships>"});
    entries.push_back({"xl/workbook.xml", workbook});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels});
    return test::make_zip(entries);
}

// `rest` follows the sheetData element, which is where a worksheet keeps its merged regions.
std::string data(std::string rows, std::string rest = "") { return "<sheetData>" + rows + "</sheetData>" + rest; }

TEST(DedeviSheet, CellKindsFromTheParts)
{
    BookParts parts;
    // Cells refer to these strings by position from 0. String 1 is made of two runs that must be
    // joined to "rich text"; the phonetic text in rPh is not part of it.
    parts.shared_strings = "<si><t>first</t></si><si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r>"
                           "<rPh><t>ignored</t></rPh></si><si><t xml:space=\"preserve\">a &amp; b</t></si>";
    // A cell's s attribute is a position in cellXfs, and the entry there names the number format.
    // So s="1" leads to format 164, a date, s="2" to 165, elapsed hours, and s="3" to the built-in
    // 14. That turns 1.5 with s="2" into 36:00:00.
    parts.styles = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
                   "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/></numFmts>"
                   "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/></cellXfs>";
    // The declared dimension A1:Z99 must not widen the table, which comes out 4 columns wide. Row
    // 4 has nothing to show: its string index 99 is past the list, B4 has a style but no value,
    // and "x" is not a number. It therefore does not appear in the grid.
    parts.sheets = {{"Only", data("<dimension ref=\"A1:Z99\"/>"
                                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                  "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
                                  "<row r=\"2\"><c r=\"A2\"><v>2.50</v></c><c r=\"B2\" s=\"1\"><v>45000</v></c>"
                                  "<c r=\"C2\" s=\"2\"><v>1.5</v></c><c r=\"D2\" s=\"3\"><v>45000.75</v></c></row>"
                                  "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\" t=\"e\"><v>#REF!</v></c>"
                                  "<c r=\"C3\" t=\"str\"><f>A1</f><v>formula text</v></c>"
                                  "<c r=\"D3\" t=\"d\"><v>2024-02-29T10:00:00</v></c></row>"
                                  "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>99</v></c><c r=\"B4\" s=\"1\"/><c r=\"C4\"><v>x</v></c></row>")}};
    auto document = sheet::parse(make_xlsx(parts));
    ASSERT_TRUE(document) << document.error().display();
    ASSERT_EQ(document->blocks.size(), 1u);  // one sheet: no heading
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[0].v)),
              (test::Grid{{"first", "rich text", "a & b", "inline"},
                          {"2.5", "2023-03-15", "36:00:00", "2023-03-15 18:00:00"},
                          {"TRUE", "#Ref", "formula text", "2024-02-29T10:00:00"}}));

    // The same serial 45000 now counts from the 1904 start, so B2 moves on by 1462 days, from
    // 2023-03-15 to 2027-03-16.
    parts.date1904 = true;
    document = sheet::parse(make_xlsx(parts));
    ASSERT_TRUE(document);
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[0].v))[1][1], "2027-03-16");
}

// Cells out of order, written twice, without references or with
// references in character references: the sheet's texts and its values
// agree, the last written cell of a position winning.
TEST(DedeviSheet, TextsOfAWorksheetFollowItsCells)
{
    BookParts parts;
    parts.shared_strings = "<si><t>one</t></si><si><t>two | three</t></si>";
    // The cell after C4 has no reference and takes the next column, D4. The reference "&#66;2"
    // decodes to B2, which is then written again, so 2.50 replaces "one". The last row has no
    // number and takes its place from E5. Rows and columns are counted from 0 in the results, so
    // C4 is {3, 2}.
    parts.sheets = {{"S", data("<row r=\"4\"><c r=\"C4\" t=\"s\"><v>1</v></c><c><v>7</v></c></row>"
                               "<row r=\"2\"><c r=\"&#66;2\" t=\"s\"><v>0</v></c><c r=\"B2\"><v>2.50</v></c>"
                               "<c r=\"A2\" t=\"b\"><v>0</v></c></row>"
                               "<row><c r=\"E5\" t=\"inlineStr\"><is><t>x &amp; y</t></is></c></row>")}};
    const std::string bytes = make_xlsx(parts);
    auto workbook = sheet::open_workbook(bytes);
    ASSERT_TRUE(workbook);
    // The same sheet is asked for twice, as values and as finished texts. The rest of the test
    // holds the two answers against each other.
    auto cells = (*workbook)->cells("S");
    auto texts = (*workbook)->texts("S");
    ASSERT_TRUE(cells && texts);
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> got;
    for (const auto& slot : texts->cells)
        got.emplace_back(slot.row, slot.col, std::string(texts->at(slot)));
    // The order is part of the check: by row, then by column, although row 4 comes before row 2 in
    // the XML and B2 before A2.
    EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, uint32_t, std::string>>{
                       {1, 0, "FALSE"}, {1, 1, "2.5"}, {3, 2, "two | three"}, {3, 3, "7"}, {4, 4, "x & y"}}));
    // The values turned into texts must match what the workbook gave directly. The sizes are
    // asserted first, because the loop indexes both lists with one counter.
    const sheet::SheetTexts expected = sheet::sheet_texts(*cells);
    ASSERT_EQ(expected.cells.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(expected.at(expected.cells[i]), std::get<2>(got[i])) << i;
    // The bounds of the range are stored beside the cells and could differ even where the cells
    // agree, so they are compared on their own.
    EXPECT_EQ(std::tie(texts->first_row, texts->first_col, texts->last_row, texts->last_col),
              std::tie(expected.first_row, expected.first_col, expected.last_row, expected.last_col));
}

TEST(DedeviSheet, RangeFromCellsPresentAndMergeClipping)
{
    // The cells are C3, D3 and E4, so the range is C3:E4 and grid column 0 is C. Merged regions
    // are cut down to that range: A1:C3 shrinks to C3 alone and merges nothing. "XFD1048576:D3"
    // has its corners swapped and becomes D3:E4, where "b" stays and "c" is hidden; the last row
    // is then left without content and goes.
    struct Case {
        std::string name;
        std::string merges;
        test::Grid grid;
    } cases[] = {
        {"no merges", "", {{"a", "b", ""}, {"", "", "c"}}},
        {"A region over the range's first cell", "<mergeCell ref=\"C3:D4\"/>",
         {{"a", "<covered>", ""}, {"<covered>", "<covered>", "c"}}},
        {"wholly outside", "<mergeCell ref=\"A1:B2\"/>", {{"a", "b", ""}, {"", "", "c"}}},
        {"clipped to one cell", "<mergeCell ref=\"A1:C3\"/>", {{"a", "b", ""}, {"", "", "c"}}},
        // Clipped to D4:E4, which hides "c"; the row left without content is dropped.
        {"partly outside", "<mergeCell ref=\"D4:Z9\"/>", {{"a", "b", ""}}},
        {"reversed corners, reaching past the range", "<mergeCell ref=\"XFD1048576:D3\"/>",
         {{"a", "b", "<covered>"}}},
    };
    for (const auto& c : cases) {
        BookParts parts;
        parts.sheets = {{"S", data("<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>a</t></is></c>"
                                   "<c r=\"D3\" t=\"inlineStr\"><is><t>b</t></is></c></row>"
                                   "<row r=\"4\"><c r=\"E4\" t=\"inlineStr\"><is><t>c</t></is></c></row>",
                                   c.merges.empty() ? "" : "<mergeCells>" + c.merges + "</mergeCells>")}};
        // A lone "<covered>" in the expected grids stands for a position hidden under a region,
        // unlike "", which is a position with nothing in it.
        auto document = sheet::parse(make_xlsx(parts));
        ASSERT_TRUE(document) << c.name << ": " << document.error().display();
        const Table& table = std::get<Table>(document->blocks[0].v);
        EXPECT_EQ(test::grid_texts(table), c.grid) << c.name;
    }
}

TEST(DedeviSheet, SpansOfAMergedRegion)
{
    BookParts parts;
    parts.sheets = {{"S", data("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>top</t></is></c></row>"
                               "<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>",
                               "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>")}};
    auto document = sheet::parse(make_xlsx(parts));
    ASSERT_TRUE(document);
    const Table& table = std::get<Table>(document->blocks[0].v);
    // std::get throws if this position does not hold a Cell, so the line also checks that the
    // region's first corner keeps its content and is not marked as covered.
    const Cell& top = std::get<Cell>(table.rows[0][0]);
    EXPECT_EQ(top.colspan, 2u);
    EXPECT_EQ(top.rowspan, 2u);
    // The second row has no text but stays, because a row with content follows it. In the test
    // above, the emptied row was the last and was dropped.
    EXPECT_EQ(test::grid_texts(table), (test::Grid{{"top", "<covered>", ""}, {"<covered>", "<covered>", ""}, {"", "", "1"}}));
}

TEST(DedeviSheet, OverlappingMergesCannotMultiplyTheWork)
{
    // Regions together may cover no more positions than the range has;
    // here the same region repeated would cover them many times over.
    std::string merges;
    // The range is A1:B2, with 4 positions, and each region is cut down to exactly that. The first
    // one uses up the whole allowance; a thousand of them would mark 4000.
    for (int i = 0; i < 1000; ++i)
        merges += "<mergeCell ref=\"A1:XFD1048576\"/>";
    BookParts parts;
    parts.sheets = {{"S", data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>",
                               "<mergeCells>" + merges + "</mergeCells>")}};
    // Has to exist before the parse, since it collects what is logged while it is alive.
    logging::LogCapture logs;
    auto document = sheet::parse(make_xlsx(parts));
    ASSERT_TRUE(document) << document.error().display();
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[0].v)), (test::Grid{{"1", "<covered>"}}));  // "2" is hidden under the merge
    // One warning for the sheet, not one for each region passed over.
    EXPECT_EQ(logs.count(logging::Level::Warn, "ignoring overlapping merged regions of \"S\""), 1u);
}

TEST(DedeviSheet, SheetsHeadingsAndFailures)
{
    const std::string one = data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    const std::string two = data("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>");
    // Reduces a document to its headings' texts and a "<table>" mark for other blocks, so one list
    // can be compared. The checks in it use EXPECT because ASSERT returns without a value, which a
    // function returning a vector does not allow.
    auto headings_of = [](const Document& d) {
        std::vector<std::string> out;
        for (const auto& b : d.blocks)
            if (auto* h = std::get_if<Block::Heading>(&b.v)) {
                EXPECT_EQ(h->level, 2);
                out.push_back(inlines_to_plain_text(h->inlines));
            } else {
                out.push_back("<table>");
            }
        return out;
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> sheets;
        std::vector<std::string> blocks;  // or the error's detail
        // Empty when the parse must succeed. The byte in the cut-short message counts the whole
        // part, including what make_xlsx puts around it: 77 bytes of opening tag, 61 of rows and
        // 12 of closing tag make 150. Changing that wrapper changes the number.
        std::string error;
        size_t warnings = 0;
    } cases[] = {
        {"one sheet", {{"S", one}}, {"<table>"}},
        {"two sheets", {{"A", one}, {"B", two}}, {"A", "<table>", "B", "<table>"}},
        {"an empty sheet is left out", {{"A", one}, {"E", data("")}, {"B", two}}, {"A", "<table>", "B", "<table>"}},
        {"the only sheet empty", {{"E", data("<row r=\"5\"/>")}}, {}},
        {"one unreadable", {{"Gone \"x\"", ""}, {"B", two}}, {"B", "<table>"}, "", 1},
        {"all unreadable",
         {{"A", ""}, {"B", ""}},
         {},
         "no sheet in the workbook could be read (sheet \"A\": the worksheet part xl/worksheets/sheet1.xml is missing "
         "or unreadable)",
         2},
        {"bad reference",
         {{"A", data("<row><c r=\"XFE1\"><v>1</v></c></row>")}},
         {},
         "no sheet in the workbook could be read (sheet \"A\": cell reference out of range: XFE1)",
         1},
        {"rows cut short",
         {{"A", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\">"}},
         {},
         "no sheet in the workbook could be read (sheet \"A\": the sheet is cut short: its XML ends at byte 150 inside "
         "its "
         "rows, after row 2)",
         1},
        {"one of two cut short", {{"A", "<sheetData><row r=\"1\">"}, {"B", two}}, {"B", "<table>"}, "", 1},
        {"no sheets", {}, {}},
    };
    // Whether headings appear depends on how many sheets the workbook lists, not on how many were
    // read: with one of two unreadable, "B" still gets its heading, while a workbook of one sheet
    // has none. An unreadable sheet costs a warning, and the parse fails when no sheet could be
    // read. A sheet that is merely empty is no failure, so a workbook with nothing else gives a
    // document without blocks.
    for (const auto& c : cases) {
        BookParts parts;
        parts.sheets = c.sheets;
        logging::LogCapture logs;
        auto document = sheet::parse(make_xlsx(parts));
        // Checked before the two outcomes part, so the warnings are counted for failing workbooks
        // as well.
        EXPECT_EQ(logs.count(logging::Level::Warn, "skipping unreadable sheet "), c.warnings) << c.name;
        if (!c.error.empty()) {
            ASSERT_FALSE(document) << c.name;
            EXPECT_EQ(document.error().kind(), ConvertError::Kind::Malformed);
            EXPECT_EQ(document.error().detail(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(document) << c.name << ": " << document.error().display();
        EXPECT_EQ(headings_of(*document), c.blocks) << c.name;
    }

    // A name in the warnings: quotes and backslashes escaped, and control
    // characters, the two-byte C1 ones (a terminal's CSI) too.
    const std::pair<std::string, std::string> names[] = {
        {"Gone \"x\"\\", "\"Gone \\\"x\\\"\\\\\""},
        {"CSI \xC2\x9B"
         "2J \xC2\x85",
         "\"CSI \\u{9b}2J \\u{85}\""},
    };
    for (const auto& [name, quoted] : names) {
        BookParts parts;
        // The readable second sheet keeps the parse from failing, so the names can be examined in
        // the warnings alone.
        parts.sheets = {{name, ""}, {"B", two}};
        logging::LogCapture logs;
        ASSERT_TRUE(sheet::parse(make_xlsx(parts)));
        std::vector<std::string> lines;
        // Records from other parts of the program are left out, so that the exact comparison below
        // depends on the sheet reader's own lines.
        for (const auto& record : logs.records())
            if (record.target == "dedevi::formats::sheet")
                lines.push_back(record.text);
        // A missing part is reported twice, first for its merged regions and then for the sheet
        // itself, and the comparison fixes that order.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "skipping unreadable merged-region list for " + quoted +
                                 ": the worksheet part xl/worksheets/sheet1.xml is missing or unreadable",
                             "skipping unreadable sheet " + quoted +
                                 ": the worksheet part xl/worksheets/sheet1.xml is missing or unreadable"}));
    }
}

// Sheets that all name one worksheet part: the part is read once and
// every sheet shows its table, each paid for on its own.
TEST(DedeviSheet, SheetsSharingOnePart)
{
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string kRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string workbook = "<workbook xmlns:r=\"" + rel_ns + "\"><sheets>";
    for (int i = 0; i < 3; ++i)
        workbook += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    workbook += "</sheets></workbook>";
    // Written out by hand because make_xlsx gives each sheet a part and an id of its own, while
    // here three sheets share rId1.
    const std::string bytes = test::make_zip(
        {{"_rels/.rels", kRels + "<Relationship Id=\"rId1\" Type=\"" + rel_ns +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml", workbook},
         {"xl/_rels/workbook.xml.rels", kRels + "<Relationship Id=\"rId1\" Type=\"" + rel_ns +
                                            "/worksheet\" Target=\"worksheets/one.xml\"/></Relationships>"},
         {"xl/worksheets/one.xml", data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>x</t></is></c></row>")}});
    // The budget is not handed to the parse, yet the charges are read from it at the end, so it
    // must be in place before the call.
    conversion::Budget budget;
    auto document = sheet::parse(bytes);
    ASSERT_TRUE(document) << document.error().display();
    // Three sheets give a heading and a table each, which puts the table of sheet i at block 2 * i
    // + 1.
    ASSERT_EQ(document->blocks.size(), 6u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[2 * i + 1].v)), (test::Grid{{"1", "x"}})) << i;
    // Two cells for each of the three sheets. A charge of 2 would mean that the shared part had
    // been paid for once.
    EXPECT_EQ(budget.cells_charged(), 6u);
}

TEST(DedeviSheet, OpenFailures)
{
    // An encrypted workbook is recognised by its two streams; their contents here are filler.
    const std::string encrypted =
        test::make_cfb({{"EncryptionInfo", std::string(64, 'i')}, {"EncryptedPackage", std::string(600, 'p')}});
    struct Case {
        std::string name;
        std::string bytes;
        ConvertError::Kind kind;
        // Left empty where the kind alone is checked.
        std::string detail;
    } cases[] = {
        {"not a workbook", "plain text, no workbook", ConvertError::Kind::Malformed,
         "unreadable workbook: Cannot detect file format"},
        {"a ZIP of something else", test::make_zip({{"word/document.xml", "<w/>"}}), ConvertError::Kind::Malformed,
         "unreadable workbook: Cannot detect file format"},
        {"a compound file without a workbook", test::make_cfb({{"WordDocument", std::string(600, 'w')}}),
         ConvertError::Kind::Malformed, "unreadable workbook: Cannot detect file format"},
        {"a binary workbook part that breaks off",
         test::make_zip({{"xl/workbook.bin", "\x83\x01"}, {"_rels/.rels", "<Relationships/>"}}),
         ConvertError::Kind::Malformed, "unreadable workbook: a record runs past the end of its part"},
        {"encrypted package", encrypted, ConvertError::Kind::Encrypted, ""},
    };
    for (const auto& c : cases) {
        auto document = sheet::parse(c.bytes);
        ASSERT_FALSE(document) << c.name;
        EXPECT_EQ(document.error().kind(), c.kind) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(document.error().detail(), c.detail) << c.name;
        }
        // Failing to open the workbook as a whole is not put down to a particular part, not even
        // for the broken xl/workbook.bin.
        EXPECT_FALSE(document.error().part()) << c.name;
    }
}

// Rows with a cell in column A and one in `last`: a sheet as wide as that
// with two cells per row.
std::string wide_rows(int rows, const std::string& last)
{
    std::string out;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        // Column A holds the row's own number, so a test can look for "| 244 |" to see whether row
        // 244 was kept. The cell in `last` holds 0 and is there to stretch the range: with "XFD",
        // two cells make a row of 16384 positions.
        out += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"" + last + n + "\"><v>0</v></c></row>";
    }
    return out;
}

// Parses and renders under one budget. Errors are returned as text, so a failed search in the test
// prints the reason along with it.
std::string sheet_markdown(const BookParts& parts)
{
    conversion::Budget budget;
    auto document = sheet::parse(make_xlsx(parts));
    if (!document)
        return "error: " + document.error().display();
    // The variable has the namespace's name, which works because a name before :: is looked up
    // among namespaces and types and passes over variables.
    auto markdown = markdown::document_to_markdown_checked(*document);
    return markdown ? *markdown : "error: " + markdown.error().display();
}

TEST(DedeviSheet, SheetsOverTheBudgetsArePartlyShownWithANote)
{
    // Ranges are priced by their positions, empty ones too: a sheet whose
    // used range would not fit keeps the rows that do, and says which
    // rows (and columns) it left out; once the budget is spent, the
    // sheets after it are named.
    const std::string note = "*Left out to stay within the conversion's size limits: ";
    // In the second case, sheet A takes 2 x 2000 = 4000 of the 4000000 positions. Sheet B, 4
    // columns by 1000000 rows, would have fitted exactly by itself but now loses its last row. In
    // the third, 244 rows of 16384 use 3997696 and leave 2304, which is one row up to column CJP,
    // and then nothing for "Last". In the fourth, those 2304 positions are less than a row, so the
    // row is cut after CJP.
    struct Case {
        std::string name;
        BookParts parts;
        // The notes name the rows that hold cells: with nothing between row 1 and row 1048576,
        // only the latter is reported as left out.
        std::vector<std::string> wanted;  // in this order
        std::vector<std::string> unwanted;
    } cases[] = {
        {"A1 and XFD1048576",
         {{{"S", data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                      "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>")}}},
         {"| 1 |", note + "row 1048576 of this sheet.*"},
         {"| 2 |"}},
        {"a sheet after one that fits",
         {{{"A", data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2000\"><c r=\"B2000\"><v>2</v></c></row>")},
           {"B", data("<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"
                      "<row r=\"1000000\"><c r=\"D1000000\"><v>4</v></c></row>")}}},
         {"## A", "| 2 |", "## B", "| 3 |", note + "row 1000000 of this sheet.*"},
         {"| 4 |"}},
        {"wide rows, then nothing left",
         {{{"Wide", data(wide_rows(300, "XFD"))}, {"Next", data(wide_rows(3, "CJP"))}, {"Last", data(wide_rows(1, "B"))}}},
         // 244 rows of 16384 positions fit in the 4000000 of the budget,
         // then one row of the next sheet's 2304 columns.
         {"## Wide", "| 244 |", note + "rows 245 to 300 of this sheet.*", "## Next", "| 1 |",
          note + "rows 2 to 3 of this sheet.*", note + "the sheet \"Last\".*"},
         {"| 245 |", "## Last"}},
        {"a row wider than what is left",
         {{{"Wide", data(wide_rows(244, "XFD"))}, {"Next", data(wide_rows(1, "XFD"))}}},
         {"## Next", "| 1 |", note + "columns CJQ to XFD of this sheet.*"},
         {}},
    };
    for (const auto& c : cases) {
        const std::string md = sheet_markdown(c.parts);
        // Moves past each match, so a text is found only after the one before it. This is what
        // makes the order of `wanted` count, and lets the same note be expected twice.
        size_t at = 0;
        for (const auto& want : c.wanted) {
            const size_t found = md.find(want, at);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << want << "\n" << md.substr(0, 400) << "\n...\n" << (md.size() > 300 ? md.substr(md.size() - 300) : md);
            at = found + want.size();
        }
        for (const auto& unwanted : c.unwanted)
            EXPECT_EQ(md.find(unwanted), std::string::npos) << c.name << ": " << unwanted;
    }
}

// BIFF8 records for a legacy workbook stream.
std::string biff(uint16_t type, const std::string& body)
{
    // A record is its type and the length of its body, two bytes each with the low byte first, and
    // then the body. The length has 16 bits, so a body must stay below 65536 bytes.
    std::string r;
    r.push_back(char(type & 0xFF)), r.push_back(char(type >> 8));
    r.push_back(char(body.size() & 0xFF)), r.push_back(char(body.size() >> 8));
    return r + body;
}
using test::le16;
using test::le32;

// A one-sheet workbook: globals, then the sheet's records after its BOF.
std::string make_xls(const std::string& globals, const std::string& sheet_records)
{
    // One BOF record serves to open both the globals and the sheet. Its first field, 0x0600, is
    // the version that marks BIFF8; the failure cases below change it.
    const std::string bof = biff(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
    const std::string eof = biff(0x000A, "");
    const std::string name = "Sheet";
    // The record holds the position of the sheet in the stream, which depends on the record's own
    // length. Its length does not depend on the position, so bound(0) can be measured first and
    // the real one built afterwards.
    auto bound = [&](uint32_t offset) {
        return biff(0x0085, le32(offset) + std::string{0, 0} + char(name.size()) + '\0' + name);
    };
    // The sheet's BOF comes right after the globals' closing EOF, so its position is the sum of
    // the four pieces written before it. Anything added to the stream ahead of the sheet has to be
    // counted here too.
    const size_t offset = bof.size() + globals.size() + bound(0).size() + eof.size();
    const std::string stream = bof + globals + bound(uint32_t(offset)) + eof + bof + sheet_records + eof;
    return test::make_cfb({{"Workbook", stream}});
}

TEST(DedeviSheet, LegacyWorkbookRecords)
{
    // Shared strings: "plain", then "wide Ω" whose characters continue in a
    // CONTINUE record that switches from compressed to UTF-16.
    const std::string sst = biff(0x00FC, le32(2) + le32(2) + le16(5) + '\0' + "plain" + le16(6) + '\0' + "wide");
    // The SST record announces 6 characters for the second string but holds 4. This record starts
    // with a flag byte, where 1 means two bytes per character, followed by the space and U+03A9.
    // The length 4 is given explicitly because the literal contains a zero byte, at which it would
    // otherwise end.
    const std::string cont = biff(0x003C, std::string{1} + std::string(" \0\xA9\x03", 4));
    // The start shared by cell records: row, column and the index of the cell's format, counted
    // from 0.
    auto at = [](uint16_t row, uint16_t col) { return le16(row) + le16(col) + le16(0); };
    // The low two bits of an RK number say how to read it: 2 marks an integer and 1 a division by
    // 100. So (1234 << 2) | 3 is 12.34 and (7 << 2) | 2 is 7. The 0x00BD record holds a run of
    // such numbers in one row, here columns 1 to 2, with the last column at its end.
    const std::string sheet_records =
        biff(0x00FD, at(0, 0) + le32(0)) + biff(0x00FD, at(0, 1) + le32(1)) +
        biff(0x027E, at(1, 0) + le32((uint32_t(-42) << 2) | 2)) +                // RK integer
        biff(0x00BD, le16(1) + le16(1) + le16(0) + le32((1234 << 2) | 3) + le16(0) + le32((7 << 2) | 2) + le16(2)) +
        biff(0x0205, at(2, 0) + std::string{0x07, 1}) +                           // #DIV/0!
        biff(0x0205, at(2, 1) + std::string{1, 0}) +                              // TRUE
        biff(0x00E5, le16(1) + le16(3) + le16(4) + le16(0) + le16(1));            // A4:B5
    // The cell A4 is added after the record that merges A4:B5, so the region is known before its
    // content. The range ends at row 4, which cuts the region to A4:B4 and leaves one covered
    // position.
    auto document = sheet::parse(make_xls(sst + cont, sheet_records + biff(0x00FD, at(3, 0) + le32(0))));
    ASSERT_TRUE(document) << document.error().display();
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[0].v)),
              (test::Grid{{"plain", "wide Ω", ""}, {"-42", "12.34", "7"}, {"#Div0", "TRUE", ""},
                          {"plain", "<covered>", ""}}));

    // The kinds must stay apart: a password-protected workbook is Encrypted, an older version that
    // is recognised is Unsupported and named in the message, and an unknown version number is
    // Malformed.
    struct Case {
        std::string name;
        std::string bytes;
        ConvertError::Kind kind;
        std::string detail;
    } failures[] = {
        {"FILEPASS", make_xls(biff(0x002F, std::string(54, 'x')), ""), ConvertError::Kind::Encrypted, ""},
        // Older Excels' workbooks are a format of their own, named.
        {"BIFF5", test::make_cfb({{"Book", biff(0x0809, le16(0x0500) + std::string(14, '\0'))}}),
         ConvertError::Kind::Unsupported,
         "Excel 5.0/95 (BIFF5) workbooks are not supported: Excel 97 and later (BIFF8) workbooks are read"},
        {"BIFF4", test::make_cfb({{"Book", biff(0x0409, le16(0) + le16(0x0010))}}), ConvertError::Kind::Unsupported,
         "Excel 4.0 (BIFF4) workbooks are not supported: Excel 97 and later (BIFF8) workbooks are read"},
        {"another BOF version", test::make_cfb({{"Workbook", biff(0x0809, le16(0x0700) + std::string(14, '\0'))}}),
         ConvertError::Kind::Malformed, "unreadable workbook: the Workbook stream is not BIFF8 (Excel 97 or later)"},
    };
    for (const auto& c : failures) {
        auto result = sheet::parse(c.bytes);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        // The encrypted case gives no detail, so its kind alone is compared.
        if (!c.detail.empty()) {
            EXPECT_EQ(result.error().detail(), c.detail) << c.name;
        }
    }
}

}  // namespace
}  // namespace pelunox::dedevi
