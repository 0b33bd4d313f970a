// Format detection by content, and the entry points that choose a format
// and dispatch to a reader.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/detect.hpp"
#include "dedevi/formats/dispatch.hpp"
#include "dedevi/package_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

using test::make_zip;

const std::string kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kOfficeDoc = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// A package's root relationships with one entry, which names the main part. The target goes in as
// given, so callers can try both the relative form "word/document.xml" and the rooted form
// "/main/doc.xml".
std::string root_rels(std::string_view target)
{
    return "<Relationships xmlns=\"" + kRelsNs + "\"><Relationship Id=\"rId1\" Type=\"" + kOfficeDoc + "\" Target=\"" +
           std::string(target) + "\"/></Relationships>";
}

// The entry for "/" stands for the package as a whole, so its media type is the document's. The
// prefix m is bound to the manifest namespace, which means a reader has to go by the namespace and
// not by a fixed prefix.
std::string manifest(std::string_view media_type)
{
    return "<m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><m:file-entry m:full-path=\"/\" "
           "m:media-type=\"" +
           std::string(media_type) + "\"/></m:manifest>";
}

TEST(DedeviDetect, ByContent)
{
    const std::string word_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    // The part name is in upper case while the archive's entry is word/document.xml. The two name
    // the same part, because package part names are compared without regard to case.
    const std::string types_upper =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/WORD/DOCUMENT.XML\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    // The header starts at byte 17 here, after a line of text and a blank one, and is still found.
    std::string junk_pdf = "From: someone\r\n\r\n%PDF-1.7 ...";
    // The marker starts at byte 1020, so "%PDF-" runs to byte 1025 and crosses the 1024-byte mark,
    // which is enough for it not to count.
    std::string late_pdf = std::string(1020, 'x') + "%PDF-1.4";

    // Several cases fix which sign wins when two disagree. A Workbook stream beats WordDocument
    // even when it comes second. A mimetype entry naming graphics settles the matter, although the
    // manifest says text. A main part with an unknown root namespace gives no format, although
    // word/document.xml is there too. Media types are matched after trimming the newline or spaces
    // around them.
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<Format> want;
    } cases[] = {
        {"pdf after junk", junk_pdf, Format::Pdf},
        {"pdf past the first kilobyte", late_pdf, std::nullopt},
        {"rtf", "{\\rtf1 hi}", Format::Rtf},
        {"three zip bytes", "PK\x03", std::nullopt},
        {"four zip bytes", std::string("PK\x03\x04", 4), std::nullopt},
        {"workbook before word", test::make_cfb({{"WordDocument", "w"}, {"Workbook", "x"}}), Format::Spreadsheet},
        {"book", test::make_cfb({{"Book", "x"}}), Format::Spreadsheet},
        {"word", test::make_cfb({{"1Table", "t"}, {"WordDocument", "w"}}), Format::Doc},
        {"powerpoint", test::make_cfb({{"PowerPoint Document", "p"}}), Format::Ppt},
        {"encrypted ooxml", test::make_cfb({{"EncryptionInfo", "i"}, {"EncryptedPackage", "p"}}), std::nullopt},
        {"ods template", make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet-template\n"}}), Format::Ods},
        {"odf graphics", make_zip({{"mimetype", "application/vnd.oasis.opendocument.graphics"},
                                   {"META-INF/manifest.xml", manifest("application/vnd.oasis.opendocument.text")}}),
         std::nullopt},
        {"content type in upper case", make_zip({{"_rels/.rels", root_rels("word/document.xml")},
                                                 {"[Content_Types].xml", types_upper},
                                                 {"word/document.xml", "<x/>"}}),
         Format::Docx},
        {"root namespace", make_zip({{"_rels/.rels", root_rels("/main/doc.xml")},
                                     {"main/doc.xml", "<w:document xmlns:w=\"" + word_ns + "\"/>"}}),
         Format::Docx},
        {"strict root namespace", make_zip({{"_rels/.rels", root_rels("main/doc.xml")},
                                            {"main/doc.xml", "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"/>"}}),
         Format::Docx},
        {"custom main part", make_zip({{"_rels/.rels", root_rels("custom/main.xml")},
                                       {"custom/main.xml", "<o xmlns=\"urn:other\"/>"},
                                       {"word/document.xml", "<x/>"}}),
         std::nullopt},
        {"folder", make_zip({{"_rels/.rels", root_rels("ppt/presentation.xml")}}), Format::Pptx},
        {"workbook.bin", make_zip({{"xl/workbook.bin", "b"}}), Format::Spreadsheet},
        {"manifest", make_zip({{"META-INF/manifest.xml", manifest(" application/vnd.oasis.opendocument.presentation ")}}),
         Format::Odp},
        {"epub container", make_zip({{"META-INF/container.xml", "<container/>"}}), Format::Epub},
        {"plain text", "just some words", std::nullopt},
        {"html", "<html><body>x</body></html>", std::nullopt},
        {"csv", "a,b,c\n1,2,3\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect::from_bytes(c.bytes), c.want) << c.name;

    EXPECT_EQ(detect::mimetype_format("application/vnd.oasis.opendocument.text-template"), Format::Odt);
    EXPECT_EQ(detect::mimetype_format("application/epub+zip"), Format::Epub);
}

TEST(DedeviEntryPoints, ChooseAndDispatch)
{
    test::TempDir dir;
    // The extension is a known one, so the error has to come from the missing file itself and not
    // from the choice of a format.
    auto missing = to_markdown(dir.path() / "nope.docx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ConvertError::Kind::Io);

    // CSV has no signature, and detection by content finds nothing in such bytes, so the extension
    // decides here. The same bytes under .txt are refused further down, with a message that names
    // the path.
    test::write_text(dir.path() / "table.csv", "a,b\n1,2\n");
    auto csv = to_markdown(dir.path() / "table.csv");
    ASSERT_TRUE(csv) << csv.error().display();
    EXPECT_EQ(*csv, "| a | b |\n| --- | --- |\n| 1 | 2 |\n");

    test::write_text(dir.path() / "data.txt", "a,b\n1,2\n");
    const std::string txt = (dir.path() / "data.txt").string();
    EXPECT_EQ(to_markdown(txt).error().display(), "unsupported input: unrecognized file content and extension: " + txt);
    // A C string and a path must end in the same error as each other, so that neither overload
    // goes its own way.
    EXPECT_EQ(to_markdown(txt.c_str()).error(), to_markdown(std::filesystem::path(txt)).error());

    EXPECT_EQ(to_markdown(dir.path()).error().display(), "unsupported input: not a regular file");
    const auto fifo = dir.path() / "pipe.docx";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // The kind of file therefore has to be checked before it is opened; otherwise this test would
    // hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(to_markdown(fifo).error().display(), "unsupported input: not a regular file");

    // Bytes carry no file name, so there is no extension to fall back on, and the message asks for
    // an explicit format instead.
    EXPECT_EQ(to_markdown_bytes("", std::nullopt).error().message(), "unrecognized file content: name the format explicitly");
    // parse yields a document model, which the PDF path doesn't build, so it refuses the format
    // even though the bytes are recognized.
    EXPECT_EQ(formats::parse("%PDF-1.4", Format::Pdf).error().message(),
              "PDF converts directly to Markdown; use to_markdown or to_markdown_bytes");
    // A format the caller names wins over the content: a package with a presentation part stays
    // Docx when asked for as Docx. Detection runs when none is given.
    EXPECT_EQ(resolve_format(make_zip({{"ppt/presentation.xml", "<p/>"}}), Format::Docx), Format::Docx);
    EXPECT_EQ(resolve_format("%PDF-1.4 x", std::nullopt), Format::Pdf);
}

}  // namespace
}  // namespace pelunox::dedevi
