// Every reader on damaged copies of the fixtures: a file cut short, a part
// of a package cut short, a stream of a compound file cut short, bytes of
// another kind under a format's name. Each either reads what the damage
// left (some text of the document) or is refused with what is wrong; none
// converts to an empty document as if nothing had been there.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/fixtures_dir.hpp"
#include "dedevi/package/archive.hpp"
#include "dedevi/package/ole.hpp"
#include "dedevi/package_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

std::string fixture(std::string_view name) { return test::read_text(kFixtures / name); }

std::string cut(std::string bytes, double share)
{
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * share));
    return bytes;
}

// The package `name` again with the part `part` cut to half its bytes.
std::string with_part_cut(std::string_view name, std::string_view part)
{
    const std::string bytes = fixture(name);
    auto package = Package::open(bytes);
    EXPECT_TRUE(package) << name;
    if (!package)
        return {};
    std::vector<test::ZipEntry> entries;
    bool found = false;
    for (const std::string& entry : package->entry_names()) {
        auto data = package->part(entry);
        if (!data || !*data)
            continue;
        std::string text = ***data;
        if (entry == part) {
            text = cut(std::move(text), 0.5);
            found = true;
        }
        entries.push_back({entry, std::move(text), entry != "mimetype"});
    }
    EXPECT_TRUE(found) << name << " holds no " << part;
    return test::make_zip(entries);
}

// The compound file `name` again with the stream `stream` cut to `share`
// of its bytes; its other root streams as they were.
std::string with_stream_cut(std::string_view name, std::string_view stream, double share)
{
    const std::string bytes = fixture(name);
    auto file = ole::CompoundFile::open(bytes);
    EXPECT_TRUE(file) << name;
    if (!file)
        return {};
    std::vector<test::CfbStream> streams;
    bool found = false;
    for (const std::string& child : file->root_children()) {
        if (!file->is_stream(child))
            continue;
        auto data = file->read(child, 1 << 26);
        if (!data)
            continue;
        std::string text = std::move(*data);
        if (child == stream) {
            text = cut(std::move(text), share);
            found = true;
        }
        streams.push_back({child, std::move(text)});
    }
    EXPECT_TRUE(found) << name << " holds no " << stream;
    return test::make_cfb(streams);
}

TEST(DedeviMalformed, DamagedFilesAreReadInPartOrRefusedByWhatIsWrong)
{
    struct Case {
        std::string name;
        std::string bytes;
        Format format;
        // The refusal's detail holds this; empty: the reading holds text.
        std::string refused;
    };
    const Case cases[] = {
        // Cut short as a download or a full disk leaves a file.
        {"csv, quote never closed", "Region,Note\nNorth,\"open\nSouth,7\n", Format::Csv,
         "a quote opened at line 2 is never closed"},
        {"rtf cut in its header", cut(fixture("sample.rtf"), 0.01), Format::Rtf,
         "the RTF is cut short: it ends at byte"},
        {"rtf cut in its text", cut(fixture("sample.rtf"), 0.9), Format::Rtf, ""},
        {"pdf cut short", cut(fixture("sample.pdf"), 0.5), Format::Pdf, "the PDF could not be parsed"},
        {"docx cut short", cut(fixture("sample.docx"), 0.9), Format::Docx, "not a readable zip archive"},
        {"odt cut short", cut(fixture("sample.odt"), 0.9), Format::Odt, "not a readable zip archive"},
        {"xls cut short", cut(fixture("sample.xls"), 0.3), Format::Spreadsheet, "unreadable workbook"},
        {"doc cut short", cut(fixture("sample.doc"), 0.5), Format::Doc, "not an OLE2 compound file"},
        {"ppt cut short", cut(fixture("sample.ppt"), 0.5), Format::Ppt, "not an OLE2 compound file"},
        // A package whose main part was cut short when it was written.
        {"docx body cut", with_part_cut("sample.docx", "word/document.xml"), Format::Docx, "unparseable xml"},
        {"odt content cut", with_part_cut("sample.odt", "content.xml"), Format::Odt, "unparseable xml"},
        {"ods content cut", with_part_cut("sample.ods", "content.xml"), Format::Ods, "unparseable xml"},
        {"odp content cut", with_part_cut("sample.odp", "content.xml"), Format::Odp, "unparseable xml"},
        {"epub package cut", with_part_cut("sample.epub", "EPUB/content.opf"), Format::Epub, "unparseable xml"},
        {"xlsx sheet cut", with_part_cut("sample.xlsx", "xl/worksheets/sheet1.xml"), Format::Spreadsheet,
         "no sheet in the workbook could be read (sheet \"sheet\": the sheet is cut short: its XML ends at byte"},
        {"xlsx shared strings cut", with_part_cut("sample.xlsx", "xl/sharedStrings.xml"), Format::Spreadsheet,
         "the shared strings part xl/sharedStrings.xml is cut short"},
        {"xlsx workbook cut", with_part_cut("sample.xlsx", "xl/workbook.xml"), Format::Spreadsheet,
         "the workbook part xl/workbook.xml is missing or unreadable"},
        // A part of the look cut short: the text is still all there.
        {"docx styles cut", with_part_cut("sample.docx", "word/styles.xml"), Format::Docx, ""},
        {"odt styles cut", with_part_cut("sample.odt", "styles.xml"), Format::Odt, ""},
        // One slide or chapter of several cut short: the others are read.
        {"pptx slide cut", with_part_cut("sample.pptx", "ppt/slides/slide2.xml"), Format::Pptx, ""},
        {"epub chapter cut", with_part_cut("sample.epub", "EPUB/text/ch001.xhtml"), Format::Epub, ""},
        // A compound file whose main stream was cut short.
        {"doc text stream cut", with_stream_cut("sample.doc", "WordDocument", 0.3), Format::Doc,
         "the file is cut short: its text runs to byte"},
        {"ppt slides stream cut", with_stream_cut("sample.ppt", "PowerPoint Document", 0.3), Format::Ppt,
         "no slide could be read: the directory of its slides is unusable"},
        {"xls workbook stream cut in its globals", with_stream_cut("sample.xls", "Workbook", 0.3), Format::Spreadsheet,
         "the Workbook stream is cut short: it ends at byte 555 before the end of the workbook's globals"},
        {"xls workbook stream cut in its sheet", with_stream_cut("sample.xls", "Workbook", 0.95), Format::Spreadsheet,
         "the sheet is cut short: its records end at byte"},
        // Something else under the format's name.
        {"csv of binary bytes", std::string("\x89PNG-like\0\0\x01\x02,\xff\n", 16), Format::Csv,
         "not a text file: a NUL byte at line 1"},
        {"rtf of one open group", "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}", Format::Rtf,
         "ends at byte 33 inside 1 open group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto markdown = to_markdown_bytes(c.bytes, c.format);
        if (c.refused.empty()) {
            ASSERT_TRUE(markdown) << markdown.error().display();
            EXPECT_NE(markdown->find_first_not_of(" \n"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(markdown) << "[" << *markdown << "]";
        EXPECT_EQ(markdown.error().kind(), ConvertError::Kind::Malformed) << markdown.error().display();
        EXPECT_NE(markdown.error().display().find(c.refused), std::string::npos) << markdown.error().display();
    }
}

}  // namespace
}  // namespace pelunox::dedevi
