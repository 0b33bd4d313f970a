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

// Runs the whole path from parts to Markdown. A failed parse comes back as text starting with
// "error: ", so a comparison against expected Markdown fails with the reason in its message
// instead of dereferencing an empty result.
std::string docx_md(const DocxParts& parts)
{
    auto doc = formats::docx::parse(make_docx(parts));
    if (!doc)
        return "error: " + doc.error().display();
    return markdown::document_to_markdown(*doc);
}

// For tests that look into the block tree instead of the Markdown. ASSERT_TRUE can't be used here
// because it returns void from the enclosing function, so a failed parse is recorded with
// EXPECT_TRUE and an empty Document is returned. The test goes on after that, so callers check
// sizes before they index into the blocks.
Document doc_of(const DocxParts& parts)
{
    auto doc = formats::docx::parse(make_docx(parts));
    EXPECT_TRUE(doc) << doc.error().display();
    return doc ? std::move(*doc) : Document{};
}

// The inner text is put in as raw XML, unescaped, so properties can be repeated, misplaced or left
// unclosed on purpose. The id is what w:pStyle, w:rStyle, w:basedOn and the numbering links refer
// to.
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
    // Absent is kept apart from Off because a missing property leaves the inherited value alone,
    // while an explicit off replaces it. Just the spellings 0, off, none and false turn a property
    // off here. The match is case-sensitive, so "False" counts as on, as does an element with no
    // value.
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
        // The wrapper element declares the Word namespace so that the w: prefix resolves in each
        // fragment.
        auto root = xml::parse_xml(fmt::format("<w:x {}>{}</w:x>", test::kWordNs, c.xml));
        ASSERT_TRUE(root);
        // The parse result stands one level above the wrapper: its first child is w:x, and the
        // first child element of that is the w:rPr under test.
        const Element& rpr = *root->children[0].element->child_elems()[0];
        EXPECT_EQ(formats::docx::styles::on_off(rpr, "b"), c.expected) << c.xml;
    }
}

// Two rules meet here. Emphasis from the defaults and from styles combines by exclusive or, so two
// "on" values cancel each other, while a property set directly on a run replaces whatever the
// styles gave.
TEST(DocxStyles, EmphasisThroughStyleChainsAndDirectProperties)
{
    // Italic is on in the document defaults, so a plain run already reads as *x*. Each expected
    // value below has to be worked out from that starting point, not from plain text.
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
    // Traced: Bold over the italic default gives ***x***. BoldOnBold is on xor on, so bold is off
    // and the default italic stays: *x*. Italic is the default on xor the style's on, hence plain
    // x. A direct w:b on a Bold paragraph stays bold since it replaces, whereas the character
    // style BoldChar toggles the bold off. The two strike rows switch italic off directly so that
    // only the strike marks remain, and show that either kind of strike is enough.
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
        EXPECT_EQ(docx_md({.body = c.body, .styles = styles}), c.expected) << c.name;
}

TEST(DocxStyles, HeadingLevelsFromNamesAndOutlineLevels)
{
    // "Word" has a name that is no heading name and gives no outline level, so the search has to
    // go on to its base. "Body9" has a base that is a heading, which shows whether its own outline
    // level ends the search.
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
    // Heading names match whatever their case and trailing spaces, and a title is level 1. Outline
    // levels count from 0, so 3 gives four hash marks and 0 gives one. Level 9 is an answer in
    // itself, body text, and beats a heading style when set on the paragraph. The invalid -1 is no
    // answer, so the paragraph's style H3 still decides.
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
        EXPECT_EQ(docx_md({.body = c.body, .styles = styles}), c.expected) << c.body;
}

