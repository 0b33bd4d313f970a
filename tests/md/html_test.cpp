// HTML inside Markdown: blocks, inline tags and the tag scanner.
#include <gtest/gtest.h>

#include "md/html/html_block.hpp"
#include "md/html/tag.hpp"
#include "md/parse/block.hpp"
#include "tree_printer.hpp"

using namespace pelunox::md;
using pelunox::md::test::repeated;

namespace {

// One row of the table: markup and the tree it should print as. The name becomes part of the gtest
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct HtmlCase {
    const char* name;
    std::string input;
    std::string tree;
};

class HtmlTable : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlTable, ParsesToTree)
{
    EXPECT_EQ(test::print_blocks(parse::parse(GetParam().input)), GetParam().tree) << GetParam().input;
}

// Table(NN) carries one letter per column: two columns with no alignment give NN, a single
// right-aligned one gives R. The bracket group after it is the first row. An empty tree means the
// input leaves no blocks at all, as with a lone close tag or a comment that never closes. In
// unquoted_href_keeps_slash the slash before > belongs to the value, so /x/ is kept whole.
const HtmlCase kHtmlCases[] = {
    {"details", "<details>\n<summary>Title</summary>\nBody **text**\n</details>\nafter",
     R"(Details(closed)["Title"][P["Body " **("text")]], P["after"])"},
    {"details_open", "<details open>\n<summary>T</summary>\nB\n</details>", R"(Details(open)["T"][P["B"]])"},
    {"details_no_summary", "<details>B</details>", R"(Details(closed)[][P["B"]])"},
    {"aligned_paragraph", "<p align='center'>Hello</p>", R"(Aligned:C[P["Hello"]])"},
    {"style_alignment", "<div style=\"text-align: right\">R</div>", R"(Aligned:R[P["R"]])"},
    {"plain_paragraph", "<p>Hello</p>", R"(P["Hello"])"},
    {"empty_center", "<center></center>", ""},
    {"table", "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
     R"(Table(NN)[["A"], ["B"]][["1"], ["2"]])"},
    {"th_after_td_keeps_order", "<table><tr><td>1</td><th>2</th></tr></table>", R"(Table(NN)[["1"], ["2"]])"},
    {"cell_alignment", "<table><tr><td align=right>1</td></tr></table>", R"(Table(R)[["1"]])"},
    {"ordered_start", "<ol start='3'><li>a</li><li>b</li></ol>", R"(OL3[Item[P["a"]], Item[P["b"]]])"},
    {"bad_start", "<ol start='x'><li>a</li></ol>", R"(OL1[Item[P["a"]]])"},
    {"bullet_list_unclosed_items", "<ul><li>a<li>b</ul>", R"(UL[Item[P["a"]], Item[P["b"]]])"},
    {"pre_code", "<pre><code class='language-python'>print(1)\n</code></pre>", "Code(python|print(1))"},
    {"pre_decodes", "<pre>a &lt; b</pre>", "Code(|a < b)"},
    {"headings_and_rule", "<h2>Sub</h2>\n<hr> text", R"(H2["Sub"], HR, P["text"])"},
    {"definition_list", "<dl><dt>Term</dt><dd>Def</dd></dl>", R"(P[**("Term")], Q[P["Def"]])"},
    {"kbd", "Press <kbd>Ctrl</kbd>", R"(P["Press " Kbd["Ctrl"]])"},
    {"code_not_decoded", "<code>&lt;b&gt;</code>", "P[`&lt;b&gt;`]"},
    {"span_unwrapped", "<span>x</span>", R"(P["x"])"},
    {"unknown_tag_vanishes", "<foo>bar", R"(P["bar"])"},
    {"stray_close_tag", "a </b> c", R"(P["a " " c"])"},
    {"close_tag_block", "</div>", ""},
    {"script_inline", "x <script>alert(1)</script> y", R"(P["x " " y"])"},
    {"style_block", "<style>\nbody {}\n</style>\nafter", R"(P["after"])"},
    {"comment_block", "<!-- note -->\nafter", R"(P["after"])"},
    {"comment_tail_kept", "<!-- note --> tail", R"(P["tail"])"},
    {"unclosed_comment_swallows", "<!--\nnever closed\n# H", ""},
    {"inline_comment", "a <!-->b", R"(P["a " "b"])"},
    // Text after a closing tag on its line is read as the next line.
    {"div_tail_kept", "<div>a</div> tail", R"(P["a"], P["tail"])"},
    {"img_and_br_inline", "<img src='a.png' alt='A'>\n<br>", R"(P[Img(A|a.png|) " " BR])"},
    {"unquoted_href_keeps_slash", "<a href=/x/>y</a>", R"(P[Link(/x/)["y"]])"},
    {"sub_sup_inline", "H<sub>2</sub>O x<sup>n</sup>", R"(P["H" Sub["2"] "O x" Sup["n"]])"},
    {"tag_name_at_end_with_space", "<div ", "P[]"},
    {"tag_open_at_end", "<div class=x", ""},
};

