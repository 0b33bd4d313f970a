// The EPUB reader on small books written in memory: hrefs to link kinds,
// chapter anchors, style sheets, images stored once, the skipped-chapter
// warnings and errors, chapters the spine names more than once, and the
// budgets that a long book or a flood of style sheets runs into.

#include <gtest/gtest.h>

#include "dedevi/convert.hpp"
#include "dedevi/formats/epub/epub.hpp"
#include "dedevi/log.hpp"
#include "dedevi/package_fixtures.hpp"
#include "dedevi/render/markdown/document.hpp"

namespace pelunox::dedevi {
namespace {

// Both strings go in as format arguments, so braces in them, as in a style rule inside `head`, are
// copied and not read as placeholders. Nothing is escaped: the caller passes markup that is
// already well formed.
std::string xhtml(std::string_view body, std::string_view head = "")
{
    return fmt::format("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>{}</head><body>{}</body></html>",
                       head, body);
}

// A book whose spine lists `spine` (manifest ids ch1, ch2, ... for the
// given chapter files under OEBPS/), plus further parts.
std::string make_epub(const std::vector<std::pair<std::string, std::string>>& chapters, std::vector<std::string> spine = {},
                      std::vector<test::ZipEntry> extra = {})
{
    // Manifest ids follow the position in `chapters`, not the file name: the third pair is ch3
    // even when its href is ch2.xhtml.
    std::string items, refs;
    for (size_t i = 0; i < chapters.size(); ++i)
        items += fmt::format("<item id=\"ch{}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>", i + 1, chapters[i].first);
    // An empty `spine` means all chapters in the given order, so a book whose spine is really
    // empty has to be built another way, as the container cases below do.
    if (spine.empty())
        for (size_t i = 0; i < chapters.size(); ++i)
            spine.push_back(fmt::format("ch{}", i + 1));
    // Spine ids are written unchecked. A repeated id gives a repeated itemref, and an id without a
    // manifest item gives a dangling one.
    for (const auto& id : spine)
        refs += fmt::format("<itemref idref=\"{}\"/>", id);
    std::vector<test::ZipEntry> entries = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {"OEBPS/content.opf",
         fmt::format("<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                     "<dc:title> The Book </dc:title></metadata><manifest>{}</manifest><spine>{}</spine></package>",
                     items, refs)}};
    // An empty body keeps the manifest item but puts no file in the archive. That makes a chapter
    // that cannot be read, or lets an href such as ch1.xhtml#b name a section of a file that
    // another pair supplies.
    for (const auto& [name, body] : chapters)
        if (!body.empty())
            entries.push_back({"OEBPS/" + name, body});
    // Extra entries get no manifest item, so the style sheets and pictures of these tests have to
    // be found by their path in the archive.
    for (auto& e : extra)
        entries.push_back(std::move(e));
    return test::make_zip(entries);
}

// Folds failure into the returned text, so one table of expected strings covers both outcomes. An
// empty string is a success whose document renders to nothing.
std::string epub_md(const std::string& bytes)
{
    auto doc = formats::epub::parse(bytes);
    if (!doc)
        return "error: " + doc.error().display();
    return markdown::document_to_markdown(*doc);
}

TEST(EpubLinks, HrefsToLinkKinds)
{
    auto bytes = make_epub({{"ch1.xhtml", xhtml("<p>a</p>")}, {"ch2.xhtml", xhtml("<p>b</p>")}},
                           {}, {{"OEBPS/cover.png", "png"}});
    auto package = Package::open(bytes);
    ASSERT_TRUE(package);
    AssetSink sink;
    // Full archive paths. An href becomes an internal link when its resolved path is in this set;
    // cover.png is in the package but not in the set, so it stays relative, spelled as in the
    // href.
    const std::unordered_set<std::string> chapters = {"OEBPS/ch1.xhtml", "OEBPS/ch2.xhtml"};
    formats::epub::ChapterCtx ctx("OEBPS/ch1.xhtml", *package, sink, chapters);
    struct Case {
        std::string_view href;
        std::optional<LinkTarget> expected;
    };
    // No href gives no link, while a lone # means the chapter itself, and an empty fragment after
    // a file name is dropped. The drive letter in C:/x.png must not pass for a URL scheme, and %2F
    // must not turn into a path separator.
    const Case cases[] = {
        {"", std::nullopt},
        {"#", LinkTarget::internal("OEBPS/ch1.xhtml")},
        {"#top", LinkTarget::internal("OEBPS/ch1.xhtml#top")},
        {"ch2.xhtml#sec", LinkTarget::internal("OEBPS/ch2.xhtml#sec")},
        {"ch2.xhtml#", LinkTarget::internal("OEBPS/ch2.xhtml")},
        {"./ch2.xhtml", LinkTarget::internal("OEBPS/ch2.xhtml")},
        {"cover.png", LinkTarget::relative("cover.png")},
        {"https://example.test/x", LinkTarget::url("https://example.test/x")},
        {"mailto:a@example.test", LinkTarget::url("mailto:a@example.test")},
        {"C:/x.png", LinkTarget::relative("C:/x.png")},
        {"a%2Fb.xhtml", LinkTarget::relative("a%2Fb.xhtml")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctx.link_target(c.href), c.expected) << c.href;
    // Anchor ids have the same form as internal targets, path or path#id. This is what lets a link
    // and the element it points at meet by plain string comparison.
    EXPECT_EQ(ctx.anchor_id(""), "OEBPS/ch1.xhtml");
    EXPECT_EQ(ctx.anchor_id("sec"), "OEBPS/ch1.xhtml#sec");
}

TEST(EpubBook, ChaptersAnchorsStylesAndImages)
{
    // The rel value holds two words in mixed case. The sheet counts as a style sheet only if the
    // words are looked at one by one and without regard to case.
    const std::string css = "<link rel=\"alternate Stylesheet\" href=\"style.css\"/>";
    // The spine puts ch2 before ch1, so the link in ch1 points back to a chapter already read. The
    // styled paragraph takes bold from the linked sheet and strike-through from the page's own
    // style element, and both must show. The id nope has no manifest item and leaves no trace in
    // the output.
    auto bytes = make_epub({{"ch1.xhtml", xhtml("<p>See <a href=\"ch2.xhtml#sec\">two</a>. <img src=\"pic.png\" alt=\"P\"/></p>", css)},
                            {"ch2.xhtml", xhtml("<h2 id=\"sec\">Two</h2><p class=\"em\">styled</p><img src=\"pic.png\" alt=\"Q\"/>",
                                                css + "<style>p.em { text-decoration: line-through }</style>")},
                            {"missing.xhtml", ""}},
                           {"ch2", "ch1", "ch3", "nope"},
                           {{"OEBPS/style.css", "p.em { font-weight: bold }"}, {"OEBPS/pic.png", "png"}});
    // The capture has to be in place before parse runs, or the warning about the skipped chapter
    // would not be counted.
    logging::LogCapture log;
    auto doc = formats::epub::parse(bytes);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(markdown::document_to_markdown(*doc),
              "# The Book\n\n## Two\n\n~~**styled**~~\n\nQ\n\nSee [two](#two). P\n");
    // The link reaches the anchor the reader put on the heading's element
    // (the renderer names it after the heading it stands on).
    const auto& see = std::get<Block::Paragraph>(doc->blocks.back().v).inlines;
    // Index 0 is the text "See ", so the link is the second inline.
    const auto& link = std::get<Inline::Link>(see[1].v);
    EXPECT_EQ(link.target, LinkTarget::internal("OEBPS/ch2.xhtml#sec"));
    // Both chapters show pic.png, yet it is stored once under its full archive path.
    ASSERT_EQ(doc->assets.size(), 1u);
    EXPECT_EQ(doc->assets[0].name, "OEBPS/pic.png");
    EXPECT_EQ(log.count(logging::Level::Warn, "skipping unusable chapter OEBPS/missing.xhtml"), 1u);
}

TEST(EpubBook, FailuresAndWarnings)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view expected;
    };
    // The package document has neither manifest nor spine, so a container that points at it yields
    // a book without chapters.
    auto container = [](std::string_view rootfiles) {
        return test::make_zip({{"META-INF/container.xml", fmt::format("<container><rootfiles>{}</rootfiles></container>", rootfiles)},
                               {"a.opf", "<package/>"}});
    };
    // The first rootfile decides, even when a later one has a path. A book that lists no chapters
    // is an empty success, but one whose chapters all fail is an error. In the fragment case the
    // ids stand for ch1.xhtml, ch1.xhtml#b, ch2.xhtml and ch2.xhtml#c. The spine's ch2 therefore
    // brings in the whole of ch1.xhtml first, ch4 brings in ch2.xhtml, and the other three entries
    // add nothing.
    const Case cases[] = {
        {"first rootfile without full-path", container("<rootfile/><rootfile full-path=\"a.opf\"/>"),
         "error: malformed document (META-INF/container.xml): no rootfile entry"},
        {"empty spine is no error", container("<rootfile full-path=\"a.opf\"/>"), ""},
        {"no container", test::make_zip({{"x", "y"}}), "error: missing required part: META-INF/container.xml"},
        {"only chapter without body", make_epub({{"ch1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head/></html>"}}),
         "error: malformed document: no chapter in the book could be read"},
        {"a chapter listed twice is read once", make_epub({{"ch1.xhtml", xhtml("<p>x</p>")}}, {"ch1", "ch1"}),
         "# The Book\n\nx\n"},
        // Spines that name each section of a file as "file#section" list
        // the file once per section; the file comes where it is first named.
        {"fragments of a chapter already read add nothing",
         make_epub({{"ch1.xhtml", xhtml("<h2 id=\"a\">One</h2><p>x</p><h2 id=\"b\">Two</h2><p>y</p>")},
                    {"ch1.xhtml#b", ""},
                    {"ch2.xhtml", xhtml("<p>z</p>")},
                    {"ch2.xhtml#c", ""}},
                   {"ch2", "ch4", "ch1", "ch2", "ch3"}),
         "# The Book\n\n## One\n\nx\n\n## Two\n\ny\n\nz\n"},
        {"an unusable chapter listed twice is one failure",
         make_epub({{"ch1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head/></html>"}}, {"ch1", "ch1"}),
         "error: malformed document: no chapter in the book could be read"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(epub_md(c.bytes), c.expected) << c.name;
}

TEST(EpubBudgets, StyleSheetsAndLongBooksHitLimits)
{
    // 17 links to one 1 MiB sheet: read once, but each link adds its text.
    std::string links;
    for (int i = 0; i < 17; ++i)
        links += "<link rel=\"stylesheet\" href=\"big.css\"/>";
    // The sheet is all spaces and holds no rule, so it is the amount of text that counts against
    // the limit, not what it says.
    auto css_flood = make_epub({{"ch1.xhtml", xhtml("<p>x</p>", links)}}, {},
                               {{"OEBPS/big.css", std::string(1 << 20, ' ')}});
    auto flooded = formats::epub::parse(css_flood);
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().kind(), ConvertError::Kind::ResourceLimit);
    EXPECT_EQ(flooded.error().limit(), "max_css_bytes");

    // 100 chapters of 1 MiB run into the document's text budget while the
    // model is being built.
    std::string words;
    // Whole words of five bytes are added until the size reaches 1,048,576, so the loop ends at
    // 1,048,580.
    while (words.size() < (1u << 20))
        words += "word ";
    std::vector<std::pair<std::string, std::string>> chapters;
    for (int i = 0; i < 100; ++i)
        chapters.emplace_back(fmt::format("ch{}.xhtml", i + 1), xhtml("<p>" + words + "</p>"));
    auto many = make_epub(chapters);
    // This goes through the general conversion with the format given, so the kind and limit name
    // of the error must survive the way out of the reader.
    auto result = to_markdown_bytes(many, Format::Epub);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ConvertError::Kind::ResourceLimit);
    EXPECT_EQ(result.error().limit(), "max_document_bytes");
}

}  // namespace
}  // namespace pelunox::dedevi
