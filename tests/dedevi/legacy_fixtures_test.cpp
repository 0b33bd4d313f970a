// Legacy Word, PowerPoint and RTF documents made by real producers
// (LibreOffice headless and pandoc): the Markdown we write for them.

#include <gtest/gtest.h>

#include <fstream>

#include "dedevi/convert.hpp"
#include "dedevi/formats/rtf/rtf.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

const std::filesystem::path kLegacyFixtures = DEDEVI_FIXTURES_DIR;

std::string legacy_md(std::string_view file, std::optional<Format> format = std::nullopt)
{
    auto md = to_markdown_bytes(test::read_text(kLegacyFixtures / file), format);
    return md ? *md : "error: " + md.error().display();
}

TEST(LegacyFixtures, SampleDocuments)
{
    // sample.md through pandoc (rtf, odt) and LibreOffice (doc from the
    // odt, ppt from pandoc's pptx). Checked by hand: pandoc's RTF has no
    // list markup, only bullet characters and numbers in the text; the
    // presentation's table is a LibreOffice table object, whose text the
    // binary file keeps as separate shapes.
    const std::string body = "# Quarterly notes\n\nPlain text with **bold**, *italic* and a "
                             "[link](https://example.test/page).\n\n## Lists\n\n";
    const std::string table = "## Table\n\n| Region | Q1 | Q2 |\n| --- | --- | --- |\n| North | 10 | 12 |\n"
                              "| South | 7 | 9 |\n\nA note reference.[^1]\n\n[^1]: The note text.\n";
    EXPECT_EQ(legacy_md("sample.rtf"), "**Sample**\n\n# **Quarterly notes**\n\nPlain text with **bold**, *italic* "
                                       "and a [link](https://example.test/page).\n\n## **Lists**\n\n• first item\n\n"
                                       "• second item\n\n1\\. nested one\n\n2\\. nested two\n\n## **Table**\n\n"
                                       "| Region | Q1 | Q2 |\n| --- | --- | --- |\n| North | 10 | 12 |\n| South | 7 | 9 |\n\n"
                                       "A note reference.[^1]\n\n[^1]: The note text.\n");
    EXPECT_EQ(legacy_md("sample.doc"), "**Sample**\n\n" + body +
                                           "- first item\n\n- second item\n\n  1. nested one\n  2. nested two\n\n"
                                           "## Table\n\n| **Region** | **Q1** | **Q2** |\n| --- | --- | --- |\n"
                                           "| North | 10 | 12 |\n| South | 7 | 9 |\n\nA note reference.[^1]\n\n"
                                           "[^1]: The note text.\n");
    const std::string ppt = legacy_md("sample.ppt");
    EXPECT_TRUE(ppt.starts_with("## Sample\n\n**Quarterly notes**\n\nPlain text with **bold**, *italic* and a link.\n"))
        << ppt;
    EXPECT_NE(ppt.find("- nested one\n- nested two\n"), std::string::npos) << ppt;
}