// Tests are named by row instead of by index, so a failure reads as
// Html/HtmlTable.ParsesToTree/table and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Html, HtmlTable, testing::ValuesIn(kHtmlCases),
                         [](const testing::TestParamInfo<HtmlCase>& info) { return info.param.name; });


// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The deepest bracket nesting of a printed tree (texts hold no brackets).
size_t nesting_depth(const std::string& tree)
{
    // Round and square brackets share one counter and are not checked for matching kinds. A closer
    // at depth 0 is skipped, since the unsigned counter would wrap. P[**("x")] gives 2.
    size_t depth = 0, deepest = 0;
    for (char c : tree) {
        if (c == '(' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if ((c == ')' || c == ']') && depth > 0)
            --depth;
    }
    return deepest;
}

// Nesting limits hold through inline HTML: deep tags neither overflow the
// stack nor nest without bound.
TEST(HtmlInline, HundredThousandNestedTagsStopAtTheDepthLimit)
{
    const std::string text = "x " + repeated("<b>", 100000) + "y" + repeated("</b>", 100000);
    const std::string tree = test::print_blocks(parse::parse(text));
    // A strong node prints as **( so this counts the nodes made: 25 out of 100,000 tags. Tags
    // nested deeper stay in the tree as literal text around the y, which the next check looks for.
    EXPECT_EQ(count_of(tree, "**("), 25u);
    EXPECT_NE(tree.find("<b><b>y</b>"), std::string::npos);

    // Each pair opens one level by Markdown and one by HTML, 40,000 in all, so neither syntax can
    // get past the limit by alternating with the other. 70 is a ceiling on printed brackets, not
    // the exact depth.
    const std::string alternating = repeated("**<i>", 20000) + "z" + repeated("</i>**", 20000);
    EXPECT_LE(nesting_depth(test::print_blocks(parse::parse(alternating))), 70u);

    // Unclosed tags disappear one by one.
    EXPECT_EQ(test::print_blocks(parse::parse(repeated("<b>", 100000) + "end")), R"(P["end"])");
}

TEST(HtmlTags, Scanner)
{
    // One tag covers a quoted value, a bare value and an attribute with no value, which reads as
    // an empty string. Tag and attribute names are found in lower case although written otherwise.
    auto tag = html::tag_at("<A Href='x' data=1 flag/>", 0);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->name, "a");
    EXPECT_TRUE(tag->self_closing);
    EXPECT_EQ(tag->attr("href"), "x");
    EXPECT_EQ(tag->attr("data"), "1");
    EXPECT_EQ(tag->attr("flag"), "");
    // The end is one past the closing >, which stands at index 24.
    EXPECT_EQ(tag->end, 25u);
    // A tag name must follow the < directly: neither a ! nor a space may come between.
    EXPECT_FALSE(html::tag_at("<!x>", 0));
    EXPECT_FALSE(html::tag_at("< a>", 0));
    EXPECT_EQ(html::tag_at("<a title='&amp;'>", 0)->attr("title"), "&");

    // The search starts behind the opening tag at 0. From 3 it meets the inner <b> at 4, which
    // uses up the close at 8, so the match is the close at 13.
    const std::string text = "<b>1<b>2</b>3</b>4";
    const auto close = html::close_of(text, 3, "b");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->start, 13u);
    html::TagIndex index(text);
    EXPECT_EQ(index.close_of(3, "b")->start, 13u);
    // Starting at 7, inside the inner element, the first close is already the match. One index
    // answers both questions about the same text.
    EXPECT_EQ(index.close_of(7, "b")->start, 8u);
    // Names match in any letter case; a self-closing tag of the name and a
    // longer name that starts with it neither open nor close.
    const std::string mixed = "<DIV>1<div/>2<divx>3</Div>4</dIV>";
    // If <div/> or <divx> counted as an opening, the close at 20 would be used up by it and the
    // answer would move to the one at 27.
    ASSERT_TRUE(html::close_of(mixed, 5, "div"));
    EXPECT_EQ(html::close_of(mixed, 5, "div")->start, 20u);
    html::TagIndex mixed_index(mixed);
    EXPECT_EQ(mixed_index.close_of(5, "div")->start, 20u);
    // The second row has no close tag, so its content runs to the end of the text. The content of
    // the first keeps its inner tags and their letter case.
    const std::string rows = "<TR><td>a</TD></tr><Tr x='1'>b";
    const std::vector<html::Element> found = html::elements_named(rows, "tr");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].content, "<td>a</TD>");
    EXPECT_EQ(found[1].tag.attr("x"), "1");
    EXPECT_EQ(found[1].content, "b");

    // Only tags are removed; a comment passes through unchanged.
    EXPECT_EQ(html::strip_tags("a<b>b</b><!-- c -->"), "ab<!-- c -->");
    // The result is the name of an element the line leaves open, with !-- standing for a comment.
    // An element closed on its own line and a void one such as hr give nothing.
    EXPECT_EQ(html::opens_element("<details>"), "details");
    EXPECT_EQ(html::opens_element("  <!-- open"), "!--");
    EXPECT_FALSE(html::opens_element("<p>text</p>"));
    EXPECT_FALSE(html::opens_element("<hr>"));
    EXPECT_EQ(html::opens_element("<meta charset=x>"), "meta");
    // The close may stand anywhere in the line and in any letter case, but a space before the >
    // makes it no match.
    EXPECT_TRUE(html::closes_element("x</DETAILS>", "details"));
    EXPECT_FALSE(html::closes_element("</details >", "details"));
}