TEST(DocxStyles, TheFirstOfEachPropertyDecides)
{
    // Of a style's properties the first of each name counts, in the place
    // it belongs (not inside a table style's conditional formatting); a
    // later style of the same id replaces an earlier one; one without an
    // id is no style.
    const std::string styles =
        style("Dup", "<w:name w:val=\"heading 1\"/>") + style("Dup", "<w:name w:val=\"heading 2\"/>") +
        style("Ppr", "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>") +
        style("Rpr", "<w:rPr><w:i/></w:rPr><w:rPr><w:b/></w:rPr>") +
        style("Bold", "<w:rPr><w:b w:val=\"0\"/><w:b/></w:rPr>") +
        style("Cond", "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/></w:rPr></w:tblStylePr>") +
        style("Plain", "<w:name val=\"heading 3\"/>") +
        style("Named", "<w:name w:val=\"Body\"/><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Plain\"/>") +
        "<w:style w:type=\"paragraph\"><w:name w:val=\"heading 1\"/></w:style>" +
        style("Base", "<w:basedOn w:val=\"Rpr\"/><w:basedOn w:val=\"Bold\"/>");
    struct Case {
        std::string_view id;
        std::string_view expected;
    };
    // Traced: Ppr's outline level is in its second w:pPr and goes unread. Rpr keeps the italic of
    // its first w:rPr and never gets the bold of the second. Bold takes the leading w:val="0".
    // Named is called "Body" by its first name, so "heading 1" is ignored and its base Plain
    // supplies level 3. Base follows its first w:basedOn to Rpr and is italic.
    const Case cases[] = {
        {"Dup", "## x\n"}, {"Ppr", "x\n"},       {"Rpr", "*x*\n"},     {"Bold", "x\n"},
        {"Cond", "x\n"},   {"Plain", "### x\n"}, {"Named", "### x\n"}, {"Base", "*x*\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(docx_md({.body = para("x", fmt::format("<w:pStyle w:val=\"{}\"/>", c.id)), .styles = styles}),
                  c.expected)
            << c.id;

    // A corrupt styles part is no styles part: the document reads without.
    EXPECT_EQ(docx_md({.body = para("x", "<w:pStyle w:val=\"Dup\"/>"), .styles = styles + "<w:style w:a='1"}), "x\n");

    // A limit met in the part, in what is read or left out, fails the
    // document as it does in any other part.
    std::string deep, many;
    // The tags are never closed. The depth limit has to be met while they are being opened; if the
    // mismatch were reported first, this would be a corrupt part like the one above and the
    // document would read without it.
    for (size_t i = 0; i < limits::max_xml_depth; ++i)
        deep += "<w:tblPr>";
    // One node for each that the limit allows, so the elements wrapped around them take the part
    // over it.
    for (uint64_t i = 0; i < limits::max_xml_nodes; ++i)
        many += "<w:b/>";
    // The name of the limit is checked, not just the failure, so that a part rejected for some
    // other reason doesn't pass. The last entry puts the excess into w:latentStyles, outside any
    // style.
    const std::pair<std::string, std::string_view> overs[] = {
        {style("Deep", deep), "max_xml_depth"},
        {style("Many", "<w:rPr>" + many + "</w:rPr>"), "max_xml_nodes"},
        {"<w:latentStyles>" + many + "</w:latentStyles>", "max_xml_nodes"},
    };
    // The body is one paragraph without a style of its own; even that is enough to have the styles
    // part read and its limit error reported.
    for (const auto& [over, limit] : overs) {
        auto doc = formats::docx::parse(make_docx({.body = para("x"), .styles = styles + over}));
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().limit(), limit) << doc.error().display();
    }

    // The part is read when a paragraph first needs it, wherever the
    // paragraph stands (a table's cell, a footnote, a numbering style's
    // link); a body without one, a template's, never reads it.
    const std::string over = styles + overs[1].first;
    // Both fragments need the styles without any paragraph in the body: the note through the
    // paragraph inside it, the numbering definition through a link that names a style.
    const std::string note = "<w:footnote w:id=\"1\">" + para("n") + "</w:footnote>";
    const std::string linked = "<w:abstractNum w:abstractNumId=\"0\"><w:numStyleLink w:val=\"Rpr\"/></w:abstractNum>"
                               "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    // The oversized styles serve as a probe: an error shows that the part was read. The last two
    // bodies hold only section properties, so there the read can come from nothing but the
    // footnote or the numbering link.
    const DocxParts readers[] = {
        {.body = "<w:tbl><w:tr><w:tc>" + para("x") + "</w:tc></w:tr></w:tbl>", .styles = over},
        {.body = "<w:sectPr/>", .styles = over, .footnotes = note},
        {.body = "<w:sectPr/>", .styles = over, .numbering = linked},
    };
    for (const DocxParts& parts : readers) {
        auto doc = formats::docx::parse(make_docx(parts));
        ASSERT_FALSE(doc) << parts.body;
        EXPECT_EQ(doc.error().limit(), "max_xml_nodes") << doc.error().display();
    }
    // The same oversized styles and still no error, which shows that the part was left alone. Had
    // it been read, the result would be a text starting with "error: " and not an empty string.
    EXPECT_EQ(docx_md({.body = "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>", .styles = over}), "");
}

// Style A is named "heading 1", which would settle the heading level without looking at its base.
// The cycle must be found all the same, so that a document doesn't pass or fail depending on which
// property is asked for.
TEST(DocxStyles, BasedOnCycleFailsEvenWhenTheNameDecides)
{
    // A leads to B and back to A; Self is the shortest cycle, a style based on itself. B is left
    // out of the loop below since it is reached through A.
    const std::string styles = style("A", "<w:name w:val=\"heading 1\"/><w:basedOn w:val=\"B\"/>") +
                               style("B", "<w:basedOn w:val=\"A\"/>") + style("Self", "<w:basedOn w:val=\"Self\"/>");
    for (std::string_view id : {"A", "Self"}) {
        auto doc = formats::docx::parse(
            make_docx({.body = para("x", fmt::format("<w:pStyle w:val=\"{}\"/>", id)), .styles = styles}));
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().kind(), ConvertError::Kind::Malformed);
        // The message names the style at which the chain closes, here the same one that the
        // paragraph refers to.
        EXPECT_EQ(doc.error().detail(), fmt::format("style inheritance cycle at \"{}\"", id));
    }
}