TEST(LegacyFixtures, ProducedByLibreOffice)
{
    // legacy.fodt through LibreOffice as Word 97 and as RTF. Checked by
    // hand: the list labels compose their levels ("1.a."); the merged
    // header cell and the vertically merged "North" leave covered slots,
    // written empty; the nested table is a block of its outer cell. In the
    // RTF, LibreOffice ends the row that holds the nested table with \cell
    // and no \row, so its next row runs on in the same row. LibreOffice
    // writes the picture as a drawn object in the .doc, which is not read.
    const std::string head =
        "# Field report\n\nAn opening paragraph with **bold words**, a [web link](https://example.test/report) and a "
        "bookmark.[^1] And an endnote.[^2]\n\n## Steps\n\n1. Prepare\n\n   1.a. Gather tools\n\n   1.b. Check power\n\n"
        "        i) Mains\n\n2. Measure\n\n## Results\n\n";
    const std::string tail = "## Languages\n\nΕλληνικά, русский, فارسی, 日本語.\n\nA picture:\n\n[^1]: A footnote.\n\n"
                             "[^2]: An endnote.\n";
    EXPECT_EQ(legacy_md("legacy.doc"), head +
                                           "|  |  |  |\n| --- | --- | --- |\n| Site and depth |  | Note |\n"
                                           "| North | 12 m | Inner:<br>x<br>y |\n|  | 15 m | deep |\n\n" + tail);
    EXPECT_EQ(legacy_md("legacy.rtf"), head +
                                           "|  |  |  |  |  |\n| --- | --- | --- | --- | --- |\n"
                                           "| Site and depth |  | Note |  |  |\n"
                                           "| North | 12 m | Inner:<br>x / y | 15 m | deep |\n\n" + tail);
    auto rtf = formats::rtf::parse(test::read_text(kLegacyFixtures / "legacy.rtf"));
    ASSERT_TRUE(rtf);
    ASSERT_EQ(rtf->assets.size(), 1u);
    EXPECT_EQ(rtf->assets[0].name, "pict/0.png");
    // legacy-slides.md through pandoc, then LibreOffice (odp, then ppt):
    // titles are level-2 headings, the notes page (with its slide-number
    // field "*") follows its slide as a quote.
    EXPECT_EQ(legacy_md("legacy.ppt"),
              "## Quarterly review\n\n## Results\n\n- Revenue up\n\n- Costs **flat**\n\n  - nested detail\n\n"
              "> Speaker notes for results\n>\n> \\*\n\n## Обзор\n\nΕλληνικά и русский\n\n## Close\n\nThanks.\n");
}

TEST(LegacyFixtures, ProducedByPandoc)
{
    // features.md through pandoc's RTF writer: list numbers are text, the
    // heading style is bold, the table has a header row.
    const std::string md = legacy_md("features-pandoc.rtf");
    EXPECT_TRUE(md.starts_with("**Field guide**\n\n# **Overview**\n\nIntro with **bold**, *italic*, ~~struck~~ text"))
        << md;
    EXPECT_NE(md.find("| Item | Count | Note |\n| --- | --- | --- |\n| Apples | 3 | fresh |\n"), std::string::npos) << md;
    EXPECT_NE(md.find("Text with a footnote.[^1] And [an outside link](https://example.test/x)."), std::string::npos)
        << md;
    EXPECT_TRUE(md.ends_with("[^1]: The footnote body.\n")) << md;
}

TEST(LegacyFixtures, ReadFromTheFileAsFromMemory)
{
    // A file on disk has only the sectors its reader asks for read: the
    // Markdown is the same as from the whole file in memory. A compound
    // file that none of them reads goes to the reader its name gives,
    // whole.
    test::TempDir dir;
    for (const char* name : {"legacy.doc", "legacy.ppt", "sample.doc", "sample.ppt", "book.xls", "sample.xls"}) {
        const auto path = kLegacyFixtures / name;
        auto from_file = to_markdown(path);
        auto from_memory = to_markdown_bytes(test::read_text(path), std::nullopt);
        ASSERT_TRUE(from_file) << name << ": " << from_file.error().display();
        ASSERT_TRUE(from_memory) << name << ": " << from_memory.error().display();
        EXPECT_EQ(*from_file, *from_memory) << name;
        EXPECT_FALSE(from_file->empty()) << name;
    }
    std::string text = test::read_text(kLegacyFixtures / "legacy.doc");
    for (const std::string stream : {"WordDocument"}) {
        // The root's child renamed: no reader of compound files knows it.
        std::u16string wide(stream.begin(), stream.end());
        const std::string raw(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        const size_t at = text.find(raw);
        ASSERT_NE(at, std::string::npos);
        text[at] = 'X';
    }
    const auto renamed = dir.path() / "table.csv";
    std::ofstream(renamed, std::ios::binary) << text;
    auto from_file = to_markdown(renamed);
    auto from_memory = to_markdown_bytes(text, Format::Csv);
    ASSERT_EQ(from_file.has_value(), from_memory.has_value());
    if (from_file)
        EXPECT_EQ(*from_file, *from_memory);
    else
        EXPECT_EQ(from_file.error().display(), from_memory.error().display());
}

}  // namespace
}  // namespace pelunox::dedevi
