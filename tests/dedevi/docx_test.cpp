// The Word reader on small packages written in memory: paragraph kinds,
// run emphasis through styles, numbering labels, tables, fields, links,
// drawings, notes and the package driver's fallbacks and errors.

#include <gtest/gtest.h>

#include "dedevi/formats/docx/docx.hpp"
#include "dedevi/formats/docx/numbering.hpp"
#include "dedevi/formats/docx/styles.hpp"
#include "dedevi/log.hpp"
#include "dedevi/ooxml_builders.hpp"
#include "dedevi/render/markdown/document.hpp"

namespace pelunox::dedevi {
namespace {

using test::DocxParts;
using test::make_docx;
using test::para;

std::string md(const DocxParts& parts)
{
    auto doc = formats::docx::parse(make_docx(parts));
    if (!doc)
        return "error: " + doc.error().display();
    return markdown::document_to_markdown(*doc);
}

Document doc_of(const DocxParts& parts)
{
    auto doc = formats::docx::parse(make_docx(parts));
    EXPECT_TRUE(doc) << doc.error().display();
    return doc ? std::move(*doc) : Document{};
}

std::string style(std::string_view id, std::string_view inner, std::string_view type = "paragraph")
{
    return fmt::format("<w:style w:type=\"{}\" w:styleId=\"{}\">{}</w:style>", type, id, inner);
}

TEST(DocxStyles, OnOffValues)
{
    struct Case {
        std::string_view xml;
        formats::docx::OnOff expected;
    };
    using formats::docx::OnOff;
    const Case cases[] = {
        {"<w:rPr/>", OnOff::Absent},
        {"<w:rPr><w:b/></w:rPr>", OnOff::On},
        {"<w:rPr><w:b w:val=\"0\"/></w:rPr>", OnOff::Off},
        {"<w:rPr><w:b w:val=\"off\"/></w:rPr>", OnOff::Off},
        {"<w:rPr><w:b w:val=\"none\"/></w:rPr>", OnOff::Off},
        {"<w:rPr><w:b w:val=\"false\"/></w:rPr>", OnOff::Off},
        {"<w:rPr><w:b w:val=\"False\"/></w:rPr>", OnOff::On},
        {"<w:rPr><w:b w:val=\"1\"/></w:rPr>", OnOff::On},
        {"<w:rPr><w:b val=\"0\"/></w:rPr>", OnOff::Off},  // the plain attribute counts too
        {"<w:rPr><w:b w:val=\"on\"/><w:b w:val=\"0\"/></w:rPr>", OnOff::On},  // the first one decides
    };
    for (const auto& c : cases) {
        auto root = xml::parse_xml(fmt::format("<w:x {}>{}</w:x>", test::kWordNs, c.xml));
        ASSERT_TRUE(root);
        const Element& rpr = *root->children[0].element->child_elems()[0];
        EXPECT_EQ(formats::docx::styles::on_off(rpr, "b"), c.expected) << c.xml;
    }
}

TEST(DocxStyles, EmphasisThroughStyleChainsAndDirectProperties)
{
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:i/></w:rPr></w:rPrDefault></w:docDefaults>" +
        style("Bold", "<w:rPr><w:b/></w:rPr>") + style("BoldOnBold", "<w:basedOn w:val=\"Bold\"/><w:rPr><w:b/></w:rPr>") +
        style("Italic", "<w:rPr><w:i/></w:rPr>") +
        style("BoldChar", "<w:rPr><w:b/></w:rPr>", "character");
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view expected;
    };
    const Case cases[] = {
        {"defaults alone", para("x"), "*x*\n"},
        {"bold style", para("x", "<w:pStyle w:val=\"Bold\"/>"), "***x***\n"},
        {"style and its base both bold cancel", para("x", "<w:pStyle w:val=\"BoldOnBold\"/>"), "*x*\n"},
        {"style toggling the default italic", para("x", "<w:pStyle w:val=\"Italic\"/>"), "x\n"},
        {"run b off in a bold paragraph", para("x", "<w:pStyle w:val=\"Bold\"/>", "<w:b w:val=\"0\"/>"), "*x*\n"},
        {"run b on replaces, not toggles", para("x", "<w:pStyle w:val=\"Bold\"/>", "<w:b/>"), "***x***\n"},
        {"run style toggles bold off", para("x", "<w:pStyle w:val=\"Bold\"/>", "<w:rStyle w:val=\"BoldChar\"/>"), "*x*\n"},
        {"strike off, dstrike on", para("x", "", "<w:i w:val=\"0\"/><w:strike w:val=\"0\"/><w:dstrike/>"), "~~x~~\n"},
        {"strike on, dstrike off", para("x", "", "<w:i w:val=\"0\"/><w:strike/><w:dstrike w:val=\"0\"/>"), "~~x~~\n"},
        {"unknown style id", para("x", "<w:pStyle w:val=\"Nope\"/>"), "*x*\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md({.body = c.body, .styles = styles}), c.expected) << c.name;
}

TEST(DocxStyles, HeadingLevelsFromNamesAndOutlineLevels)
{
    const std::string styles = style("H2", "<w:name w:val=\"HeAdInG 2\"/>") +
                               style("H3", "<w:name w:val=\"heading 3  \"/>") +
                               style("Word", "<w:name w:val=\"heading two\"/><w:basedOn w:val=\"H2\"/>") +
                               style("Title", "<w:name w:val=\"TITLE\"/>") +
                               style("Outline", "<w:pPr><w:outlineLvl w:val=\"3\"/></w:pPr>") +
                               style("Body9", "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr><w:basedOn w:val=\"H2\"/>");
    struct Case {
        std::string body;
        std::string_view expected;
    };
    const Case cases[] = {
        {para("x", "<w:pStyle w:val=\"H2\"/>"), "## x\n"},
        {para("x", "<w:pStyle w:val=\"H3\"/>"), "### x\n"},
        {para("x", "<w:pStyle w:val=\"Word\"/>"), "## x\n"},  // falls through to its base
        {para("x", "<w:pStyle w:val=\"Title\"/>"), "# x\n"},
        {para("x", "<w:pStyle w:val=\"Outline\"/>"), "#### x\n"},
        {para("x", "<w:pStyle w:val=\"Body9\"/>"), "x\n"},  // outline level 9: its base is never asked
        {para("x", "<w:pStyle w:val=\"H2\"/><w:outlineLvl w:val=\"9\"/>"), "x\n"},
        {para("x", "<w:outlineLvl w:val=\"0\"/>"), "# x\n"},
        {para("x", "<w:outlineLvl w:val=\"-1\"/><w:pStyle w:val=\"H3\"/>"), "### x\n"},
        {"<w:p><w:pPr><w:pStyle w:val=\"H2\"/></w:pPr></w:p>", ""},  // empty heading: no block
    };
    for (const auto& c : cases)
        EXPECT_EQ(md({.body = c.body, .styles = styles}), c.expected) << c.body;
}

TEST(DocxStyles, BasedOnCycleFailsEvenWhenTheNameDecides)
{
    const std::string styles = style("A", "<w:name w:val=\"heading 1\"/><w:basedOn w:val=\"B\"/>") +
                               style("B", "<w:basedOn w:val=\"A\"/>") + style("Self", "<w:basedOn w:val=\"Self\"/>");
    for (std::string_view id : {"A", "Self"}) {
        auto doc = formats::docx::parse(make_docx({.body = para("x", fmt::format("<w:pStyle w:val=\"{}\"/>", id)), .styles = styles}));
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().kind(), ConvertError::Kind::Malformed);
        EXPECT_EQ(doc.error().detail(), fmt::format("style inheritance cycle at \"{}\"", id));
    }
}

TEST(DocxStyles, DeepChainUnderManyRunsIsWalkedOncePerStyle)
{
    // 20,000 styles each based on the next, the last bold; every run uses
    // the deepest. Walking the chain per run would cost 10^9 steps.
    constexpr int kDepth = 20000;
    std::string styles;
    for (int i = 0; i < kDepth; ++i)
        styles += style(fmt::format("s{}", i), i + 1 < kDepth ? fmt::format("<w:basedOn w:val=\"s{}\"/>", i + 1)
                                                              : std::string("<w:rPr><w:b/></w:rPr>"));
    std::string body = "<w:p><w:pPr><w:pStyle w:val=\"s0\"/></w:pPr>";
    for (int i = 0; i < 20000; ++i)
        body += "<w:r><w:rPr><w:rStyle w:val=\"s1\"/></w:rPr><w:t>x</w:t></w:r>";
    body += "</w:p>";
    Document doc = doc_of({.body = body, .styles = styles});
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto& inlines = std::get<Block::Paragraph>(doc.blocks[0].v).inlines;
    ASSERT_EQ(inlines.size(), 20000u);
    // paragraph bold (s0's chain) xor run style bold (s1's chain): off.
    EXPECT_FALSE(std::get<Inline::Text>(inlines.back().v).bold);

    // A cycle deep in the chain still fails on first use.
    styles += style("loop", "<w:basedOn w:val=\"loop2\"/>") + style("loop2", "<w:basedOn w:val=\"loop\"/>");
    styles = std::string(styles).replace(styles.find("<w:rPr><w:b/></w:rPr>"), 21, "<w:basedOn w:val=\"loop\"/>");
    auto failed = formats::docx::parse(make_docx({.body = body, .styles = styles}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail(), "style inheritance cycle at \"loop\"");
}

}  // namespace
}  // namespace pelunox::dedevi