TEST(DocxStyles, DeepChainUnderManyRunsIsWalkedOncePerStyle)
{
    // 20,000 styles each based on the next, the last bold; every run uses
    // the deepest. Walking the chain per run would cost 10^9 steps.
    constexpr int kDepth = 20000;
    std::string styles;
    // Style s0 is based on s1, s1 on s2 and so on up to s19999, the only one that carries bold.
    // Every style in the chain thus ends up bold, but the walk has to reach the far end to learn
    // it. At this depth a walk that used one stack frame per style would also be at risk.
    for (int i = 0; i < kDepth; ++i)
        styles += style(fmt::format("s{}", i), i + 1 < kDepth ? fmt::format("<w:basedOn w:val=\"s{}\"/>", i + 1)
                                                              : std::string("<w:rPr><w:b/></w:rPr>"));
    std::string body = "<w:p><w:pPr><w:pStyle w:val=\"s0\"/></w:pPr>";
    // The runs name s1 while the paragraph names s0, so two different styles have to be resolved,
    // both through the same long chain.
    for (int i = 0; i < 20000; ++i)
        body += "<w:r><w:rPr><w:rStyle w:val=\"s1\"/></w:rPr><w:t>x</w:t></w:r>";
    body += "</w:p>";
    Document doc = doc_of({.body = body, .styles = styles});
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto& inlines = std::get<Block::Paragraph>(doc.blocks[0].v).inlines;
    // One inline for each run: neighbours with the same formatting are not joined in the document
    // tree.
    ASSERT_EQ(inlines.size(), 20000u);
    // paragraph bold (s0's chain) xor run style bold (s1's chain): off.
    EXPECT_FALSE(std::get<Inline::Text>(inlines.back().v).bold);

    // A cycle deep in the chain still fails on first use.
    styles += style("loop", "<w:basedOn w:val=\"loop2\"/>") + style("loop2", "<w:basedOn w:val=\"loop\"/>");
    // The bold properties occur once, in the last style, and are 21 characters long. Replacing
    // them with a link to "loop" makes the chain run into the cycle between loop and loop2 after
    // 20,000 steps.
    styles = std::string(styles).replace(styles.find("<w:rPr><w:b/></w:rPr>"), 21, "<w:basedOn w:val=\"loop\"/>");
    auto failed = formats::docx::parse(make_docx({.body = body, .styles = styles}));
    ASSERT_FALSE(failed);
    // The error names the style where the cycle is entered, not s0, with which the paragraph
    // starts.
    EXPECT_EQ(failed.error().detail(), "style inheritance cycle at \"loop\"");
}

// Builds one numbering level that starts at 1. In the label pattern %1 stands for the number of
// level 0 and %2 for that of level 1, so the pattern's digits are one higher than the ilvl they
// refer to. Extra XML goes last, after the label text.
std::string lvl(int ilvl, std::string_view fmt_, std::string_view text, std::string_view extra = "")
{
    return fmt::format("<w:lvl w:ilvl=\"{}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"{}\"/>{}</w:lvl>",
                       ilvl, fmt_, text, extra);
}

// Numbers a paragraph directly, with no style involved. The num_id is that of the instance
// (w:num), which in turn points to an abstract definition.
std::string numbered(std::string_view text, int num_id, int ilvl)
{
    return para(text, fmt::format("<w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr>", ilvl, num_id));
}

// The label (or default marker) and number of every list item, in order.
std::vector<std::string> item_labels(const std::vector<Block>& blocks)
{
    std::vector<std::string> out;
    for (const auto& b : blocks) {
        const auto* l = std::get_if<List>(&b.v);
        if (!l)
            continue;
        // The count runs from the list's own start value. The argument of value_or is evaluated
        // even when the item has a label, so n moves on by one for every item and later default
        // markers keep the right number.
        uint64_t n = l->start;
        for (const auto& item : l->items) {
            out.push_back(item.label.value_or(marker_label(l->kind, n++)));
            // Only lists directly inside the item are followed; its paragraphs are passed over.
            // Each recursion puts two spaces in front, so the indentation of a label shows its
            // depth.
            std::vector<Block> nested;
            for (const auto& inner : item.blocks)
                if (std::holds_alternative<List>(inner.v))
                    nested.push_back(inner);
            for (auto& label : item_labels(nested))
                out.push_back("  " + label);
        }
    }
    return out;
}

TEST(DocxNumbering, LevelSequencesToLabels)
{
    struct Case {
        std::string_view name;
        std::string abstract_levels;
        std::vector<int> levels;
        std::vector<std::string> expected;
    };
    // Traced for levels 0, 1, 1, 0, 1: normally the second level-0 item sets level 1 back, giving
    // 2.1. With w:lvlRestart 0 it counts on from b) to c). Under w:isLgl the upper level appears
    // as a decimal in the lower label, 2.1, while its own label stays II. A pattern that refers to
    // a bullet level gets the marker "-" in place of a number, hence -.1.
    const Case cases[] = {
        {"level 1 restarts after a level-0 item", lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2."),
         {0, 1, 1, 0, 1}, {"1.", "  1.1.", "  1.2.", "2.", "  2.1."}},
        {"lvlRestart 0 never restarts", lvl(0, "decimal", "%1.") + lvl(1, "lowerLetter", "%2)", "<w:lvlRestart w:val=\"0\"/>"),
         {0, 1, 1, 0, 1}, {"1.", "  a)", "  b)", "2.", "  c)"}},
        {"legal numbering writes decimals", lvl(0, "upperRoman", "%1.") + lvl(1, "decimal", "%1.%2", "<w:isLgl/>"),
         {0, 0, 1}, {"I.", "II.", "  2.1"}},
        {"a reference to a bullet level", lvl(0, "bullet", "o") + lvl(1, "decimal", "%1.%2"),
         {0, 1}, {"-", "  -.1"}},
        {"label equal to the marker is dropped", lvl(0, "lowerRoman", "%1."), {0, 0, 0}, {"i.", "ii.", "iii."}},
    };
    for (const auto& c : cases) {
        std::string body;
        // All items use instance 1, so only the sequence of levels drives the counters.
        for (int level : c.levels)
            body += numbered("x", 1, level);
        const std::string numbering = "<w:abstractNum w:abstractNumId=\"0\">" + c.abstract_levels +
                                      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
        EXPECT_EQ(item_labels(doc_of({.body = body, .numbering = numbering}).blocks), c.expected) << c.name;
    }
}

