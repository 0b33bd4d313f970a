// HTML to blocks with the style sheet, seen through the rendered Markdown
// and the model where the Markdown hides a difference.

#include <gtest/gtest.h>

#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/css.hpp"
#include "dedevi/shared/html.hpp"

namespace pelunox::dedevi {
namespace {

// Resolves links, images and ids by fixed rules, so a test picks an outcome by the string it
// writes in the markup. Targets and ids share the "ch#" prefix, so an href of "#d" and an id of
// "d" both give "ch#d".
class TestCtx : public HtmlCtx {
public:
    std::optional<LinkTarget> link_target(std::string_view href) override
    {
        // The empty test comes first because the next check reads href[0]. With no target, the
        // link's text stays as plain text.
        if (href.empty() || href == "refuse")
            return std::nullopt;
        if (href[0] == '#')
            return LinkTarget::internal("ch#" + std::string(href.substr(1)));
        return LinkTarget::url(std::string(href));
    }
    Expected<std::optional<ImageSource>> image_source(std::string_view reference) override
    {
        // Three outcomes: an error that ends the conversion, no image, so that a non-blank alt
        // text stands in, or a URL source.
        if (reference == "fail")
            return failure(ConvertError::resource_limit("max_asset_total_bytes", "x"));
        if (reference.empty() || reference == "none")
            return std::optional<ImageSource>{};
        return std::optional<ImageSource>(ImageSource::from_url(std::string(reference)));
    }
    std::string anchor_id(std::string_view id) override { return "ch#" + std::string(id); }
};

Expected<std::vector<Block>> blocks_of(std::string_view body, std::string_view css = "")
{
    // The body element gives the fragment the single root XML needs, so loose text and sibling
    // elements can be passed. The markup must still be well-formed: br and img need closing.
    auto doc = xml::parse_xml("<body>" + std::string(body) + "</body>");
    if (!doc)
        return failure(doc.error());
    Stylesheet sheet;
    sheet.add(css);
    TestCtx ctx;
    return html::to_blocks(*doc->child_elems()[0], sheet, ctx);
}

std::string html_md(std::string_view body, std::string_view css = "")
{
    Document d;
    d.blocks = blocks_of(body, css).value();
    return markdown::document_to_markdown(d);
}

// Among the rules held here: a space opening a link stays if the text before it has none and is
// dropped otherwise, uppercase P and TABLE are not taken as their lowercase elements, and weight
// 500 cancels an outer b.
TEST(DedeviHtml, FlowAndWhitespace)
{
    struct Case {
        std::string_view html, css, want;
    } cases[] = {
        {"<p> lead and <b>bold</b> tail</p>", "", "lead and **bold** tail\n"},
        {"<p>a</p>\n   <p>b</p>", "", "a\n\nb\n"},
        {"<span>a</span> <span>b</span>", "", "a b\n"},
        {"<div>one</div><div>two</div>", "", "onetwo\n"},
        {"x<div><p>in</p></div>y", "", "x\n\nin\n\ny\n"},
        {"<p>t<a href=\"http://a.test\"> link</a></p>", "", "t[ link](http://a.test)\n"},
        {"<p>t <a href=\"http://a.test\"> link</a></p>", "", "t [link](http://a.test)\n"},
        {"<p><a href=\"refuse\">plain</a> <a>none</a></p>", "", "plain none\n"},
        {"<p><img alt=\"  \" src=\"none\"/><img alt=\"cat\" src=\"none\"/></p>", "", "cat\n"},
        {"<pre>  code\n    indented\n</pre><pre>   </pre>", "", "```\n  code\n    indented\n```\n"},
        {"<blockquote><p>q</p></blockquote><hr/>", "", "> q\n\n---\n"},
        {"<P>upper</P><TABLE>t</TABLE>", "", "uppert\n"},
        {"<head><title>no</title></head><script>x</script><p>yes</p>", "", "yes\n"},
        {"<p class=\"gone\">hidden</p><p>seen</p>", ".gone { display: none }", "seen\n"},
        {"<b><span class=\"n\">x</span></b>", "span.n{font-weight:500}", "x\n"},
        {"<p>a<br/> b</p>", "", "a\\\nb\n"},
        {"<h2><b>Title</b></h2>", "h2 { font-weight: bold }", "## Title\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_md(c.html, c.css), c.want) << c.html;
}

TEST(DedeviHtml, AnchorsAndHeadings)
{
    // Four blocks come out: a paragraph holding just the div's anchor, the text, a paragraph for
    // the empty h2's anchor, and the h1. The empty h3 has no id and leaves nothing.
    auto blocks = blocks_of("<div id=\"d\"><p>text</p></div><h2 id=\"\"></h2><h3></h3><h1 id=\"h\">Head</h1>").value();
    ASSERT_EQ(blocks.size(), 4u);
    auto& first = std::get<Block::Paragraph>(blocks[0].v).inlines;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<Inline::Anchor>(first[0].v).name, "ch#d");
    EXPECT_EQ(std::get<Inline::Anchor>(std::get<Block::Paragraph>(blocks[2].v).inlines[0].v).name, "ch#");
    EXPECT_EQ(std::get<Block::Heading>(blocks[3].v).id, "ch#h");
    EXPECT_FALSE(blocks_of("<p><img src=\"fail\"/></p>").has_value());
}

TEST(DedeviHtml, Lists)
{
    // A number that breaks the upward count starts a new Markdown list, hence the blank lines:
    // value 5 after 1, or 2 then 1 when reversed. A start of " 3" is not read as a number and
    // falls back to 1, and counting stops at the largest 64-bit value instead of overflowing.
    struct Case {
        std::string_view html, want;
    } cases[] = {
        {"<ul><li>a</li>junk<li>b</li></ul>", "- a\n- b\n"},
        {"<ol start=\"0\"><li>a</li><li>b</li></ol>", "0\\. a\n1\\. b\n"},
        {"<ol><li>a</li><li value=\"5\">b</li><li>c</li></ol>", "1. a\n\n5. b\n6. c\n"},
        {"<ol reversed=\"\"><li>a</li><li>b</li></ol>", "2. a\n\n1. b\n"},
        {"<ol type=\"I\"><li>a</li><li>b</li></ol>", "I. a\nII. b\n"},
        {"<ol type=\"x\" start=\" 3\"><li>a</li></ol>", "1. a\n"},
        {"<ol start=\"9223372036854775807\"><li>a</li><li>b</li></ol>", "9223372036854775807. a\n\n9223372036854775807. b\n"},
        // Items outside any list, each in a division of its own, as some
        // book tools write them: one bullet list.
        {"<div><li id=\"x\">a</li></div><div><li>b</li></div>", "- a\n- b\n"},
        {"<ul><li>a</li></ul><li>b</li>", "- a\n- b\n"},
        {"<p>text</p><li>b</li><li></li>", "text\n\n- b\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_md(c.html), c.want) << c.html;
}

TEST(DedeviHtml, Tables)
{
    EXPECT_EQ(
        html_md("<table><caption>Cap</caption><thead><tr><td>h1</td><td>h2</td></tr></thead>"
                "<tbody><tr><th>x</th><th>y</th></tr><tr><td colspan=\"0\">1</td><td>2</td></tr></tbody></table>"),
        "Cap\n\n| h1 | h2 |\n| --- | --- |\n| x | y |\n| 1 | 2 |\n");
    // Checked on the model: a body row made of th cells right after the thead counts as a header
    // too, which the Markdown above shows as an ordinary row.
    auto blocks = blocks_of("<table><thead><tr><th>a</th></tr></thead><tbody><tr><th>b</th></tr><tr><td>c</td></tr></tbody></table>").value();
    EXPECT_EQ(std::get<Table>(blocks[0].v).header_rows, 2u);
    // A rowspan of 0 reaches the end of its row group, here the three tbody rows. The row after
    // the tbody is rows[3], where -1 falls back to 1 and 5000 columns are cut to 1000.
    auto spans = blocks_of("<table><tbody><tr><td rowspan=\"0\">r</td><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></tbody>"
                           "<tr><td rowspan=\"-1\">x</td><td colspan=\"5000\">y</td></tr></table>").value();
    const Table& t = std::get<Table>(spans[0].v);
    EXPECT_EQ(std::get<Cell>(t.rows[0][0]).rowspan, 3u);
    EXPECT_EQ(std::get<Cell>(t.rows[3][0]).rowspan, 1u);
    EXPECT_EQ(std::get<Cell>(t.rows[3][1]).colspan, 1000u);
}

TEST(DedeviCss, RulesAndCascade)
{
    Stylesheet s;
    s.add("h1, h2 { font-weight: bold } div p { font-style: italic } a:hover { display:none } [x] {display:none} "
          ", { display:none } P.Note { font-style: italic } .c { color: red; text-decoration: underline } "
          "@media print { p { display: none } } /* open comment /* */ em { font-style: oblique 10deg } "
          ".imp { font-weight: bold ! important } /*/ still comment */ s { text-decoration: underline line-through }"
          "/* never closed { font-weight: bold }");
    std::vector<std::string> tags;
    for (const auto& r : s.rules())
        tags.push_back(r.tag.value_or("") + "." + r.klass.value_or(""));
    EXPECT_EQ(tags, (std::vector<std::string>{"h1.", "h2.", "p.Note", "em.", ".imp", "s."}));
    // One for the tag plus ten for the class; an important rule adds 1000000, giving 1000010 for
    // .imp below.
    EXPECT_EQ(s.rules()[2].specificity, 11u);
    // The property must be set to false, not merely unset, so that it can override an inherited
    // italic.
    EXPECT_EQ(s.rules()[3].props.italic, false);
    EXPECT_EQ(s.rules()[4].specificity, 1000010u);
    EXPECT_EQ(s.rules()[5].props.strike, true);
    // Tag names are lowercased on reading, but class names keep their case and must match exactly.
    EXPECT_EQ(s.matching_rules("p", {"note"}).size(), 0u);
    EXPECT_EQ(s.matching_rules("p", {"Note"}).size(), 1u);

    // The later 500 replaces 700, and the unknown word after the "!" does not make it important.
    // The last declaration has no colon and is passed over.
    auto [normal, important] = html::parse_declarations("font-weight: 700; font-weight: 500 !bogus; display: block; font-style");
    EXPECT_EQ(normal.bold, false);
    EXPECT_EQ(normal.hidden, false);
    EXPECT_TRUE(important.empty());

    // An important class rule beats the element's own style attribute.
    EXPECT_EQ(html_md("<p class=\"imp\" style=\"font-weight: normal\">x</p>", ".imp { font-weight: bold !important }"),
              "**x**\n");
    // For the second paragraph p.v (11) outranks .h (10), and its display: block sets hidden to
    // false, which undoes the none.
    EXPECT_EQ(html_md("<p class=\"h\">x</p><p class=\"h v\">y</p>", ".h { display: none } p.v { display: block }"),
              "y\n");
}

}  // namespace
}  // namespace pelunox::dedevi
