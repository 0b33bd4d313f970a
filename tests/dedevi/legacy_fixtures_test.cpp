// Legacy Word, PowerPoint and RTF documents made by real producers
// (LibreOffice headless and pandoc): the Markdown we write for them.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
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

}  // namespace
}  // namespace pelunox::dedevi