TEST(DocxNumbering, InstancesOverridesAndUnknownDefinitions)
{
    // Instances 1 to 3 share abstract 0, and 3 overrides its start. Instance 4 leads to a level
    // with format none, 5 to a level with no format at all, and 6 to an abstract that isn't
    // defined. Abstract 1 also has a level 12, which no paragraph uses and which must not disturb
    // the reading of the others.
    const std::string numbering =
        "<w:abstractNum w:abstractNumId=\"0\">" + lvl(0, "decimal", "%1)") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"none\"/></w:lvl>"
        "<w:lvl w:ilvl=\"12\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>"
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>"
        "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/></w:num>"
        "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"99\"/></w:num>";
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view expected;
    };
    // In the first case a, b and c come out as three lists because the instance changes each time,
    // yet c is 2) since instance 1 keeps its count while instance 2 is in use. Every way of having
    // no usable definition ends in a plain paragraph: the text is kept and only the label is lost.
    const Case cases[] = {
        {"instances sharing a definition count apart", numbered("a", 1, 0) + numbered("b", 2, 0) + numbered("c", 1, 0),
         "1\\) a\n\n1\\) b\n\n2\\) c\n"},
        {"start override", numbered("a", 3, 0) + numbered("b", 3, 0), "5\\) a\n6\\) b\n"},
        {"none level is plain", numbered("a", 4, 0), "a\n"},
        {"missing numFmt is a bullet", numbered("a", 5, 0), "- a\n"},
        {"unknown abstract is plain", numbered("a", 6, 0), "a\n"},
        {"numId 0 is plain", numbered("a", 0, 0), "a\n"},
        {"undefined instance is plain", numbered("a", 7, 0), "a\n"},
    };
    for (const auto& c : cases) {
        logging::LogCapture log;
        EXPECT_EQ(docx_md({.body = c.body, .numbering = numbering}), c.expected) << c.name;
        // The warning is expected exactly once in every case, including those whose paragraphs
        // never use instance 6. It therefore belongs to reading the definitions and must not
        // depend on, or repeat with, their use.
        EXPECT_EQ(log.count(logging::Level::Warn, "numbering instance 6 references unknown abstract \"99\""), 1u) << c.name;
    }
}

// Negative values become 0 and a leading plus is accepted, but letters or a leading space give no
// value. A number too large for the counter is cut to 2147483647 as long as it fits in 64 bits;
// twenty nines do not fit, so there is no value at all.
TEST(DocxNumbering, StartValues)
{
    using formats::docx::numbering::parse_start;
    EXPECT_EQ(parse_start("-3"), 0u);
    EXPECT_EQ(parse_start("+7"), 7u);
    EXPECT_EQ(parse_start("abc"), std::nullopt);
    EXPECT_EQ(parse_start(" 1"), std::nullopt);
    EXPECT_EQ(parse_start("99999999999"), 2147483647u);
    EXPECT_EQ(parse_start("99999999999999999999"), std::nullopt);
}

TEST(DocxNumbering, StyleLinksHeadingsAndLevelsByStyle)
{
    // H1 names an instance but no level, and H2 gets its numbering only by being based on H1.
    // Which level each one uses is settled on the numbering side, by the w:pStyle inside the
    // levels below.
    const std::string styles =
        style("ListStyle", "<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr>", "numbering") +
        style("H1", "<w:name w:val=\"heading 1\"/><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>") +
        style("H2", "<w:name w:val=\"heading 2\"/><w:basedOn w:val=\"H1\"/>");
    const std::string numbering =
        "<w:abstractNum w:abstractNumId=\"0\">" + lvl(0, "decimal", "%1.", "<w:pStyle w:val=\"H1\"/>") +
        lvl(1, "decimal", "%1.%2", "<w:pStyle w:val=\"H2\"/>") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"ListStyle\"/></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>";
    // The empty H1 paragraph stands between Three and Four on purpose: it writes no block but
    // still uses up number 2, so Four is 3. The last item goes through instance 3, whose abstract
    // 1 links to ListStyle, which names instance 2 and so abstract 0. It has a counter of its own
    // and starts at 1 despite the headings before it.
    const std::string body = para("One", "<w:pStyle w:val=\"H1\"/>") + para("Two", "<w:pStyle w:val=\"H2\"/>") +
                             para("Three", "<w:pStyle w:val=\"H2\"/>") +
                             "<w:p><w:pPr><w:pStyle w:val=\"H1\"/></w:pPr></w:p>" + para("Four", "<w:pStyle w:val=\"H1\"/>") +
                             numbered("linked", 3, 0);
    EXPECT_EQ(docx_md({.body = body, .styles = styles, .numbering = numbering}),
              "# 1. One\n\n## 1.1 Two\n\n## 1.2 Three\n\n# 3. Four\n\n1. linked\n");

    // A style link that leads back to its own definition.
    const std::string looping = "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"ListStyle\"/></w:abstractNum>"
                                "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>";
    // ListStyle names instance 2, which uses abstract 1, which links to ListStyle again. The body
    // has no numbered paragraph, so the failure comes from the definitions alone.
    auto doc = formats::docx::parse(make_docx({.body = para("x"), .styles = styles, .numbering = looping}));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().detail(), "numbering indirection cycle at abstract \"1\"");
}