TEST(HtmlBlock, DepthLimitTakesNothing)
{
    const std::vector<std::string_view> lines{"<div>x</div>"};
    const parse::Ctx ctx;
    // Depth 25 is the first one refused. Zero consumed lines means the block was not taken, while
    // at 24 the same line is.
    EXPECT_EQ(html::block(lines, 25, ctx).consumed, 0u);
    EXPECT_EQ(html::block(lines, 24, ctx).consumed, 1u);
}

}  // namespace

namespace {

TEST(HtmlBlock, ElementClosedFarOnIsFoundWhereverItsLinesLie)
{
    // A quote element whose close lies n lines on, with a line after it;
    // the lines read in place from one text and given one by one apart.
    for (const size_t n : {1, 2, 9, 10, 33, 40, 130, 200, 400, 500}) {
        std::string text = "<blockquote>\n";
        std::string expect = "Q[P[\"";
        for (size_t i = 0; i < n; ++i) {
            text += "line " + std::to_string(i) + "\n";
            expect += std::string(i ? " " : "") + "line " + std::to_string(i);
        }
        text += "</blockquote> tail\nafter";
        // The text after the close is read as a line of its own.
        expect += "\"]], P[\"tail after\"]";
        EXPECT_EQ(test::print_blocks(parse::parse(text)), expect) << n;

        std::vector<std::string> owned;
        // With <= the last line is taken although no newline ends it: min turns npos into the
        // text's size, and at then steps past it. For "a\nb" the pieces start at 0 and 2, and at =
        // 4 ends the loop.
        for (size_t at = 0; at <= text.size();) {
            const size_t nl = std::min(text.find('\n', at), text.size());
            owned.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        // The views point into strings that are allocated separately, so block cannot rely on one
        // line following another in memory. owned must stay unchanged while they are in use.
        const std::vector<std::string_view> lines(owned.begin(), owned.end());
        const parse::Ctx ctx;
        const html::BlockHit hit = html::block(lines, 0, ctx);
        // The opening line, the n lines inside and the closing line are consumed; "after" is left
        // to the caller. For n = 1 that is 3 of 4 lines.
        EXPECT_EQ(hit.consumed, n + 2) << n;
        EXPECT_EQ(hit.tail, " tail") << n;
        // The tail comes back as raw text and is not in hit.blocks, so the expectation is cut
        // where the second paragraph begins.
        EXPECT_EQ(test::print_blocks(hit.blocks), expect.substr(0, expect.find(", P["))) << n;
    }
}

}  // namespace
