// The PowerPoint reader on small presentations written in memory: the text
// style cascade through master, layout and shape, numbering per text body,
// titles, slide anchors and links, notes, tables and the driver's errors.

#include <gtest/gtest.h>

#include "dedevi/formats/pptx/pptx.hpp"
#include "dedevi/log.hpp"
#include "dedevi/ooxml_builders.hpp"
#include "dedevi/render/markdown/document.hpp"

namespace pelunox::dedevi {
namespace {

using formats::pptx::TextProps;
using test::make_pptx;
using test::PptxParts;
using test::shape;

// Checks the PowerPoint reader end to end by wrapping small XML fragments into a package, parsing
// it and comparing the outcome. slides_md is the usual route: package, parsed document, Markdown,
// with a parse error turned into text starting "error: " so that one string comparison covers
// success and failure alike. slide_p and auto_num build fragments that nest, the output of
// auto_num being the second argument of slide_p. ppr_of skips the package and feeds one element to
// the cascade code. The table and object tests read the parsed document itself, since spans,
// assets and missing sources have to be checked there.
std::string slides_md(const PptxParts& parts)
{
    auto doc = formats::pptx::parse(make_pptx(parts));
    if (!doc)
        return "error: " + doc.error().display();
    return markdown::document_to_markdown(*doc);
}

std::string slide_p(std::string_view text, std::string_view ppr = "", std::string_view rpr = "")
{
    // The two property arguments have different shapes. ppr is everything after the opening "a:pPr
    // ", so it must close its own tag and start with the closing bracket when it has no
    // attributes; rpr is attributes only. The text goes in unescaped and must already be valid
    // XML.
    return fmt::format("<a:p>{}<a:r>{}<a:t>{}</a:t></a:r></a:p>", ppr.empty() ? "" : fmt::format("<a:pPr {}", ppr),
                       rpr.empty() ? "" : fmt::format("<a:rPr {}/>", rpr), text);
}

// a:pPr with attributes and children: "lvl=\"1\"><a:buChar char=\"-\"/></a:pPr>"
std::string auto_num(int level, std::string_view type = "arabicPeriod", std::string_view start = "")
{
    // An empty start leaves startAt out entirely, which is a different input from the present but
    // empty startAt in the cascade test.
    return fmt::format("lvl=\"{}\"><a:buAutoNum type=\"{}\"{}/></a:pPr>", level, type,
                       start.empty() ? "" : fmt::format(" startAt=\"{}\"", start));
}

// Parses the children inside an a:pPr that declares the namespaces, because the prefixes in the
// fragment would not resolve without it. The parser returns a node above the document element, so
// the a:pPr is its first child.
TextProps ppr_of(std::string_view inner)
{
    auto root = xml::parse_xml(fmt::format("<a:pPr {}>{}</a:pPr>", test::kPresentationNs, inner));
    EXPECT_TRUE(root);
    return formats::pptx::cascade::paragraph_props(*root->children[0].element);
}

TEST(PptxCascade, BulletGroupsStartValuesAndWraps)
{
    // The marker, wrap and start columns count only in rows that expect AutoNum; in the other rows
    // they are filler.
    struct Case {
        std::string_view xml;
        uint8_t bullet;
        MarkerKind marker;
        formats::pptx::NumWrap wrap;
        int64_t start;
    };
    using W = formats::pptx::NumWrap;
    // buNone wins over buChar in either order, and buAutoNum wins over buChar. Start values end up
    // in 1 to 32767: "0" and "-3" give 1, "40000" gives 32767, "+5" gives 5, and text that is not
    // a whole number ("5a", "+", empty) gives 1. Kind and wrap are read separately: "ParenR" alone
    // keeps the decimal kind but still sets its wrap, while the unknown "abc" falls back to
    // decimal with a period. Without any bullet element the result is Inherit, not None.
    const Case cases[] = {
        {"<a:buChar char=\"-\"/><a:buNone/>", TextProps::None, MarkerKind::Decimal, W::Period, 1},
        {"<a:buNone/><a:buChar char=\"-\"/>", TextProps::None, MarkerKind::Decimal, W::Period, 1},
        {"<a:buChar char=\"-\"/><a:buAutoNum type=\"alphaLcParenR\"/>", TextProps::AutoNum, MarkerKind::LowerAlpha, W::ParenR, 1},
        {"<a:buAutoNum type=\"romanUcPeriod\" startAt=\"0\"/>", TextProps::AutoNum, MarkerKind::UpperRoman, W::Period, 1},
        {"<a:buAutoNum type=\"arabicPlain\" startAt=\"-3\"/>", TextProps::AutoNum, MarkerKind::Decimal, W::Plain, 1},
        {"<a:buAutoNum type=\"circleNumDbPlain\" startAt=\"40000\"/>", TextProps::AutoNum, MarkerKind::Decimal, W::Plain, 32767},
        {"<a:buAutoNum type=\"alphaUcParenBoth\" startAt=\"+5\"/>", TextProps::AutoNum, MarkerKind::UpperAlpha, W::ParenBoth, 5},
        {"<a:buAutoNum type=\"abc\" startAt=\"5a\"/>", TextProps::AutoNum, MarkerKind::Decimal, W::Period, 1},
        {"<a:buAutoNum type=\"ParenR\" startAt=\"+\"/>", TextProps::AutoNum, MarkerKind::Decimal, W::ParenR, 1},
        {"<a:buAutoNum startAt=\"\"/>", TextProps::AutoNum, MarkerKind::Decimal, W::Period, 1},
        {"<a:defRPr b=\"1\"/>", TextProps::Inherit, MarkerKind::Decimal, W::Period, 1},
    };
    for (const auto& c : cases) {
        TextProps props = ppr_of(c.xml);
        EXPECT_EQ(props.bullet, c.bullet) << c.xml;
        if (c.bullet == TextProps::AutoNum) {
            EXPECT_EQ(props.marker, c.marker) << c.xml;
            EXPECT_EQ(props.wrap, c.wrap) << c.xml;
            EXPECT_EQ(props.start, c.start) << c.xml;
        }
    }
    // "yes" does not count as a true value, and a double strike counts as struck just as a single
    // one does.
    EXPECT_EQ(ppr_of("<a:defRPr b=\"1\" i=\"yes\" strike=\"noStrike\"/>").bold, true);
    EXPECT_EQ(ppr_of("<a:defRPr b=\"1\" i=\"yes\" strike=\"noStrike\"/>").italic, false);
    EXPECT_EQ(ppr_of("<a:defRPr strike=\"dblStrike\"/>").strike, true);
}

TEST(PptxText, NumberingPerTextBody)
{
    struct Case {
        std::string_view name;
        std::string paragraphs;
        std::string_view expected;
    };
    // In the first case d continues level 0 at 2, and e starts again at 1 because a level 0 item
    // came between. An empty numbered paragraph ends the list but uses up no number, so b is still
    // 2. Start 5 with upper-case letters and both parentheses gives (E), the fifth letter.
    const Case cases[] = {
        {"levels 0,1,1,0,1 restart the deeper level",
         slide_p("a", auto_num(0)) + slide_p("b", auto_num(1)) + slide_p("c", auto_num(1)) + slide_p("d", auto_num(0)) + slide_p("e", auto_num(1)),
         "1. a\n\n   1. b\n   2. c\n\n2. d\n\n   1. e\n"},
        {"a plain paragraph splits the list, numbering goes on",
         slide_p("a", auto_num(0)) + slide_p("b", auto_num(0)) + slide_p("plain", "><a:buNone/></a:pPr>") + slide_p("c", auto_num(0)),
         "1. a\n2. b\n\nplain\n\n3. c\n"},
        {"an empty paragraph splits the list",
         slide_p("a", auto_num(0)) + "<a:p><a:pPr><a:buAutoNum type=\"arabicPeriod\"/></a:pPr></a:p>" + slide_p("b", auto_num(0)),
         "1. a\n\n2. b\n"},
        {"wrap and start", slide_p("x", auto_num(0, "alphaUcParenBoth", "5")), "(E) x\n"},
        {"level above 8 uses entry 8", slide_p("x", "lvl=\"12\"><a:buChar char=\"-\"/></a:pPr>"), "- x\n"},
    };
    // Every case is parsed as its own presentation, so no counter carries over from the case
    // before.
    for (const auto& c : cases)
        EXPECT_EQ(slides_md({.slides = {shape(c.paragraphs)}}), c.expected) << c.name;
}

TEST(PptxCascade, PlaceholdersInheritThroughMasterAndLayout)
{
    PptxParts parts;
    // This lowest layer makes text italic, so italics in an expected string show that nothing
    // nearer to the text cleared them.
    parts.default_text_style = "<a:lvl1pPr><a:defRPr i=\"1\"/></a:lvl1pPr>";
    // Each master style leaves a different trace: bold for titles, a bullet for body text, a
    // strike for everything else. The output therefore tells which style was picked.
    parts.master_styles =
        "<p:titleStyle><a:lvl1pPr><a:defRPr b=\"1\"/></a:lvl1pPr></p:titleStyle>"
        "<p:bodyStyle><a:lvl1pPr><a:buChar char=\"*\"/></a:lvl1pPr></p:bodyStyle>"
        "<p:otherStyle><a:lvl1pPr><a:defRPr strike=\"sngStrike\"/></a:lvl1pPr></p:otherStyle>";
    parts.master_shapes = shape("", "<p:ph type=\"title\"/>") + shape("", "<p:ph type=\"body\" idx=\"1\"/>");
    // The layout overrides only two things: its ctrTitle turns italics off, and its picture
    // placeholder at idx 10 brings roman numbering. The body placeholder has no style of its own,
    // so the master's bullet must pass through it.
    parts.layout_shapes =
        shape("", "<p:ph type=\"ctrTitle\"/>", "<a:lvl1pPr><a:defRPr i=\"0\"/></a:lvl1pPr>") +
        shape("", "<p:ph type=\"body\" idx=\"1\"/>") + shape("", "<p:ph type=\"pic\" idx=\"10\"/>", "<a:lvl1pPr><a:buAutoNum type=\"romanLcPeriod\"/></a:lvl1pPr>");
    struct Case {
        std::string_view name;
        std::string shapes;
        std::string_view expected;
    };
    // A title placeholder matches the layout's ctrTitle, and its two paragraphs join into one
    // heading. T shows no bold because the heading takes the inherited weight as its base, while U
    // is italic through its own run. A placeholder with idx 10 and no type is matched by index
    // alone. subTitle has no counterpart here and lands on the body placeholder, hence the bullet.
    const Case cases[] = {
        {"body placeholder takes the master's bullet", shape(slide_p("x"), "<p:ph type=\"body\" idx=\"1\"/>"), "- *x*\n"},
        {"title: bold master style rebased, italic cleared by the layout's ctrTitle",
         shape(slide_p("T") + slide_p("U", "", "i=\"1\""), "<p:ph type=\"title\"/>"), "## T *U*\n"},
        {"idx 10 takes the layout placeholder of another type", shape(slide_p("x"), "<p:ph idx=\"10\"/>"), "i. *x*\n"},
        {"subTitle falls back to the first placeholder outside the titles", shape(slide_p("x"), "<p:ph type=\"subTitle\"/>"),
         "- *x*\n"},
        {"text box: the master's other style, nothing from the layout", shape(slide_p("x")), "~~*x*~~\n"},
        {"run properties replace inherited emphasis", shape(slide_p("x", "", "i=\"0\" strike=\"noStrike\"")), "x\n"},
        {"date, footer and slide number give nothing; a header is body text",
         shape(slide_p("d"), "<p:ph type=\"dt\"/>") + shape(slide_p("f"), "<p:ph type=\"ftr\"/>") + shape(slide_p("n"), "<p:ph type=\"sldNum\"/>") +
             shape(slide_p("h"), "<p:ph type=\"hdr\"/>"),
         "- *h*\n"},
        {"empty title gives nothing", shape("<a:p/>", "<p:ph type=\"title\"/>") + shape(slide_p("body"), "<p:ph type=\"hdr\"/>"),
         "- *body*\n"},
    };
    for (const auto& c : cases) {
        // Only the slide is replaced; master and layout stay the same, so differences between the
        // cases come from the slide's shapes.
        parts.slides = {c.shapes};
        EXPECT_EQ(slides_md(parts), c.expected) << c.name;
    }
}

TEST(PptxSlides, AnchorsLinksNotesAndSkippedSlides)
{
    // rP has the slide type, but its target is not a slide of this presentation, so the link keeps
    // the target as written instead of becoming an anchor.
    const std::string to_third =
        "<Relationship Id=\"rL\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
        "Target=\"slide3.xml\"/>"
        "<Relationship Id=\"rX\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"#frag\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rP\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
        "Target=\"../other/part.xml\"/>";
    // slide_p can put only attributes on the run properties, while a link needs a child element
    // there.
    auto linked = [](std::string_view text, std::string_view id) {
        return fmt::format("<a:p><a:r><a:rPr><a:hlinkClick r:id=\"{}\"/></a:rPr><a:t>{}</a:t></a:r></a:p>", id, text);
    };
    PptxParts parts;
    parts.slides = {shape(linked("to three", "rL") + linked("frag", "rX") + linked("raw", "rP")), shape(slide_p("gone")),
                    shape(slide_p("third"))};
    parts.slide_rels = {to_third};
    // Notes are matched to slides by position. The slide number and slide image placeholders must
    // not reach the quote, and notes holding just an empty paragraph give no quote at all.
    parts.notes = {shape(slide_p("speaker")) + shape(slide_p("1"), "<p:ph type=\"sldNum\"/>") + shape(slide_p("img"), "<p:ph type=\"sldImg\"/>"),
                   "", shape("<a:p/>")};
    parts.missing_slide = 2;
    // "#frag" is an anchor link; no such anchor exists, so its text stands alone.
    logging::LogCapture log;
    // The third slide keeps the number 3 although the second is skipped, so links and anchors
    // still agree. Only a slide that is linked to gets an anchor, which is why the first has none.
    EXPECT_EQ(slides_md(parts), "[to three](#slide-3)\n\nfrag\n\n[raw](../other/part.xml)\n\n> speaker\n\n"
                         "<a id=\"slide-3\"></a>\n\nthird\n");
    EXPECT_EQ(log.count(logging::Level::Warn, "skipping unusable slide ppt/slides/slide2.xml"), 1u);

    parts.missing_slide = 0;
    // A slide without text is still a readable slide: the result is an empty document, not an
    // error.
    parts.slides = {"<p:sp/>"};
    parts.notes = {};
    parts.slide_rels = {};
    EXPECT_EQ(slides_md(parts), "");
    // One unreadable slide among several costs a warning, but when no slide is left the whole
    // parse fails.
    parts.missing_slide = 1;
    EXPECT_EQ(slides_md(parts), "error: malformed document: no slide in the presentation could be read");
    parts.slides = {};
    EXPECT_EQ(slides_md(parts), "error: malformed document (ppt/presentation.xml): presentation has no slide list");
}

TEST(PptxFrames, TablesWithSpansAndMerges)
{
    auto cell = [](std::string_view text, std::string_view attrs = "") {
        return fmt::format("<a:tc {}><a:txBody><a:bodyPr/>{}</a:txBody></a:tc>", attrs, slide_p(text));
    };
    // first_row is the attribute text for a:tblPr, not a row; an empty string means no header
    // flag.
    auto frame = [](std::string_view first_row, std::string_view rows) {
        return fmt::format("<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblPr {}/><a:tblGrid/>{}</a:tbl>"
                           "</a:graphicData></a:graphic></p:graphicFrame>",
                           first_row, rows);
    };
    // On three columns, "wide" covers columns 0 and 1 of rows 0 and 1. Its row span ends there, so
    // the vMerge in row 2 has nothing to continue. The span of -2 on "e" must not widen it, or
    // column 1 of that row would be covered. "true" is accepted as well as "1" for a merge flag.
    const std::string rows = "<a:tr>" + cell("wide", "gridSpan=\"2\" rowSpan=\"2\"") + cell("", "hMerge=\"1\"") + cell("c") +
                             "</a:tr><a:tr>" + cell("", "vMerge=\"1\"") + cell("", "vMerge=\"true\" hMerge=\"1\"") +
                             cell("d") + "</a:tr><a:tr>" + cell("e", "gridSpan=\"-2\"") + cell("", "vMerge=\"1\"") +
                             cell("f", "gridSpan=\"+1\"") + "</a:tr>";
    auto doc = formats::pptx::parse(make_pptx({.slides = {frame("firstRow=\"1\"", rows)}}));
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->blocks.size(), 1u);
    const Table& table = std::get<Table>(doc->blocks[0].v);
    EXPECT_EQ(table.header_rows, 1u);
    ASSERT_EQ(table.rows.size(), 3u);
    // Covered positions keep their place in the row, so the row has three entries though "wide"
    // fills two of them; the indexes below are grid columns.
    ASSERT_EQ(table.rows[0].size(), 3u);
    EXPECT_EQ(std::get<Cell>(table.rows[0][0]).colspan, 2u);
    EXPECT_EQ(std::get<Cell>(table.rows[0][0]).rowspan, 2u);
    EXPECT_TRUE(std::holds_alternative<Covered>(table.rows[1][0]));
    EXPECT_TRUE(std::holds_alternative<Covered>(table.rows[1][1]));
    // A vMerge under a cell without a row span is an empty cell.
    EXPECT_TRUE(std::get<Cell>(table.rows[2][1]).blocks.empty());