std::string repeated(std::string_view text, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

// The cell has one paragraph even when the text is empty, as in the continuation cells of a
// vertical merge. The properties element is left out when there are none, so the plain case is
// tested without it.
std::string tc(std::string_view text, std::string_view tcpr = "")
{
    return fmt::format("<w:tc>{}{}</w:tc>", tcpr.empty() ? "" : fmt::format("<w:tcPr>{}</w:tcPr>", tcpr), para(text));
}

std::string tr(std::string_view cells, std::string_view trpr = "")
{
    return fmt::format("<w:tr>{}{}</w:tr>", trpr.empty() ? "" : fmt::format("<w:trPr>{}</w:trPr>", trpr), cells);
}

// Each row of the table as cell texts, "^" for a covered slot, "" for an
// empty one, "(c×r)" after a text with spans.
std::vector<std::string> grid_of(const Block& block)
{
    // Slots are written by position in the grid, not by cell in the XML, so one merged cell shows
    // up as its text followed by a "^" in each further column or row that it covers.
    std::vector<std::string> rows;
    const auto& table = std::get<Table>(block.v);
    for (const auto& row : table.rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const CellSlot& slot = row[i];
            if (i > 0)
                line += "|";
            if (std::holds_alternative<Covered>(slot)) {
                line += "^";
                continue;
            }
            const Cell& cell = std::get<Cell>(slot);
            // Paragraph texts are joined with nothing between them, so content merged from two
            // cells reads as "ab". A nested table is only marked, not descended into.
            for (const auto& b : cell.blocks)
                if (const auto* p = std::get_if<Block::Paragraph>(&b.v))
                    line += inlines_to_plain_text(p->inlines);
                else if (std::holds_alternative<Table>(b.v))
                    line += "[table]";
            if (cell.colspan > 1 || cell.rowspan > 1)
                line += fmt::format("({}x{})", cell.colspan, cell.rowspan);
        }
        rows.push_back(line);
    }
    return rows;
}

TEST(DocxTables, GridsFromSpansMergesAndFillers)
{
    struct Case {
        std::string_view name;
        std::string rows;
        std::vector<std::string> expected;
    };
    // Traced: gridBefore 2 puts two empty slots before a and b, giving four columns, and gridAfter
    // "+3" fills the row of c to the same width. A gridSpan of 5000 is cut to 1000, so c is
    // followed by 999 covered slots. A w:vMerge without a value means continue. With no cell above
    // to join, a continuation stays an ordinary cell and keeps its text, but a filler above can be
    // joined and then grows to 1x2. Rows may differ in length; short ones are not padded.
    const Case cases[] = {
        {"gridBefore and gridAfter fillers",
         tr(tc("a") + tc("b"), "<w:gridBefore w:val=\"2\"/>") + tr(tc("c"), "<w:gridAfter w:val=\"+3\"/>") +
             tr(tc("d") + tc("e") + tc("f") + tc("g")),
         {"||a|b", "c|||", "d|e|f|g"}},
        {"gridSpan 0 is one column, 5000 is capped",
         tr(tc("a", "<w:gridSpan w:val=\"0\"/>") + tc("b")) + tr(tc("c", "<w:gridSpan w:val=\"5000\"/>")),
         {"a|b", "c(1000x1)" + repeated("|^", 999)}},
        {"restart, continue, continue",
         tr(tc("a", "<w:vMerge w:val=\"restart\"/>") + tc("b")) + tr(tc("", "<w:vMerge/>") + tc("c")) +
             tr(tc("", "<w:vMerge w:val=\"continue\"/>") + tc("d")),
         {"a(1x3)|b", "^|c", "^|d"}},
        {"continuation in the first row is an ordinary cell", tr(tc("a", "<w:vMerge/>") + tc("b")) + tr(tc("c") + tc("d")),
         {"a|b", "c|d"}},
        {"continuation beyond the row above", tr(tc("a")) + tr(tc("b") + tc("c", "<w:vMerge/>")) + tr(tc("d") + tc("e", "<w:vMerge/>")),
         {"a", "b|c", "d|e"}},
        {"continuation below a filler merges into it",
         tr(tc("a"), "<w:gridBefore w:val=\"1\"/>") + tr(tc("", "<w:vMerge/>") + tc("b")), {"(1x2)|a", "^|b"}},
        {"legacy hMerge joins content and span",
         tr(tc("a", "<w:hMerge w:val=\"restart\"/>") + tc("b", "<w:hMerge/>") + tc("c")) + tr(tc("d") + tc("e") + tc("f")),
         {"ab(2x1)|^|c", "d|e|f"}},
        {"cells inside a content control belong to the row",
         tr("<w:sdt><w:sdtContent>" + tc("a") + tc("b") + "</w:sdtContent></w:sdt>"), {"a|b"}},
        {"nested table", tr("<w:tc><w:tbl>" + tr(tc("inner")) + "</w:tbl></w:tc>" + tc("b")), {"[table]|b"}},
    };
    for (const auto& c : cases) {
        Document doc = doc_of({.body = "<w:tbl>" + c.rows + "</w:tbl>"});
        ASSERT_EQ(doc.blocks.size(), 1u) << c.name;
        EXPECT_EQ(grid_of(doc.blocks[0]), c.expected) << c.name;
    }
}

// Only header rows at the top in one unbroken run count: a and b make 2, and d is marked too but
// comes after the ordinary row c.
TEST(DocxTables, HeaderRowsAndTablesWithoutRows)
{
    const std::string header = "<w:tblHeader/>";
    Document doc = doc_of({.body = "<w:tbl>" + tr(tc("a"), header) + tr(tc("b"), header) + tr(tc("c")) + tr(tc("d"), header) +
                                   "</w:tbl>"});
    ASSERT_EQ(doc.blocks.size(), 1u);
    EXPECT_EQ(std::get<Table>(doc.blocks[0].v).header_rows, 2u);

    // A content control around whole rows differs from one around cells within a row: its rows are
    // not taken as rows of the table. The table then has none and gives no block, which leaves
    // just the paragraph after it.
    Document wrapped = doc_of({.body = "<w:tbl><w:sdt><w:sdtContent>" + tr(tc("a")) + "</w:sdtContent></w:sdt></w:tbl>" + para("after")});
    ASSERT_EQ(wrapped.blocks.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Block::Paragraph>(wrapped.blocks[0].v));
}

