// Large legal inputs over the conversion's budgets, each converted in a
// child process of its own: the readers charge what they hold while they
// read, so each one stops (or shows what fits) well under 1 GiB. Inputs
// are generated here, never committed.

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "dedevi/child_run.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/large_inputs.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/sizes.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

constexpr long kPeakKb = 1024 * 1024;
const std::string kLeftOutNote = "*Left out to stay within the conversion's size limits: ";

// Each input is made in its child: the peak counts it, as the manager holds
// a file's bytes while converting them, but none of the others.
struct LargeInput {
    std::string name;
    std::function<std::string()> make;
    Format format;
    std::string limit;  // empty: converts
    std::string shown = "";  // what the Markdown of one that converts holds
};

std::string long_field_csv()
{
    std::string s = "a,b\n1,\"";
    s.reserve(400 * kMiB + 16);
    s.append(400 * kMiB, 'x');
    s += "\"\n";
    return s;
}

std::string plain_rtf()
{
    std::string s = "{\\rtf1\\ansi ";
    s.reserve(400 * kMiB + 1024);
    std::string line;
    for (int i = 0; i < 200; ++i)
        line += "word ";
    line += "\\par\n";
    while (s.size() < 400 * kMiB)
        s += line;
    s += "}";
    return s;
}

std::string one_run_docx()
{
    std::string text;
    text.reserve(120 * kMiB);
    while (text.size() < 120 * kMiB - 64)
        text += "word ";
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    return test::make_zip(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml", "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t>" + text +
                                   "</w:t></w:r></w:p></w:body></w:document>", true}});
}

// A picture of 300 MB of hex digits: more than the assets may keep.
std::string huge_picture_rtf()
{
    std::string s = "{\\rtf1\\ansi {\\pict\\pngblip ";
    s.reserve(300 * kMiB + 64);
    while (s.size() < 300 * kMiB)
        s += "89504e470d0a1a0a ";
    s += "}}";
    return s;
}

// The sizes are those of files users open: the 510 MB RTF is under the input
// limit, the .ods and the .xlsx are a few hundred bytes or kilobytes that
// name millions of cells.
TEST(DedeviLargeInputs, OverTheBudgetsWithinBoundedMemory)
{
    const LargeInput inputs[] = {
        {"rtf of one paragraph", test::one_paragraph_rtf, Format::Rtf, "max_document_bytes"},
        {"xlsx of 300 sheets on one part", test::shared_sheet_xlsx, Format::Spreadsheet, "",
         kLeftOutNote + "the sheets \""},
        {"rtf of one huge picture", huge_picture_rtf, Format::Rtf, "max_asset_total_bytes"},
        {"csv with one long field", long_field_csv, Format::Csv, "max_document_bytes"},
        {"plain rtf", plain_rtf, Format::Rtf, "max_document_bytes"},
        {"docx of one run", one_run_docx, Format::Docx, "max_document_bytes"},
        {"ods repeating a cell", test::repeated_cell_ods, Format::Ods, "", kLeftOutNote + "rows "},
    };
    for (const auto& input : inputs) {
        test::ChildRun run = test::run_in_child([&] {
            const std::string bytes = input.make();
            auto result = to_markdown_bytes(bytes, input.format);
            if (input.limit.empty())
                return !result ? 3 : result->find(input.shown) == std::string::npos ? 5 : 0;
            if (result)
                return 2;
            return result.error().limit() == input.limit ? 0 : 4;
        });
        EXPECT_TRUE(run.exited) << input.name;
        EXPECT_EQ(run.code, 0) << input.name;
        if (!test::kThreadSanitizer)
            EXPECT_LT(run.peak_rss_kb, kPeakKb) << input.name;
        std::printf("%s: %.2f s, peak %ld MiB\n", input.name.c_str(), run.seconds, run.peak_rss_kb / 1024);
    }
}

// A workbook made by xlsxwriter with more text than the output budget:
// its first rows, then the note of the rows left out.
TEST(DedeviLargeInputs, LargeWorkbookGivesItsFirstRowsAndANote)
{
    if (std::system("/usr/bin/python3 -c 'import xlsxwriter' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-xlsxwriter is not installed";
    test::TempDir dir;
    const auto file = dir.path() / "large.xlsx";
    const std::string make =
        "/usr/bin/python3 -c \"import xlsxwriter, sys\n"
        "book = xlsxwriter.Workbook(sys.argv[1], {'constant_memory': True})\n"
        "sheet = book.add_worksheet('Data')\n"
        "for r in range(300000):\n"
        "    sheet.write_string(r, 0, 'row %d ' % r + 'x' * 240)\n"
        "    sheet.write_number(r, 1, r)\n"
        "book.add_worksheet('Later').write_string(0, 0, 'later sheet')\n"
        "book.close()\" '" + file.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    test::ChildRun run = test::run_in_child([&] {
        auto md = to_markdown(file);
        if (!md)
            return 3;
        const bool first = md->find("| row 0 x") != std::string::npos || md->find("| row 1 x") != std::string::npos;
        const bool note = md->find("*Left out to stay within the conversion's size limits: rows ") != std::string::npos &&
                          md->find(" to 300000 of this sheet.*") != std::string::npos;
        const bool later = md->find("the sheet \"Later\"") != std::string::npos;
        return first && note && later ? 0 : 5;
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_LT(run.peak_rss_kb, kPeakKb);
    std::printf("large workbook: %.2f s, peak %ld MiB\n", run.seconds, run.peak_rss_kb / 1024);
}

}  // namespace
}  // namespace pelunox::dedevi
