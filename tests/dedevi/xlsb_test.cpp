// Binary workbooks (xlsb) written in memory record by record: the sheet
// list, shared strings, styles that mark dates, every kind of cell value,
// the 1904 date system, and sheets cut short or missing.

#include <gtest/gtest.h>

#include "dedevi/formats/sheet/reader.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/table_texts.hpp"

namespace pelunox::dedevi {
namespace {

std::string u16le(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string u32le(uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }
std::string f64le(double d)
{
    const auto bits = std::bit_cast<uint64_t>(d);
    return u32le(uint32_t(bits)) + u32le(uint32_t(bits >> 32));
}
std::string wide(std::u16string_view s)
{
    std::string out = u32le(uint32_t(s.size()));
    for (char16_t unit : s)
        out += u16le(unit);
    return out;
}

// A record: its type in one or two bytes and its size in one to four,
// seven bits each, the high bit saying another byte follows.
std::string record(uint32_t type, const std::string& body = "")
{
    std::string out;
    auto varint = [&out](uint32_t v) {
        do {
            const auto low = uint8_t(v & 0x7F);
            v >>= 7;
            out += char(v ? low | 0x80 : low);
        } while (v);
    };
    varint(type);
    varint(uint32_t(body.size()));
    return out + body;
}

// A cell record's leading fields: column and style.
std::string cell(uint32_t type, uint32_t col, const std::string& value, uint32_t style = 0)
{
    return record(type, u32le(col) + u32le(style) + value);
}
std::string row(uint32_t r) { return record(0x0000, u32le(r) + std::string(13, '\0')); }
std::string sheet_data(const std::string& records) { return record(0x81) + record(0x91) + records + record(0x92) + record(0x82); }

struct BinaryBook {
    bool date1904 = false;
    std::vector<std::pair<std::u16string, std::string>> sheets;  // name, sheet part ("" for none)
    std::vector<std::u16string> strings;
    std::string styles;
};

std::string make_xlsb(const BinaryBook& book)
{
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string workbook = record(0x83) + record(0x99, u32le(book.date1904 ? 1 : 0) + u32le(0) + wide(u"")) + record(0x8F);
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<test::ZipEntry> entries;
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1);
        std::u16string wide_id(id.begin(), id.end());
        workbook += record(0x9C, u32le(0) + u32le(uint32_t(i + 1)) + wide(wide_id) + wide(book.sheets[i].first));
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" +
                std::to_string(i + 1) + ".bin\"/>";
        if (!book.sheets[i].second.empty())
            entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", book.sheets[i].second, true});
    }
    workbook += record(0x90) + record(0x84);
    if (!book.strings.empty()) {
        std::string sst = record(0x9F, u32le(uint32_t(book.strings.size())) + u32le(uint32_t(book.strings.size())));
        for (const auto& s : book.strings)
            sst += record(0x13, std::string(1, '\0') + wide(s));
        sst += record(0xA0);
        rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.bin\"/>";
        entries.push_back({"xl/sharedStrings.bin", sst});
    }
    if (!book.styles.empty()) {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_ns + "/styles\" Target=\"styles.bin\"/>";
        entries.push_back({"xl/styles.bin", book.styles});
    }
    rels += "</Relationships>";
    entries.push_back({"_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" + rel_ns + "/officeDocument\" Target=\"xl/workbook.bin\"/>"
                       "</Relationships>"});
    entries.push_back({"xl/workbook.bin", workbook});
    entries.push_back({"xl/_rels/workbook.bin.rels", rels});
    return test::make_zip(entries);
}

// Cell formats: 0 general, 1 a date code of the workbook's own, 2 a
// duration code, 3 the built-in date format 14; the cell style formats
// before them are not cell formats.
std::string date_styles()
{
    auto xf = [](uint32_t fmt) { return record(0x2F, u16le(0xFFFF) + u16le(fmt) + std::string(12, '\0')); };
    return record(0x0296) + record(0x2C, u16le(164) + wide(u"yyyy-mm-dd")) + record(0x2C, u16le(165) + wide(u"[h]:mm")) +
           record(0x0272, u32le(1)) + xf(164) + record(0x0273) + record(0x0269, u32le(4)) + xf(0) + xf(164) + xf(165) +
           xf(14) + record(0x026A) + record(0x0297);
}

TEST(DedeviXlsb, SheetsStringsStylesAndEveryCellKind)
{
    BinaryBook book;
    book.strings = {u"first", u"دو مورد"};
    book.styles = date_styles();
    const uint32_t rk_int_42 = 42u << 2 | 0x2;
    const uint32_t rk_cents_1234 = 1234u << 2 | 0x3;  // 12.34
    const uint32_t rk_float_1_5 = uint32_t(std::bit_cast<uint64_t>(1.5) >> 32);
    const std::string data = sheet_data(
        row(0) + cell(0x07, 0, u32le(0)) + cell(0x07, 1, u32le(1)) + cell(0x06, 2, wide(u"inline")) +
        cell(0x3E, 3, std::string(1, '\0') + wide(u"rich")) +
        row(1) + cell(0x02, 0, u32le(rk_int_42)) + cell(0x02, 1, u32le(rk_cents_1234)) + cell(0x05, 2, f64le(2.5)) +
        cell(0x05, 3, f64le(45000), 1) +
        row(2) + cell(0x04, 0, std::string(1, '\1')) + cell(0x03, 1, std::string(1, '\x17')) +
        cell(0x09, 2, f64le(7) + std::string(6, '\0')) + cell(0x08, 3, wide(u"formula text") + std::string(6, '\0')) +
        row(3) + cell(0x02, 0, u32le(rk_float_1_5), 2) + cell(0x05, 1, f64le(45000.75), 3) +
        // A blank cell and a shared string the table does not have add nothing.
        row(7) + cell(0x01, 0, "") + cell(0x07, 1, u32le(99)));
    const std::string second = sheet_data(row(4) + cell(0x05, 2, f64le(-1)) + cell(0x0A, 3, std::string(1, '\0')));
    book.sheets = {{u"Data", data}, {u"دوم", second}};

    auto document = sheet::parse(make_xlsb(book));
    ASSERT_TRUE(document) << document.error().display();
    ASSERT_EQ(document->blocks.size(), 4u);
    EXPECT_EQ(inlines_to_plain_text(std::get<Block::Heading>(document->blocks[0].v).inlines), "Data");
    EXPECT_EQ(inlines_to_plain_text(std::get<Block::Heading>(document->blocks[2].v).inlines), "دوم");
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[1].v)),
              (test::Grid{{"first", "دو مورد", "inline", "rich"},
                          {"42", "12.34", "2.5", "2023-03-15"},
                          {"TRUE", "#Ref", "7", "formula text"},
                          {"36:00:00", "2023-03-15 18:00:00", "", ""}}));
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[3].v)), (test::Grid{{"-1", "FALSE"}}));

    book.date1904 = true;
    document = sheet::parse(make_xlsb(book));
    ASSERT_TRUE(document) << document.error().display();
    EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[1].v))[1][3], "2027-03-16");
}