// A content control is transparent, so b joins the list that a began. The table does end that
// list, but not the numbering: a and b took 1 and 2, so the list after the table starts at 3.
TEST(DocxTables, ListsSplitAroundTablesAndContinueThroughContentControls)
{
    const std::string numbering = "<w:abstractNum w:abstractNumId=\"0\">" + lvl(0, "decimal", "%1.") +
                                  "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    const std::string body = numbered("a", 1, 0) + "<w:sdt><w:sdtContent>" + numbered("b", 1, 0) + "</w:sdtContent></w:sdt>" +
                             "<w:tbl>" + tr(tc("t")) + "</w:tbl>" + numbered("c", 1, 0);
    Document doc = doc_of({.body = body, .numbering = numbering});
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(std::get<List>(doc.blocks[0].v).items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Table>(doc.blocks[1].v));
    EXPECT_EQ(std::get<List>(doc.blocks[2].v).start, 3u);
}

TEST(DocxInlines, RunsFieldsLinksAndBookmarks)
{
    const std::string rels =
        "<Relationship Id=\"rIdX\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"https://example.test/a\" TargetMode=\"External\"/>";
    auto run = [](std::string_view inner) { return fmt::format("<w:r>{}</w:r>", inner); };
    // A complex field is spread over sibling runs: begin, the instruction text, separate, the
    // result, end. The reader has to carry its state from run to run, which is why each mark gets
    // a run of its own here.
    auto fld = [&](std::string_view type) { return run(fmt::format("<w:fldChar w:fldCharType=\"{}\"/>", type)); };
    struct Case {
        std::string_view name;
        std::string paragraph;
        std::string_view expected;
    };
    // Only the result of a field is shown, never its instruction, and a missing end mark must not
    // swallow the result. Links whose target can't be found keep their text. The anchor case puts
    // the bookmark after the link, so a reference may point forward. In the first case the
    // unmarked text loses its spaces while the preserved " b " keeps the leading one; its trailing
    // space falls away at the end of the paragraph.
    const Case cases[] = {
        {"t trims unless preserved", "<w:p><w:r><w:t>  a  </w:t><w:t xml:space=\"preserve\"> b </w:t></w:r></w:p>", "a b\n"},
        {"tab is a plain space inside bold", "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
         "**a b**\n"},
        {"deleted text dropped, inserted kept",
         "<w:p><w:del><w:r><w:delText>gone</w:delText><w:t>gone</w:t></w:r></w:del><w:ins>" + run("<w:t>kept</w:t>") + "</w:ins></w:p>",
         "kept\n"},
        {"complex field keeps its result only",
         "<w:p>" + fld("begin") + run("<w:instrText> PAGE </w:instrText>") + fld("separate") + run("<w:t>3</w:t>") + fld("end") + "</w:p>",
         "3\n"},
        {"field left open keeps its result",
         "<w:p>" + fld("begin") + run("<w:instrText>PAGE</w:instrText>") + fld("separate") + run("<w:t>7</w:t>") + "</w:p>", "7\n"},
        {"hyperlink field", "<w:p>" + fld("begin") + run("<w:instrText>HYPERLINK \"https://example.test/f\"</w:instrText>") +
                                fld("separate") + run("<w:t>site</w:t>") + fld("end") + "</w:p>",
         "[site](https://example.test/f)\n"},
        {"simple field", "<w:p><w:fldSimple w:instr=\" PAGE \">" + run("<w:t>9</w:t>") + "</w:fldSimple></w:p>", "9\n"},
        {"hyperlink by relationship", "<w:p><w:hyperlink r:id=\"rIdX\">" + run("<w:t>ext</w:t>") + "</w:hyperlink></w:p>",
         "[ext](https://example.test/a)\n"},
        {"hyperlink by anchor", "<w:p><w:hyperlink w:anchor=\"sec\">" + run("<w:t>in</w:t>") + "</w:hyperlink>" +
                                    "<w:bookmarkStart w:id=\"0\" w:name=\"sec\"/></w:p>",
         "[in](#sec)<a id=\"sec\"></a>\n"},
        {"hyperlink without target keeps text", "<w:p><w:hyperlink r:id=\"nope\">" + run("<w:t>plain</w:t>") + "</w:hyperlink></w:p>",
         "plain\n"},
        {"_GoBack makes no anchor", "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/>" + run("<w:t>x</w:t>") + "</w:p>", "x\n"},
        {"line break", "<w:p>" + run("<w:t>a</w:t><w:br/><w:t>b</w:t>") + "</w:p>", "a\\\nb\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(docx_md({.body = c.paragraph, .document_rels = rels}), c.expected) << c.name;
}

TEST(DocxNotes, ReferencesPairWithNotesSkippingSeparators)
{
    // Separators are left out by their type, whatever their id, and a note without an id can't be
    // referred to and is left out as well. Note 2 is kept although nothing refers to it, so two
    // notes remain.
    const std::string footnotes =
        "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
        "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p/></w:footnote>"
        "<w:footnote w:id=\"1\">" + para("The note.") + "</w:footnote>"
        "<w:footnote w:id=\"2\">" + para("Unreferenced.") + "</w:footnote>"
        "<w:footnote>" + para("No id.") + "</w:footnote>";
    Document doc = doc_of({.body = "<w:p><w:r><w:t>Text</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>",
                           .footnotes = footnotes});
    ASSERT_EQ(doc.notes.size(), 2u);
    EXPECT_EQ(doc.notes[0].id, "fn1");
    EXPECT_EQ(doc.notes[1].id, "fn2");
    // The nine characters are the body's line with its line end. The definitions of the notes that
    // follow are not compared here.
    EXPECT_EQ(markdown::document_to_markdown(doc).substr(0, 9), "Text[^1]\n");
}

constexpr std::string_view kImageRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Wraps the graphic in a paragraph and run of its own. With an empty description the attribute is
// left out altogether, since several cases depend on a picture having no description.
std::string drawing(std::string_view descr, std::string_view graphic)
{
    return fmt::format("<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"d\"{}/>"
                       "<a:graphic><a:graphicData>{}</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>",
                       descr.empty() ? "" : fmt::format(" descr=\"{}\"", descr), graphic);
}

// As soon as one image is found, only the images are reported and any text around them is dropped;
// without an image the whole document is given as Markdown. A case that expects plain text
// therefore also shows that no top-level paragraph holds an image.
std::string images_or_markdown(const Document& doc)
{
    std::string out;
    for (const auto& b : doc.blocks)
        if (const auto* p = std::get_if<Block::Paragraph>(&b.v))
            for (const auto& i : p->inlines)
                if (const auto* image = std::get_if<Inline::Image>(&i.v)) {
                    std::string source = "none";
                    // The source holds an index into the document's assets, not a name. Using at()
                    // makes a wrong index throw instead of reading past the end.
                    if (image->source && image->source->kind == ImageSource::Kind::Asset)
                        source = "asset " + doc.assets.at(image->source->asset).name;
                    else if (image->source)
                        source = image->source->url;
                    out += fmt::format("[{} -> {}]", image->alt, source);
                }
    return out.empty() ? markdown::document_to_markdown(doc) : out;
}

TEST(DocxDrawings, PicturesTextBoxesChartsAndObjects)
{
    // The parts behind rGone and rChart are never added to the package, so those relationships
    // resolve to a name with nothing behind it. The link rLink is external and needs no part.
    const std::string rels =
        fmt::format("<Relationship Id=\"rImg\" Type=\"{0}\" Target=\"media/pic.png\"/>"
                    "<Relationship Id=\"rGone\" Type=\"{0}\" Target=\"media/missing.png\"/>"
                    "<Relationship Id=\"rLink\" Type=\"{0}\" Target=\"https://example.test/p.png\" TargetMode=\"External\"/>"
                    "<Relationship Id=\"rChart\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
                    "Target=\"charts/missing.xml\"/>"
                    "<Relationship Id=\"rOle\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject\" "
                    "Target=\"embeddings/sheet.bin\"/>",
                    kImageRel);
    const std::string blip = "<a:blip r:embed=\"rImg\"/>";
    const std::string textbox = "<w:txbxContent>" + para("boxed") + "</w:txbxContent>";
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view expected;  // images as [alt -> source], other blocks as Markdown
    };
    // A missing picture part leaves an image without a source if there is a description to show,
    // and nothing otherwise; a chart with a missing part gives nothing even when described. Of the
    // two forms in mc:AlternateContent only one is read, or "boxed" would appear twice. A text box
    // wins over a picture in the same drawing and cuts the paragraph around it in two. An embedded
    // object points to its own data, not to its preview picture, and takes its ProgID for want of
    // a description.
    const Case cases[] = {
        {"picture with description", drawing("A chart", blip), "[A chart -> asset word/media/pic.png]"},
        {"linked picture", drawing("", "<a:blip r:link=\"rLink\"/>"), "[ -> https://example.test/p.png]"},
        {"missing part with description", drawing("gone", "<a:blip r:embed=\"rGone\"/>"), "[gone -> none]"},
        {"missing part without description", drawing("", "<a:blip r:embed=\"rGone\"/>") + para("x"), "x\n"},
        {"text box read once despite its fallback",
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:docPr id=\"1\" name=\"t\"/>"
         "<a:graphic><a:graphicData><wps:wsp><wps:txbx>" + textbox + "</wps:txbx></wps:wsp></a:graphicData></a:graphic>"
         "</wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + textbox +
         "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "boxed\n"},
        {"group with picture and text box keeps the text box",
         drawing("pic", blip + "<wps:wsp><wps:txbx>" + textbox + "</wps:txbx></wps:wsp>"), "boxed\n"},
        {"text box splits its paragraph", "<w:p><w:r><w:t>before</w:t></w:r><w:r><w:pict><v:shape><v:textbox>" + textbox +
                                              "</v:textbox></v:shape></w:pict></w:r><w:r><w:t>after</w:t></w:r></w:p>",
         "before\n\nboxed\n\nafter\n"},
        {"chart whose part is missing gives nothing", drawing("described", "<c:chart r:id=\"rChart\"/>") + para("x"), "x\n"},
        {"embedded object without description",
         "<w:p><w:r><w:object><v:shape><v:imagedata r:id=\"rImg\"/></v:shape>"
         "<o:OLEObject ProgID=\"Excel.Sheet.12\" r:id=\"rOle\"/></w:object></w:r></w:p>",
         "[Embedded object: Excel.Sheet.12 -> asset word/embeddings/sheet.bin]"},
        {"nothing at all", drawing("", "") + para("x"), "x\n"},
    };
    for (const auto& c : cases) {
        // The parts are set in a second step since the extra files are the same for every case,
        // while the body changes.
        DocxParts parts{.body = c.body, .document_rels = rels};
        parts.extra = {{"word/media/pic.png", "\x89PNG"}, {"word/embeddings/sheet.bin", "ole"}};
        EXPECT_EQ(images_or_markdown(doc_of(parts)), c.expected) << c.name;
    }
}

// The relationships list a before b, but the body uses b, a, b. The assets must follow the body's
// order, and the second use of b must not add a third entry.
TEST(DocxDrawings, AssetsAreNamedOnceInOrderOfFirstUse)
{
    const std::string rels = fmt::format("<Relationship Id=\"rA\" Type=\"{0}\" Target=\"media/a.png\"/>"
                                         "<Relationship Id=\"rB\" Type=\"{0}\" Target=\"media/b.jpeg\"/>",
                                         kImageRel);
    DocxParts parts{.body = drawing("b", "<a:blip r:embed=\"rB\"/>") + drawing("a", "<a:blip r:embed=\"rA\"/>") +
                            drawing("b again", "<a:blip r:embed=\"rB\"/>"),
                    .document_rels = rels};
    parts.extra = {{"word/media/a.png", "png"}, {"word/media/b.jpeg", "jpeg"}};
    Document doc = doc_of(parts);
    ASSERT_EQ(doc.assets.size(), 2u);
    EXPECT_EQ(doc.assets[0].name, "word/media/b.jpeg");
    EXPECT_EQ(doc.assets[0].media_type, "image/jpeg");
    EXPECT_EQ(doc.assets[1].name, "word/media/a.png");
    EXPECT_TRUE(doc.assets[0].data.empty());  // names only: Markdown never shows the bytes
    const auto& first = std::get<Inline::Image>(std::get<Block::Paragraph>(doc.blocks[0].v).inlines[0].v);
    const auto& third = std::get<Inline::Image>(std::get<Block::Paragraph>(doc.blocks[2].v).inlines[0].v);
    // Equal sources mean that both images refer to the same asset entry, while their descriptions
    // remain their own.
    EXPECT_EQ(first.source, third.source);
}

TEST(DocxPackage, DriverFallbacksAndErrors)
{
    const std::string doc_xml = fmt::format("<w:document {}><w:body>{}</w:body></w:document>", test::kWordNs, para("hello"));
    // Wraps the entries for a relationships part. These packages are zipped by hand, without
    // make_docx, so that parts it would supply can be left out or put elsewhere.
    auto rels = [](std::string_view inner) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + std::string(inner) +
               "</Relationships>";
    };
    const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    // The main part found through the relationship, its styles beside it.
    {
        std::string styles = fmt::format("<w:styles {}><w:style w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style></w:styles>",
                                         test::kWordNs);
        std::string body = fmt::format("<w:document {}><w:body>{}</w:body></w:document>", test::kWordNs,
                                       para("Moved", "<w:pStyle w:val=\"H\"/>"));
        // Two relationships claim to be the main document, and the first one listed points to
        // other.xml, which isn't in the package. The reader has to settle on document2.xml. The
        // styles have no relationship of their own, so the heading in the result shows that
        // word/styles.xml was found by its place.
        auto bytes = test::make_zip({{"_rels/.rels", rels(fmt::format("<Relationship Id=\"rId2\" Type=\"{0}\" Target=\"/word/other.xml\"/>"
                                                                       "<Relationship Id=\"rId10\" Type=\"{0}\" Target=\"/word/document2.xml\"/>", office))},
                                     {"word/document2.xml", body},
                                     {"word/styles.xml", styles}});
        auto doc = formats::docx::parse(bytes);
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(markdown::document_to_markdown(*doc), "# Moved\n");
    }
    // No package relationships: word/document.xml.
    {
        // The package holds this one part and nothing else, so styles, numbering and relationships
        // must all be optional.
        auto doc = formats::docx::parse(test::make_zip({{"word/document.xml", doc_xml}}));
        ASSERT_TRUE(doc);
        EXPECT_EQ(markdown::document_to_markdown(*doc), "hello\n");
    }
    // An unresolvable styles target warns once and falls back to styles.xml.
    {
        // The capture has to exist before the parse, since the warning is logged during it.
        logging::LogCapture log;
        auto doc = formats::docx::parse(test::make_zip(
            {{"word/document.xml", doc_xml},
             {"word/_rels/document.xml.rels",
              rels("<Relationship Id=\"s\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                   "Target=\"st%2Fyles.xml\"/>")}}));
        ASSERT_TRUE(doc);
        // The target has a slash hidden in the escape %2F, so it can't be turned into a part name.
        // No styles.xml is present either, and the document still reads; a bad target costs a
        // warning, not the document.
        EXPECT_EQ(log.count(logging::Level::Warn, "skipping unresolvable related-part target \"st%2Fyles.xml\""), 1u);
    }
    // No body, an encrypted compound file, a legacy compound file, not a package.
    struct Failing {
        std::string bytes;
        ConvertError::Kind kind;
        std::string_view display;
    };
    // A compound file is told apart by its streams: EncryptionInfo and EncryptedPackage mean an
    // encrypted document, WordDocument the older binary format, which is reported as malformed. A
    // zip file without a main document part is a different kind of error from one whose main part
    // lacks a body.
    const Failing failing[] = {
        {test::make_zip({{"word/document.xml", fmt::format("<w:document {}/>", test::kWordNs)}}), ConvertError::Kind::Malformed,
         "malformed document (word/document.xml): no document body"},
        {test::make_cfb({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}}), ConvertError::Kind::Encrypted, ""},
        {test::make_cfb({{"WordDocument", "x"}}), ConvertError::Kind::Malformed, ""},
        {test::make_zip({{"other.xml", "<x/>"}}), ConvertError::Kind::MissingPart, ""},
    };
    for (const auto& f : failing) {
        auto doc = formats::docx::parse(f.bytes);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().kind(), f.kind) << doc.error().display();
        // An empty display means that only the kind of error is fixed by the test and its wording
        // may change.
        if (!f.display.empty()) {
            EXPECT_EQ(doc.error().display(), f.display);
        }
    }
}

}  // namespace
}  // namespace pelunox::dedevi
