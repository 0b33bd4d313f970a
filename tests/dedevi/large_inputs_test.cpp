// Large legal inputs over the conversion's budgets, each converted in a
// child process of its own: the readers charge what they hold while they
// read, so each one stops (or shows what fits) well under 1 GiB. Inputs
// are generated here, never committed.

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "dedevi/child_run.hpp"
#include "dedevi/convert.hpp"
#include "dedevi/package_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

constexpr long kPeakKb = 1024 * 1024;
constexpr size_t kMiB = size_t(1) << 20;

// Each input is made in its child: the peak counts it, as the manager holds
// a file's bytes while converting them, but none of the others.
struct LargeInput {
    std::string name;
    std::function<std::string()> make;
    Format format;
    std::string limit;  // empty: converts
};

std::string long_field_csv()
{
    std::string s = "a,b\n1,\"";
    s.append(100 * kMiB, 'x');
    return s + "\"\n";
}

std::string plain_rtf()
{
    std::string s = "{\\rtf1\\ansi ";
    std::string line;
    for (int i = 0; i < 200; ++i)
        line += "word ";
    line += "\\par\n";
    while (s.size() < 100 * kMiB)
        s += line;
    return s + "}";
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

// 470 bytes: one cell repeated 3900000 times, within the repeat budget.
std::string repeated_cell_ods()
{
    const std::string content =
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"3900\">"
        "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"string\"><text:p>x</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
    return test::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                           {"content.xml", content, true}});
}

TEST(DedeviLargeInputs, OverTheBudgetsWithinBoundedMemory)
{
    const LargeInput inputs[] = {
        {"csv with one long field", long_field_csv, Format::Csv, "max_document_bytes"},
        {"plain rtf", plain_rtf, Format::Rtf, "max_document_bytes"},
        {"docx of one run", one_run_docx, Format::Docx, "max_document_bytes"},
        {"ods repeating a cell", repeated_cell_ods, Format::Ods, ""},
    };
    for (const auto& input : inputs) {
        test::ChildRun run = test::run_in_child([&] {
            const std::string bytes = input.make();
            auto result = to_markdown_bytes(bytes, input.format);
            if (input.limit.empty())
                return result ? 0 : 3;
            if (result)
                return 2;
            return result.error().limit() == input.limit ? 0 : 4;
        });
        EXPECT_TRUE(run.exited) << input.name;
        EXPECT_EQ(run.code, 0) << input.name;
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
