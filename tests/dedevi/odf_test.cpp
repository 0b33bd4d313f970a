// The OpenDocument reader on small packages written in memory: the
// driver's checks and body kinds, emphasis through styles, the text body's
// runs, links, notes and frames, list and heading numbering, and slides.

#include <chrono>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dedevi/formats/odf/odf.hpp"
#include "dedevi/formats/odf/styles.hpp"
#include "dedevi/log.hpp"
#include "dedevi/odf_builders.hpp"
#include "dedevi/render/markdown/document.hpp"

namespace pelunox::dedevi {
namespace {

using test::make_odf;
using test::make_odt;
using test::OdfParts;

// A failed parse comes back as text starting with "error: ", so a table of cases can expect
// failures and Markdown in the same string column and compare both with one EXPECT_EQ.
std::string md_of(const std::string& package)
{
    auto doc = formats::odf::parse(package);
    if (!doc)
        return "error: " + doc.error().display();
    return markdown::document_to_markdown(*doc);
}

// Styles passed as automatic go into content.xml and those passed as styles go into styles.xml.
// The two have to stay apart because several cases depend on which part defines a style.
std::string odt_md(std::string_view body, std::string_view automatic = "", std::string_view styles = "")
{
    return md_of(make_odt(body, automatic, styles));
}

// inner is pasted in as raw XML, which lets callers nest spans, frames and notes. Literal text
// must therefore already be escaped, as "&lt;" is in the slide test. An empty style leaves the
// attribute out, which is not the same input as a style with an empty name.
std::string p(std::string_view inner, std::string_view style = "")
{
    return style.empty() ? fmt::format("<text:p>{}</text:p>", inner)
                         : fmt::format("<text:p text:style-name=\"{}\">{}</text:p>", style, inner);
}

// An empty parent leaves the parent attribute out, so the style stands at the end of its own
// chain. Empty props still write a text-properties element with no attributes, which makes a style
// that can get its look only through inheritance.
std::string text_style(std::string_view name, std::string_view family, std::string_view props,
                       std::string_view parent = "")
{
    return fmt::format("<style:style style:name=\"{}\" style:family=\"{}\"{}><style:text-properties {}/></style:style>",
                       name, family, parent.empty() ? "" : fmt::format(" style:parent-style-name=\"{}\"", parent),
                       props);
}

TEST(OdfDriver, PackageChecksAndBodyKinds)
{
    const std::string para = p("Hello");
    OdfParts encrypted;
    encrypted.body = "<office:text>" + para + "</office:text>";
    // The encrypted entry is a picture while content.xml stays readable. One such entry is enough
    // for the whole document to be refused.
    encrypted.manifest_entries =
        "<manifest:file-entry manifest:full-path=\"Pictures/a.png\"><manifest:encryption-data/></manifest:file-entry>";
    // Copied after the encrypted entry was added, so the two packages differ in the manifest flag
    // alone. With the flag off the same body parses and gives "Hello".
    OdfParts no_manifest = encrypted;
    no_manifest.manifest = false;
    OdfParts drawing;
    drawing.body = "<office:drawing><draw:page/></office:drawing>";
    // The spreadsheet comes first in document order and the text body second, yet the expected
    // result is the text alone. The body is chosen by kind, not by position, and the "cell" table
    // does not appear.
    OdfParts both;
    both.body = "<office:spreadsheet><table:table><table:table-row><table:table-cell>" + p("cell") +
                "</table:table-cell></table:table-row></table:table></office:spreadsheet><office:text>" + para +
                "</office:text>";
    OdfParts no_body;
    no_body.body = "";
    // Zipped by hand, so that the root element has no children at all. This reaches a different
    // error from a body element that holds an unrecognized kind, as the drawing case does.
    std::string no_office_body = test::make_zip({{"content.xml", fmt::format("<office:document-content {}/>", test::kOdfNs)}});

    struct Case {
        std::string name, package, expected;
    };
    const Case cases[] = {
        {"one encrypted picture", make_odf(encrypted), "error: document is encrypted"},
        {"no manifest", make_odf(no_manifest), "Hello\n"},
        {"no content part", test::make_zip({{"styles.xml", "<x/>"}}), "error: missing required part: content.xml"},
        {"no office:body", no_office_body, "error: malformed document (content.xml): no office:body"},
        {"drawing body", make_odf(drawing),
         "error: malformed document (content.xml): no recognized office body (text, spreadsheet, or presentation)"},
        {"text before spreadsheet", make_odf(both), "Hello\n"},
        {"empty text", make_odt(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md_of(c.package), c.expected) << c.name;

    // An empty string of Markdown could also come from blocks that render to nothing, so the
    // parsed document itself is checked for having no blocks, notes or assets.
    auto empty = formats::odf::parse(make_odt(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->blocks.empty() && empty->notes.empty() && empty->assets.empty());
}

TEST(OdfStyles, EmphasisThroughStylesAndDefaults)
{
    // Weights 600 and 550 sit on either side of the point where text counts as bold: B600 is bold,
    // and B550 on a span turns the paragraph's bold off again. "oblique" counts as italic. Child
    // has no properties of its own and depends on Common, while the parent of Orphan is defined
    // nowhere, which ends the chain without an error and keeps Orphan's own italic.
    const std::string automatic =
        text_style("B600", "paragraph", "fo:font-weight=\"600\"") +
        text_style("B550", "text", "fo:font-weight=\"550\"") + text_style("Normal", "text", "fo:font-weight=\"normal\"") +
        text_style("It", "text", "fo:font-style=\"oblique\"") +
        text_style("Strike", "text", "style:text-line-through-style=\"solid\"") +
        text_style("NoStrike", "text", "style:text-line-through-style=\"none\"") +
        text_style("Child", "paragraph", "", "Common") + text_style("Orphan", "paragraph", "fo:font-style=\"italic\"", "Nowhere") +
        text_style("Both", "paragraph", "fo:font-style=\"italic\"");
    // Both is defined here as bold and in the automatic styles as italic. The result is italic
    // without bold, so the two definitions are not merged.
    const std::string common = text_style("Common", "paragraph", "fo:font-weight=\"bold\"") +
                               text_style("Both", "paragraph", "fo:font-weight=\"bold\"");
    struct Case {
        std::string body, expected;
    };
    // In the second case the bold runs are "a " and " b" with their spaces, but the Markdown is
    // "**a** plain **b**". The spaces move outside the asterisks, because emphasis markers next to
    // inner spaces would not be read as emphasis.
    const Case cases[] = {
        {p("bold", "B600"), "**bold**\n"},
        {p("a <text:span text:style-name=\"B550\">plain</text:span> b", "B600"), "**a** plain **b**\n"},
        {p("<text:span text:style-name=\"Normal\">plain</text:span>", "B600"), "plain\n"},
        {p("<text:span text:style-name=\"It\">both</text:span>", "B600"), "***both***\n"},
        {p("<text:span text:style-name=\"Strike\">gone</text:span>"), "~~gone~~\n"},
        // content.xml's automatic style inherits a common style of styles.xml.
        {p("inherited", "Child"), "**inherited**\n"},
        {p("ends", "Orphan"), "*ends*\n"},
        // Defined in both parts: the content.xml definition wins.
        {p("content wins", "Both"), "*content wins*\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odt_md(c.body, automatic, common), c.expected) << c.body;

    // A family's default applies to every style of the family that does not
    // say otherwise, and to paragraphs without a style.
    const std::string defaults = "<style:default-style style:family=\"text\"><style:text-properties "
                                 "style:text-line-through-style=\"solid\"/></style:default-style>"
                                 "<style:default-style style:family=\"paragraph\"><style:text-properties "
                                 "fo:font-style=\"italic\"/></style:default-style>";
    // Traced: the paragraph default makes all of it italic. NoStrike overrides the strike of the
    // text default, giving "*kept*". Other is not defined anywhere, yet its span still takes the
    // text family's default, giving "~~*x*~~". The space between the spans is outside both, so it
    // gets no strike.
    EXPECT_EQ(odt_md(p("<text:span text:style-name=\"NoStrike\">kept</text:span> <text:span "
                       "text:style-name=\"Other\">x</text:span>"),
                     automatic, defaults),
              "*kept* ~~*x*~~\n");
}

// A cycle is a parse error for the document, not a style that silently ends. The message names the
// style by family and name with a visible backslash and 0 between them; the doubled backslash in
// the literals stands for that one printed character.
TEST(OdfStyles, InheritanceCycleFails)
{
    const std::string automatic = text_style("Self", "paragraph", "", "Self") + text_style("A", "paragraph", "", "B") +
                                  text_style("B", "paragraph", "", "A") + text_style("C", "paragraph", "", "A");
    EXPECT_EQ(odt_md(p("x", "Self"), automatic), "error: malformed document: style inheritance cycle at \"paragraph\\0Self\"");
    // C is not part of the loop itself: the chain runs C, A, B and back to A. The error names A,
    // the style where the walk meets itself, and not C, where it began.
    EXPECT_EQ(odt_md(p("x", "C"), automatic), "error: malformed document: style inheritance cycle at \"paragraph\\0A\"");
}

TEST(OdfStyles, DeepChainsResolveOnce)
{
    // 20,000 styles, each based on the next, under 20,000 paragraphs that
    // each name a different one: every ancestor is resolved once.
    constexpr int kDepth = 20000;
    std::string automatic, body;
    for (int i = 0; i < kDepth; ++i) {
        // Each style names a parent written after it, so parents cannot be resolved while the
        // styles are read in order. The last one, S19999, sets bold and ends the chain, and S0
        // sits 19,999 links away from it.
        automatic += i + 1 < kDepth ? text_style(fmt::format("S{}", i), "paragraph", "", fmt::format("S{}", i + 1))
                                    : text_style(fmt::format("S{}", i), "paragraph", "fo:font-weight=\"bold\"");
        body += p("x", fmt::format("S{}", i));
    }
    // The clock starts after the strings are built, so the limit covers the parse and not the
    // formatting of 20,000 styles. Walking each chain from scratch would take about 200 million
    // steps (20,000 * 20,001 / 2), against 20,000 when resolved ancestors are reused.
    const auto start = std::chrono::steady_clock::now();
    auto doc = formats::odf::parse(make_odt(body, automatic));
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(doc->blocks.size(), size_t(kDepth));
    EXPECT_TRUE(std::get<Inline::Text>(std::get<Block::Paragraph>(doc->blocks.back().v).inlines.at(0).v).bold);
}

TEST(OdfStyles, ListLevelsAndPatterns)
{
    using formats::odf::ListLevel;
    // The level attribute counts from 1 and the parsed array from 0, so level 3 here is levels[2]
    // below. The values cover the edges: an empty number format, a start value too large for 32
    // bits, a display count of 0, and levels that are out of range or not a number.
    auto parsed = xml::parse_xml(fmt::format(
        "<text:list-style {} style:name=\"L\">"
        "<text:list-level-style-bullet text:level=\"1\"/>"
        "<text:list-level-style-number text:level=\"2\" style:num-format=\"\"/>"
        "<text:list-level-style-number text:level=\"3\" style:num-format=\"i\" text:start-value=\"99999999999\"/>"
        "<text:list-level-style-number text:level=\"4\" style:num-format=\"01\" text:display-levels=\"0\"/>"
        "<text:list-level-style-number text:level=\"5\" style:num-format=\"A\" text:display-levels=\"5\" "
        "style:num-prefix=\"(\" style:num-suffix=\")\"/>"
        "<text:list-level-style-number text:level=\"11\" style:num-format=\"a\"/>"
        "<text:list-level-style-number text:level=\"x\" style:num-format=\"a\"/>"
        "</text:list-style>",
        test::kOdfNs));
    ASSERT_TRUE(parsed);
    // The parse result is a node above the root element, so the list style is its first child.
    const auto levels = formats::odf::styles::parse_list_style(*parsed->child_elems().front());
    EXPECT_EQ(levels[0].kind, MarkerKind::Bullet);
    // A numbered level with an empty format shows no number, and it is treated as a bullet.
    EXPECT_EQ(levels[1].kind, MarkerKind::Bullet);
    EXPECT_EQ(levels[2].kind, MarkerKind::LowerRoman);
    // 99999999999 does not fit in 32 bits and is clamped to the largest value, 2^32 - 1, instead
    // of wrapping around or falling back to a default.
    EXPECT_EQ(levels[2].start, 4294967295u);
    EXPECT_EQ(levels[3].kind, MarkerKind::Decimal);
    EXPECT_EQ(levels[4].kind, MarkerKind::UpperAlpha);
    // Index 5 is level 6, which the style does not define, so this also shows that undefined
    // levels are bullets.
    EXPECT_EQ(levels[5].kind, MarkerKind::Bullet);  // level 11 and "x" are ignored

    // Writes a label pattern as text, with %n for the number of the level at zero-based index n
    // and literals as they are. Prefix, separating dots and suffix can then be compared in one
    // string.
    auto written = [](const ListLevel& level, size_t index) {
        std::string out;
        for (const auto& piece : level.pattern(index).pieces)
            out += piece.is_level ? "%" + std::to_string(piece.level) : piece.literal;
        return out;
    };
    EXPECT_EQ(written(levels[3], 3), "%3");        // 0 shows one level
    EXPECT_EQ(written(levels[4], 1), "(%0.%1)");   // 5 on index 1 shows two
    EXPECT_EQ(written(levels[4], 4), "(%0.%1.%2.%3.%4)");
}

// Besides inline content, the cases fix what happens to blocks. Text boxes inside a paragraph or
// heading come out as paragraphs of their own, with no empty paragraph or heading left behind.
// Sections are entered, while a user index and a frame placed directly in the body are skipped.
// Outline level 9 is written with six marks, the most Markdown has, and a level that is not a
// number counts as 1.
TEST(OdfText, RunsSpacesLinksAndNotes)
{
    const std::string automatic = text_style("B", "paragraph", "fo:font-weight=\"bold\"") +
                                  text_style("Bt", "text", "fo:font-weight=\"bold\"") +
                                  text_style("It", "text", "fo:font-style=\"italic\"");
    struct Case {
        std::string body, expected;
    };
    // Repeated spaces are capped: a count of 50 gives 20, 0 gives none, and no count gives one. A
    // link to "#Intro|outline" loses the part from the bar on and meets the bookmark's anchor
    // "intro". A bare "#" keeps its text without a link, and a link around a lone space leaves
    // just the space. Comments vanish, while the stored values of sequence and page number fields
    // stay. Bold is dropped in a heading, italic is kept.
    const Case cases[] = {
        {p("a<text:s text:c=\"50\"/>b<text:s text:c=\"0\"/>c<text:s/>d"), "a" + std::string(20, ' ') + "bc d\n"},
        {p("one<text:line-break/>two"), "one\\\ntwo\n"},
        {p("<text:bookmark text:name=\"Intro\"/><text:a xlink:href=\"#Intro|outline\">in</text:a> <text:a xlink:href=\"#\">none</text:a> "
           "<text:a xlink:href=\"https://example.test/\">out</text:a> <text:a xlink:href=\"notes.odt\">rel</text:a> "
           "<text:a xlink:href=\"https://example.test/\"><text:s/></text:a>end"),
         "<a id=\"intro\"></a>[in](#intro) none [out](https://example.test/) [rel](notes.odt)  end\n"},
        {p("a<office:annotation><text:p>secret</text:p></office:annotation> <text:sequence>7</text:sequence>"
           "<text:page-number>3</text:page-number><text:soft-page-break/>"),
         "a 73\n"},
        {"<text:h text:outline-level=\"2\" text:style-name=\"B\">Bold <text:span text:style-name=\"Bt\">title</text:span> "
         "<text:span text:style-name=\"It\">it</text:span></text:h>",
         "## Bold title *it*\n"},
        {"<text:h><draw:frame><draw:text-box>" + p("boxed") + "</draw:text-box></draw:frame></text:h>", "boxed\n"},
        {p("<draw:frame><draw:text-box>" + p("inside") + "</draw:text-box></draw:frame>") + p("after"),
         "inside\n\nafter\n"},
        {"<text:section>" + p("in section") + "</text:section><text:user-index>" + p("skipped") +
             "</text:user-index><draw:frame><draw:text-box>" + p("body frame") + "</draw:text-box></draw:frame>",
         "in section\n"},
        {"<text:h text:outline-level=\"9\">deep</text:h><text:h text:outline-level=\"x\">one</text:h>", "###### deep\n\n# one\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odt_md(c.body, automatic), c.expected) << c.body;

    // A tab is one space without the span's emphasis.
    auto tabbed = formats::odf::parse(make_odt(p("<text:span text:style-name=\"Bt\">x<text:tab/>y</text:span>"), automatic));
    ASSERT_TRUE(tabbed);
    const auto& runs = std::get<Block::Paragraph>(tabbed->blocks.at(0).v).inlines;
    // Three runs and not one: the tab must split the bold text, since a single run could not carry
    // two kinds of emphasis.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(std::get<Inline::Text>(runs[0].v).bold);
    EXPECT_EQ(std::get<Inline::Text>(runs[1].v).text, " ");
    EXPECT_FALSE(std::get<Inline::Text>(runs[1].v).bold);

    // Notes without an id get a made-up one, "odt0" then "odt1", shared in one sequence by
    // footnotes and endnotes. The third brings its own id and has a citation but no body; it is
    // still recorded, with no blocks, so that its reference has something to point to.
    auto doc = formats::odf::parse(make_odt(
        p("a<text:note><text:note-body>" + p("first") + "</text:note-body></text:note>"
          "<text:note text:note-class=\"endnote\"><text:note-body>" + p("second") + "</text:note-body></text:note>"
          "<text:note text:id=\"own\"><text:note-citation>9</text:note-citation></text:note>")));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->notes.size(), 3u);
    EXPECT_EQ(doc->notes[0].id, "odt0");
    EXPECT_EQ(doc->notes[1].id, "odt1");
    EXPECT_EQ(doc->notes[1].kind, NoteKind::Endnote);
    EXPECT_EQ(doc->notes[2].id, "own");
    EXPECT_TRUE(doc->notes[2].blocks.empty());
}

TEST(OdfText, PicturesAndTheirAlternativeText)
{
    // The title is padded with spaces on purpose: the expected texts, such as "Again", have none,
    // so the reader must trim them. An empty title leaves the element out.
    auto frame = [](std::string_view href, std::string_view title) {
        return fmt::format("<draw:frame>{}<draw:image xlink:href=\"{}\"/></draw:frame>",
                           title.empty() ? "" : fmt::format("<svg:title> {} </svg:title>", title), href);
    };
    OdfParts parts;
    // Each p() call becomes one block, and the indexes used below rely on that order: 0 holds two
    // frames of one stored picture, 1 and 2 a missing picture with and without a title, 3 a web
    // address, 4 a path that climbs above the package, and 5 an object with just a description.
    parts.body = "<office:text>" + p(frame("Pictures/a.png", "") + frame("Pictures/a.png", "Again")) +
                 p(frame("Pictures/missing.png", "Logo")) + p(frame("Pictures/missing.png", "")) +
                 p(frame("https://example.test/i.png", "Remote")) + p(frame("../../x.png", "Up")) +
                 p("<draw:frame><svg:desc>Only described</svg:desc><draw:object/></draw:frame>") + "</office:text>";
    parts.extra.push_back({"Pictures/a.png", "png bytes"});
    // Must exist before the parse, as it counts the warnings logged during it.
    logging::LogCapture log;
    auto doc = formats::odf::parse(make_odf(parts));
    ASSERT_TRUE(doc) << doc.error().display();
    // Two frames show the same part, but it is stored as one asset that both images refer to.
    ASSERT_EQ(doc->assets.size(), 1u);
    EXPECT_EQ(doc->assets[0].name, "Pictures/a.png");
    EXPECT_EQ(doc->assets[0].media_type, "image/png");
    EXPECT_TRUE(doc->assets[0].data.empty());  // names only: the part is not read

    // Returns a copy of the image. A block that is not a paragraph, or an inline that is not an
    // image, makes std::get throw, so a wrong kind fails the test without a separate check.
    auto image_at = [&](size_t block, size_t index) {
        return std::get<Inline::Image>(std::get<Block::Paragraph>(doc->blocks[block].v).inlines.at(index).v);
    };
    EXPECT_EQ(image_at(0, 0).source, ImageSource::from_asset(0));
    EXPECT_EQ(image_at(0, 1).alt, "Again");
    EXPECT_EQ(image_at(1, 0).alt, "Logo");
    // With a title to show, a missing picture stays as an image without a source. The same picture
    // without a title leaves nothing, and its paragraph remains as an empty block.
    EXPECT_FALSE(image_at(1, 0).source);
    EXPECT_TRUE(std::get<Block::Paragraph>(doc->blocks[2].v).inlines.empty());
    EXPECT_EQ(image_at(3, 0).source, ImageSource::from_url("https://example.test/i.png"));
    EXPECT_EQ(image_at(4, 0).alt, "Up");  // ".." stops at the root: x.png is missing
    EXPECT_EQ(image_at(5, 0).alt, "Only described");
    // The warning comes once per frame and not once per part, and also for the frame that leaves
    // no image behind.
    EXPECT_EQ(log.count(logging::Level::Warn, "image part Pictures/missing.png is missing"), 2u);
}

// Lists numbered by one style, nested by their levels.
std::string numbered_style(std::string_view name, std::string_view suffix = ".", int display2 = 1)
{
    // The suffix is shared by both levels, while display2 affects level 2 alone: with 2 its label
    // includes the outer number, as in "1.a.", and with 1 it is just "a.".
    return fmt::format("<text:list-style style:name=\"{0}\">"
                       "<text:list-level-style-number text:level=\"1\" style:num-format=\"1\" style:num-suffix=\"{1}\"/>"
                       "<text:list-level-style-number text:level=\"2\" style:num-format=\"a\" style:num-suffix=\"{1}\" "
                       "text:display-levels=\"{2}\"/>"
                       "</text:list-style>",
                       name, suffix, display2);
}

// Nested lists go after the item's paragraph but inside the same item, which is what makes them
// one level deeper. Attributes are passed without a leading space.
std::string item(std::string_view text, std::string_view attrs = "", std::string_view nested = "")
{
    return fmt::format("<text:list-item{}>{}{}</text:list-item>", attrs.empty() ? "" : " " + std::string(attrs),
                       p(text), nested);
}

// The inner lists in these tests are built without a style name and are numbered by the second
// level of the outer list's style.
std::string list(std::string_view items, std::string_view attrs = "")
{
    return fmt::format("<text:list{}>{}</text:list>", attrs.empty() ? "" : " " + std::string(attrs), items);
}

TEST(OdfLists, LevelSequenceLabels)
{
    // Levels 0,1,1,0,1: the nested level restarts under each outer item.
    const std::string body = list(item("a", "", list(item("b") + item("c"))) + item("d", "", list(item("e"))),
                                  "text:style-name=\"L\"");
    EXPECT_EQ(odt_md(body, numbered_style("L", ".", 2)), "1. a\n\n   1.a. b\n   1.b. c\n\n2. d\n\n   2.a. e\n");
    // "1)" at the start of a line would open a Markdown list, so the parenthesis is escaped; "a)"
    // is no list marker and needs nothing. The nested lines are indented by the width of the outer
    // label: 4 columns for "1\) " and 3 for "1. " in the other two results.
    EXPECT_EQ(odt_md(body, numbered_style("L", ")")), "1\\) a\n\n    a) b\n    b) c\n\n2\\) d\n\n    a) e\n");
    EXPECT_EQ(odt_md(body, numbered_style("L")), "1. a\n\n   a. b\n   b. c\n\n2. d\n\n   a. e\n");
}

TEST(OdfLists, ContinuationStartValuesAndHeaders)
{
    const std::string styles = numbered_style("L") + numbered_style("M");
    struct Case {
        std::string name, body, expected;
    };
    // A count carries on past a paragraph with continue-numbering, or past a change of style when
    // continue-list names the xml:id of an earlier list. An id that no list has starts again at 1
    // here. A start value in the middle ends the Markdown list and opens a new one, because
    // Markdown takes its numbering from the first item alone. A list header also splits the list,
    // but the count goes on to 3. Without a style the items are bullets, whatever start value they
    // carry.
    const Case cases[] = {
        {"continue-numbering",
         list(item("a") + item("b"), "text:style-name=\"L\"") + p("x") +
             list(item("c"), "text:style-name=\"L\" text:continue-numbering=\"true\"") +
             list(item("d"), "text:style-name=\"L\""),
         "1. a\n2. b\n\nx\n\n3. c\n\n1. d\n"},
        {"continue-list across styles",
         list(item("a") + item("b"), "text:style-name=\"L\" xml:id=\"first\"") +
             list(item("c"), "text:style-name=\"M\" text:continue-list=\"first\"") +
             list(item("d"), "text:style-name=\"L\" text:continue-list=\"never\" text:continue-numbering=\"true\""),
         "1. a\n2. b\n\n3. c\n\n1. d\n"},
        {"start value splits",
         list(item("a") + item("b") + item("c", "text:start-value=\"10\"") + item("d"), "text:style-name=\"L\""),
         "1. a\n2. b\n\n10. c\n11. d\n"},
        {"first start value",
         list(item("a", "text:start-value=\"+4\"") + item("b"), "text:style-name=\"L\""), "4. a\n5. b\n"},
        {"header splits",
         list(item("a") + item("b") + "<text:list-header>" + p("between") + "</text:list-header>" + item("c"),
              "text:style-name=\"L\""),
         "1. a\n2. b\n\nbetween\n\n3. c\n"},
        {"no style is bullets",
         list(item("a", "text:start-value=\"5\"") + item("b"), "text:continue-numbering=\"true\""), "- a\n- b\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odt_md(c.body, "", styles), c.expected) << c.name;
}

// Level 1 asks for two displayed levels but has none above it, so its label is just "1.". Level 3
// has an empty format and stays unnumbered. Level 10 has no suffix and starts at 4, which gives
// "IV".
std::string outline_style(std::string_view level2_format = "1")
{
    return fmt::format("<text:outline-style style:name=\"Outline\">"
                       "<text:outline-level-style text:level=\"1\" style:num-format=\"1\" style:num-suffix=\".\" "
                       "text:display-levels=\"2\"/>"
                       "<text:outline-level-style text:level=\"2\" style:num-format=\"{}\" style:num-suffix=\".\" "
                       "text:display-levels=\"2\"/>"
                       "<text:outline-level-style text:level=\"3\" style:num-format=\"\"/>"
                       "<text:outline-level-style text:level=\"10\" style:num-format=\"I\" text:start-value=\"4\"/>"
                       "</text:outline-style>",
                       level2_format);
}

// The level is written as given, without a range check, so that a test can pass one beyond the ten
// an outline defines.
std::string h(int level, std::string_view text, std::string_view attrs = "")
{
    return fmt::format("<text:h text:outline-level=\"{}\"{}>{}</text:h>", level,
                       attrs.empty() ? "" : " " + std::string(attrs), text);
}

TEST(OdfLists, HeadingNumbering)
{
    struct Case {
        std::string name, body, expected;
    };
    // A new level 1 heading restarts level 2, but an unnumbered level 3 in between leaves the
    // counts alone, so B is still 1.1. A list header heading is shown without a number and does
    // not count. A heading holding just a space is dropped and does not count either, so the next
    // one is 2. A start value takes effect without the restart attribute, and later headings go on
    // from it: 7, then 8.
    const Case cases[] = {
        {"levels 1,2,2,1,2", h(1, "A") + h(2, "B") + h(2, "C") + h(1, "D") + h(2, "E"),
         "# 1. A\n\n## 1.1. B\n\n## 1.2. C\n\n# 2. D\n\n## 2.1. E\n"},
        {"unnumbered level", h(1, "A") + h(3, "x") + h(2, "B"), "# 1. A\n\n### x\n\n## 1.1. B\n"},
        {"list header and empty", h(1, "A") + h(1, "hdr", "text:is-list-header=\"true\"") + h(1, "<text:s/>") + h(1, "B"),
         "# 1. A\n\n# hdr\n\n# 2. B\n"},
        {"restart and start value", h(1, "A") + h(1, "B", "text:restart-numbering=\"true\"") +
             h(1, "C", "text:start-value=\"7\"") + h(1, "D"),
         "# 1. A\n\n# 1. B\n\n# 7. C\n\n# 8. D\n"},
        {"level 12 uses the tenth", h(12, "deep") + h(12, "deeper"), "###### IV deep\n\n###### V deeper\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odt_md(c.body, "", outline_style()), c.expected) << c.name;

    // The anchor is the heading's text, without its number.
    auto doc = formats::odf::parse(make_odt(h(1, "Intro"), "", outline_style()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::get<Block::Heading>(doc->blocks[0].v).id, "Intro");
}

TEST(OdfPresentation, SlidesTitlesBodiesAndNotes)
{
    auto frame = [](std::string_view cls, std::string_view inner) {
        return fmt::format("<draw:frame{}>{}</draw:frame>",
                           cls.empty() ? "" : fmt::format(" presentation:class=\"{}\"", cls), inner);
    };
    auto box = [](std::string_view inner) { return fmt::format("<draw:text-box>{}</draw:text-box>", inner); };
    // The title is placed third on purpose, since it must still come out first. It is made of its
    // box's paragraphs "First" and "Title"; the blank paragraph and the list between them are left
    // out. The footer, the circle's text, the empty custom shape and the page number in the notes
    // give no output, while the grouped rectangle's text does. The table gets an empty header row,
    // which Markdown requires, and the speaker notes become a quote.
    const std::string slide1 =
        "<draw:page>" + frame("footer", box(p("Footer text"))) + frame("outline", box(list(item("point")))) +
        frame("title", box(p("First") + p("<text:s/>") + list(item("dropped")) + p("Title"))) +
        "<draw:g><draw:rect>" + p("grouped") + "</draw:rect><draw:circle>" + p("circle") + "</draw:circle></draw:g>" +
        "<draw:custom-shape><draw:enhanced-geometry/></draw:custom-shape>" +
        frame("", "<table:table><table:table-row><table:table-cell>" + p("A") + "</table:table-cell><table:table-cell>" +
                      p("B") + "</table:table-cell></table:table-row></table:table>") +
        "<presentation:notes><draw:page-thumbnail/>" + frame("notes", box(p("Say this"))) +
        frame("page-number", box(p("<text:page-number>&lt;number&gt;</text:page-number>"))) + "</presentation:notes>" +
        "</draw:page>";
    // The first graphic has both an object and a picture of it, which must give one image, with
    // its alternative text taken from a title that follows the picture. The second names a missing
    // part and has no title, so a warning is its sole trace.
    const std::string slide2 = "<draw:page>" + frame("title", box(p("Second"))) +
                               frame("page-number", box(p("2"))) +
                               frame("graphic", "<draw:object/><draw:image xlink:href=\"https://example.test/c.png\">"
                                                "</draw:image><svg:title>Chart</svg:title>") +
                               frame("graphic", "<draw:image xlink:href=\"Pictures/none.png\"/>") + "</draw:page>";
    OdfParts parts;
    parts.body = "<office:presentation><presentation:settings/>" + slide1 + slide2 + "</office:presentation>";
    // A heading shows the title's line break as a space.
    EXPECT_EQ(md_of(make_odf(parts)),
              "## First Title\n\n- point\n\ngrouped\n\n|  |  |\n| --- | --- |\n| A | B |\n\n> Say this\n\n"
              "## Second\n\n![Chart](https://example.test/c.png)\n");
    // Created after the first parse above, which logs the same warning. Capturing earlier would
    // count it twice.
    logging::LogCapture log;
    auto doc = formats::odf::parse(make_odf(parts));
    ASSERT_TRUE(doc);
    const auto& title = std::get<Block::Heading>(doc->blocks.at(0).v);
    EXPECT_EQ(title.level, 2);
    // Text, line break, text: the break that joins the title's two paragraphs is kept in the
    // document, and turning it into a space is left to the Markdown writer.
    ASSERT_EQ(title.inlines.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Inline::LineBreak>(title.inlines[1].v));
    EXPECT_EQ(log.count(logging::Level::Warn, "image part Pictures/none.png is missing"), 1u);
}

}  // namespace
}  // namespace pelunox::dedevi
