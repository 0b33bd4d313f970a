// The CSV reader: the record reader's quoting and line ends, delimiter
// sniffing, the decoding of the bytes, and the table it builds.

#include <gtest/gtest.h>

#include "dedevi/conversion.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/formats/csv/reader.hpp"
#include "dedevi/formats/csv/records.hpp"
#include "dedevi/log.hpp"
#include "dedevi/table_texts.hpp"

namespace pelunox::dedevi {
namespace {

using Fields = std::vector<std::string>;

// Each record's fields, or "!" followed by its error.
std::vector<Fields> read_all(std::string_view text, char delimiter)
{
    std::vector<Fields> out;
    csv::RecordReader reader(text, delimiter);
    csv::Record record;
    // next() still returns true for a malformed record and leaves the fault in record.error, so
    // the loop goes on to the records after it; only the end of the text stops it.
    while (reader.next(record)) {
        if (!record.ok())
            out.push_back(Fields{"!" + record.error});
        else
            out.emplace_back(record.fields.begin(), record.fields.end());
    }
    return out;
}

TEST(DedeviCsvRecords, QuotingLineEndsAndRaggedRecords)
{
    struct Case {
        std::string_view text;
        char delimiter;
        std::vector<Fields> records;
    } cases[] = {
        {"", ',', {}},
        {"a,b\nc", ',', {{"a", "b"}, {"c"}}},
        {"a,b\r\nc,d\re,f\n", ',', {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"a;b,c", ';', {{"a", "b,c"}}},
        {"a\tb|c", '\t', {{"a", "b|c"}}},
        {"a,,b,", ',', {{"a", "", "b", ""}}},
        {",", ',', {{"", ""}}},
        {"\"a,b\",c", ',', {{"a,b", "c"}}},
        {"\"line\r\nbreak\",x\ny", ',', {{"line\r\nbreak", "x"}, {"y"}}},
        {"\"say \"\"hi\"\"\"", ',', {{"say \"hi\""}}},
        {"\"\"", ',', {{""}}},
        {"a\"b,c", ',', {{"a\"b", "c"}}},       // a quote inside an unquoted field is text
        {"a\n\n\r\nb\n", ',', {{"a"}, {"b"}}},  // blank lines hold no record
        {"1,2,3\n4\n5,6", ',', {{"1", "2", "3"}, {"4"}, {"5", "6"}}},
        {"\"open,x\ny", ',', {{"!a quote opened at line 1 is never closed"}}},
        {"a\nb,\"c\nd\n", ',', {{"a"}, {"!a quote opened at line 2 is never closed"}}},
        {"\"a\"b,c\nd", ',', {{"!unexpected text after a closing quote on line 1"}, {"d"}}},
        {"x\n\"a\nb\"c\nd", ',', {{"x"}, {"!unexpected text after a closing quote on line 3"}, {"d"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.text, c.delimiter), c.records) << c.text;
}

// With a limit of 2, "a,b,c,d" yields a and b with too_many_fields set; c and d are dropped rather
// than returned as a record of their own, and the next call starts at e. The same Record is passed
// to both calls, so next() has to clear the fields and the flag of the call before.
TEST(DedeviCsvRecords, FieldLimitEndsTheRecord)
{
    csv::RecordReader reader("a,b,c,d\ne", ',', 2);
    csv::Record record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_TRUE(record.too_many_fields);
    EXPECT_EQ(Fields(record.fields.begin(), record.fields.end()), (Fields{"a", "b"}));
    ASSERT_TRUE(reader.next(record));
    EXPECT_FALSE(record.too_many_fields);
    EXPECT_EQ(Fields(record.fields.begin(), record.fields.end()), (Fields{"e"}));
}

TEST(DedeviCsv, SniffsTheDelimiter)
{
    auto repeat = [](std::string_view line, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.append(line).push_back('\n');
        return s;
    };
    // What decides is how many fields a candidate splits the records into and how steadily. For
    // "1,5;2,5;3" under its header the semicolon gives 3 fields in all seven records, while the
    // comma gives 1 in the header and 3 below it, so the semicolon wins. In the last case 21
    // semicolon lines fill the sample, and the 30 comma lines with their four fields never come
    // into play.
    struct Case {
        std::string text;
        char expected;
    } cases[] = {
        {repeat("a;b;c", 5), ';'},
        {repeat("a,b", 5), ','},
        {repeat("a\tb\tc", 3), '\t'},
        {repeat("a|b", 3), '|'},
        {repeat("plain", 4), ','},  // no delimiter anywhere keeps the comma
        {"", ','},
        {repeat("a,b;c,d", 4), ','},  // same frequency: the comma's 3 fields beat the semicolon's 2
        {repeat("a,b;c", 4), ','},    // equal scores: the earlier candidate keeps the tie
        {"h1;h2;h3\n" + repeat("1,5;2,5;3", 6), ';'},  // decimal commas do not fool it
        {"\"x;y\",z\n\"p;q\",r\n", ','},                // quoted delimiters do not count
        {repeat("a;b", 21) + repeat("a,b,c,d", 30), ';'},  // only the first 20 records are read
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv::sniff_delimiter(c.text), c.expected) << c.text;
}

TEST(DedeviCsv, DecodesByMarkThenUtf8ThenWindows1252)
{
    // The UTF-16 inputs pass their length, because a string built from the bare literal would end
    // at its first zero byte. Literals are split after some escapes since a hex escape takes in
    // every hex digit that follows, such as the a of "a,b". With two UTF-8 marks the first is
    // dropped, and the second makes the stray FF a replacement character instead of windows-1252's
    // ÿ.
    struct Case {
        std::string bytes;
        std::string text;
        bool borrowed;
    } cases[] = {
        {"plain,text", "plain,text", true},
        {"\xEF\xBB\xBF" "a,b", "a,b", true},
        {"\xC3\x89t\xC3\xA9", "Été", true},
        {"\xC9t\xE9", "Été", false},
        {std::string("\xFF\xFE" "a\0,\0\xE9\0", 8), "a,é", false},
        {std::string("\xFE\xFF\0a\0,\0\xE9", 8), "a,é", false},
        {std::string("\xFF\xFE" "a\0\0\xD8", 6), "a\xEF\xBF\xBD", false},  // a lone surrogate
        // Invalid UTF-8 after a UTF-8 mark: a further mark decides.
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD", false},
        {"\x80 \x9D", "\xE2\x82\xAC \xC2\x9D", false},  // windows-1252's euro and an unmapped byte
    };
    for (const auto& c : cases) {
        // Holds the converted text when the input can't be used as it is; the returned view may
        // point into it, so it has to outlive the view.
        std::string storage;
        std::string_view text = csv::decode_text(c.bytes, storage);
        EXPECT_EQ(text, c.text) << c.bytes;
        // Tells a view into the input from one into storage by its address. Valid UTF-8 is
        // returned without a copy, and a leading mark is dropped by starting the view three bytes
        // later, which still lies inside.
        const bool inside = text.data() >= c.bytes.data() && text.data() <= c.bytes.data() + c.bytes.size();
        EXPECT_EQ(inside, c.borrowed) << c.bytes;
    }
}

// No delimiter is passed, so parse has to find the semicolon itself. Rows keep their own lengths:
// the last one has three cells under a header of two, and is neither cut nor used to pad the
// others. The field after the final semicolon of the third row is an empty cell, not a missing
// one.
TEST(DedeviCsv, BuildsOneTableWithCleanedCells)
{
    auto document = csv::parse("name;qty\r\nApfel;3\r\n\"Birne; gelb\";\r\nKiwi\xC2\xA0gr\xC3\xBCn;7;extra\r\n");
    ASSERT_TRUE(document);
    auto tables = test::tables_of(*document);
    ASSERT_EQ(document->blocks.size(), 1u);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(test::grid_texts(*tables[0]), (test::Grid{{"name", "qty"},
                                                          {"Apfel", "3"},
                                                          {"Birne; gelb", ""},
                                                          {"Kiwi grün", "7", "extra"}}));
    // An empty field is a cell holding one paragraph with an empty text.
    const auto& empty = std::get<Cell>(tables[0]->rows[2][1]);
    ASSERT_EQ(empty.blocks.size(), 1u);
    const auto& para = std::get<Block::Paragraph>(empty.blocks[0].v);
    ASSERT_EQ(para.inlines.size(), 1u);
    EXPECT_EQ(std::get<Inline::Text>(para.inlines[0].v).text, "");
}

// Input without a single record succeeds with no blocks at all, rather than with a table of no
// rows; a lone byte order mark or a run of blank lines counts as such input.
TEST(DedeviCsv, EmptyInputsAndSkippedRecords)
{
    for (std::string_view empty : {"", "\xEF\xBB\xBF", "\r\n\n", "\xFF\xFE"}) {
        auto document = csv::parse(empty);
        ASSERT_TRUE(document);
        EXPECT_TRUE(document->blocks.empty()) << empty;
    }

    logging::LogCapture logs;
    auto document = csv::parse("a,b\n\"x\"y,z\nc,d\n");
    ASSERT_TRUE(document);
    EXPECT_EQ(test::grid_texts(*test::tables_of(*document)[0]), (test::Grid{{"a", "b"}, {"c", "d"}}));
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].target, "dedevi::formats::csv");
    EXPECT_EQ(logs.records()[0].text, "skipping unreadable csv record: unexpected text after a closing quote on line 2");
}

TEST(DedeviCsv, RefusesWhatWouldLeaveTheTableEmptyOrCut)
{
    // A quote that never closes takes every record after it, so the file
    // is refused wherever it opens; a file of nothing but unreadable
    // records is refused with the first record's fault.
    struct Case {
        std::string_view bytes;
        std::string display;
    } cases[] = {
        {"\"id,name\n1,Ada\n2,Grace\n", "malformed document: a quote opened at line 1 is never closed"},
        {"id,name\n1,Ada\n2,\"Grace\n3,Edsger\n", "malformed document: a quote opened at line 3 is never closed"},
        {"id,\"x\r\ny\r\n", "malformed document: a quote opened at line 1 is never closed"},
        {"\"a\"b\n\"c\"d\n",
         "malformed document: no csv record could be read: unexpected text after a closing quote on line 1"},
    };
    // These go through the entry point rather than csv::parse, so the kind and the full displayed
    // text are both checked. The second case has two good rows before the open quote and is
    // refused all the same, unlike a file with one bad record among good ones, which converts.
    for (const auto& c : cases) {
        auto markdown = to_markdown_bytes(c.bytes, Format::Csv);
        ASSERT_FALSE(markdown) << c.bytes;
        EXPECT_EQ(markdown.error().kind(), ConvertError::Kind::Malformed) << c.bytes;
        EXPECT_EQ(markdown.error().display(), c.display) << c.bytes;
    }
}

TEST(DedeviCsv, ThroughTheEntryPoint)
{
    auto markdown = to_markdown_bytes("city,pop\nBern,134000\n", Format::Csv);
    ASSERT_TRUE(markdown) << markdown.error().display();
    EXPECT_EQ(*markdown, "| city | pop |\n| --- | --- |\n| Bern | 134000 |\n");
}

// The budget has to count fields across records as well as within one. The first input puts
// max_document_cells + 11 fields in a single record, one more than its commas; the second spreads
// about max_document_cells + 20 over records of two fields, none of them large in itself.
TEST(DedeviCsv, FieldsAreChargedToTheCellBudget)
{
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"one record of commas", std::string(limits::max_document_cells + 10, ',')},
        {"many short records", [] {
             std::string s;
             for (uint64_t i = 0; i < limits::max_document_cells / 2 + 10; ++i)
                 s += "a,b\n";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        // A new budget for each case, alive while parse runs although it isn't passed in, so that
        // the first case's fields don't count against the second.
        conversion::Budget budget;
        auto document = csv::parse(c.bytes);
        ASSERT_FALSE(document) << c.name;
        EXPECT_EQ(document.error().limit(), "max_document_cells") << c.name;
    }
}

}  // namespace
}  // namespace pelunox::dedevi