// A short cell record (12 to 18) is its full form (1 to 7) without the
// column: the previous cell's in the row + 1, the first column at a row's
// start. A sheet written with them reads as the same cells written whole.
TEST(DedeviXlsb, ShortCellsReadAsTheirFullForms)
{
    BinaryBook book;
    book.strings = {u"shared"};
    book.styles = date_styles();
    const uint32_t rk_int_42 = 42u << 2 | 0x2;
    // The value of each kind of cell, by its full form's record type.
    const std::pair<uint32_t, std::string> values[] = {
        {0x02, u32le(rk_int_42)}, {0x03, std::string(1, '\x07')}, {0x04, std::string(1, '\1')},
        {0x05, f64le(45000.5)},   {0x06, wide(u"inline")},        {0x07, u32le(0)},
    };
    auto sheet = [&](bool short_forms) {
        std::string records;
        for (uint32_t r = 0; r < 3; ++r) {
            records += row(r);
            // Row 0 from its first column, row 1 from column 2 (its first
            // cell written whole), row 2 after a blank in column 0.
            uint32_t col = r == 1 ? 2 : 0;
            if (r == 1)
                records += cell(0x06, col++, wide(u"whole"));
            if (r == 2)
                records += short_forms ? record(0x0C, u32le(0)) : cell(0x01, col, "");
            if (r == 2)
                ++col;
            for (const auto& [type, value] : values) {
                const uint32_t style = type == 0x05 ? 1 : 0;
                records += short_forms ? record(type + 0x0B, u32le(style) + value) : cell(type, col, value, style);
                ++col;
            }
        }
        return sheet_data(records);
    };
    const test::Grid expected = {
        {"42", "#Div0", "TRUE", "2023-03-15 12:00:00", "inline", "shared", "", "", ""},
        {"", "", "whole", "42", "#Div0", "TRUE", "2023-03-15 12:00:00", "inline", "shared"},
        {"", "42", "#Div0", "TRUE", "2023-03-15 12:00:00", "inline", "shared", "", ""},
    };
    for (bool short_forms : {false, true}) {
        book.sheets = {{u"Data", sheet(short_forms)}};
        auto document = sheet::parse(make_xlsb(book));
        ASSERT_TRUE(document) << document.error().display();
        ASSERT_EQ(document->blocks.size(), 1u);
        EXPECT_EQ(test::grid_texts(std::get<Table>(document->blocks[0].v)), expected) << short_forms;
    }
    // A short cell after the last column makes the sheet unreadable, as a
    // full cell there does.
    book.sheets = {{u"Data", sheet_data(row(0) + cell(0x05, 16383, f64le(1)) + record(0x10, u32le(0) + f64le(2)))}};
    EXPECT_FALSE(sheet::parse(make_xlsb(book)));
}

TEST(DedeviXlsb, DamagedSheetsAndWorkbooks)
{
    const std::string good = sheet_data(row(0) + cell(0x05, 0, f64le(1)));
    std::string cut = good;
    cut.resize(cut.size() - 8);  // the closing records and the end of the cell
    struct Case {
        std::string name;
        std::vector<std::pair<std::u16string, std::string>> sheets;
        size_t tables;
        size_t warnings;
    } cases[] = {
        {"a sheet cut mid record", {{u"Cut", cut}, {u"Good", good}}, 1, 1},
        {"a sheet without its part", {{u"Gone", ""}, {u"Good", good}}, 1, 1},
        {"a cell before any row", {{u"Rowless", sheet_data(cell(0x05, 0, f64le(1)))}, {u"Good", good}}, 1, 1},
        {"a column past the sheet's last", {{u"Wide", sheet_data(row(0) + cell(0x05, 16384, f64le(1)))}, {u"Good", good}}, 1, 1},
    };
    for (const auto& c : cases) {
        BinaryBook book;
        book.sheets = c.sheets;
        logging::LogCapture logs;
        auto document = sheet::parse(make_xlsb(book));
        ASSERT_TRUE(document) << c.name << ": " << document.error().display();
        size_t tables = 0;
        for (const auto& b : document->blocks)
            tables += std::holds_alternative<Table>(b.v);
        EXPECT_EQ(tables, c.tables) << c.name;
        EXPECT_EQ(logs.count(logging::Level::Warn, "skipping unreadable sheet "), c.warnings) << c.name;
    }

}

}  // namespace
}  // namespace pelunox::dedevi