    // A table without rows adds no block, and the shapes after it are still read.
    EXPECT_EQ(slides_md({.slides = {frame("", "") + shape(slide_p("after"))}}), "after\n");
}

TEST(PptxFrames, ChartsDiagramsAndObjects)
{
    const std::string rels =
        "<Relationship Id=\"rC\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
        "Target=\"../charts/chart1.xml\"/>"
        "<Relationship Id=\"rO\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject\" "
        "Target=\"../embeddings/obj.bin\"/>";
    auto frame = [](std::string_view inner) {
        return fmt::format("<p:graphicFrame><a:graphic><a:graphicData>{}</a:graphicData></a:graphic></p:graphicFrame>", inner);
    };
    PptxParts parts;
    parts.slide_rels = {rels};
    // The chart XML is cut off inside its first tag so that parsing it fails. The object's bytes
    // are arbitrary, as they are only carried along as an asset.
    parts.extra = {{"ppt/charts/chart1.xml", "<c:chartSpace"}, {"ppt/embeddings/obj.bin", "ole"}};
    parts.slides = {frame("<c:chart r:id=\"rC\"/>") + shape(slide_p("next")) + frame("<p:oleObj name=\"  \" r:id=\"rO\"/>") +
                    frame("<p:oleObj progId=\"Excel.Sheet.12\" name=\" Budget \"/>")};
    logging::LogCapture log;
    auto doc = formats::pptx::parse(make_pptx(parts));
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(log.count(logging::Level::Warn, "skipping corrupt chart part ppt/charts/chart1.xml: "), 1u);
    // The broken chart leaves no block behind, so the text comes first, then the two objects.
    ASSERT_EQ(doc->blocks.size(), 3u);
    const auto& object = std::get<Inline::Image>(std::get<Block::Paragraph>(doc->blocks[1].v).inlines[0].v);
    // A name of blanks counts as missing, and with no progId either the description falls back to
    // the generic word.
    EXPECT_EQ(object.alt, "Embedded object: object");
    ASSERT_TRUE(object.source);
    EXPECT_EQ(doc->assets.at(object.source->asset).name, "ppt/embeddings/obj.bin");
    EXPECT_EQ(doc->assets.at(object.source->asset).media_type, "application/vnd.ms-ole-object");
    const auto& named = std::get<Inline::Image>(std::get<Block::Paragraph>(doc->blocks[2].v).inlines[0].v);
    // The name is trimmed and takes precedence over the progId. Without a relationship id there
    // are no bytes to point to, so the image has a description but no source.
    EXPECT_EQ(named.alt, "Budget");
    EXPECT_FALSE(named.source);
}

}  // namespace
}  // namespace pelunox::dedevi
