// Markdown written by the renderer parsed back by cmark-gfm: hostile texts
// in paragraphs, table cells and link labels come back unchanged, and pipe
// tables keep their columns.

#include <cstdio>

#include <gtest/gtest.h>

#include "dedevi/model/grid.hpp"
#include "dedevi/model_builders.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::dedevi {
namespace {

using namespace build;

// Returns an empty string if the pipe cannot be opened. A missing cmark-gfm also ends up empty,
// since the shell starts but writes nothing to standard output. The command does not ask for raw
// HTML, so cmark-gfm puts a placeholder comment where a tag stood, and the table test relies on
// that.
std::string cmark_html(const std::string& markdown)
{
    test::TempDir dir;
    const auto input = dir.path() / "in.md";
    test::write_text(input, markdown);
    std::string command = "cmark-gfm -e table -e strikethrough -t html '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Escapes the four characters that cmark-gfm escapes in text. The hostile text &amp; becomes
// &amp;amp; here, so a match proves that the entity was not decoded on the way.
std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
size_t count(std::string_view haystack, std::string_view needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Besides inline markup there are texts that would open a block at the start of a line, such as
// "1." or "-", and a lone backslash, which would escape the pipe or bracket that closes its cell
// or label.
const std::vector<std::string> kHostile = {
    "*a*",        "_a_",         "**b**",       "`c`",        "``d``",      "[x](y)",        "<b>tag</b>",
    "&amp;",      "&#65;",       "# h",         "## h ##",    "1. x",       "2) y",          "- x",
    "+ x",        "* x",         "> q",         "a | b",      "a\\b",       "\\",            "~~s~~",
    "~s~",        "![i](u)",     "[^1]",        "---",        "===",        "<!-- c -->",    "<http://x.test>",
    "a\\*b",      "x_y_z",       "__init__",    "[a]: http://x.test", "|",  "| a | b |",     "<?php ?>",
    "x**y**z",    "a*b*c",       "*",           "_",          "`",          "[",             "]",
    "!",          "1.",          "-",           "```",        "~~~",        "<",             "&",
};

TEST(DedeviRoundTrip, HostileTextsInParagraphsCellsAndLabels)
{
    // All texts in one document, so cmark-gfm runs once.
    Document doc;
    for (const auto& text : kHostile) {
        doc.blocks.push_back(para(text));
        // The first row is the header, so the hostile text lands in the body and comes back inside
        // a td element.
        doc.blocks.push_back(Block{table_from_rows({{cell("h")}, {cell(text)}}, 1, false).value()});
        doc.blocks.push_back(para({link(LinkTarget::url("http://x.test/"), {build::text(text)})}));
    }
    const std::string html = cmark_html(markdown::document_to_markdown(doc));
    ASSERT_FALSE(html.empty()) << "cmark-gfm did not run";
    for (const auto& text : kHostile) {
        const std::string escaped = html_escape(text);
        // The search includes the enclosing tags, so a text that was split, or gained markup
        // inside, does not match.
        EXPECT_NE(html.find("<p>" + escaped + "</p>"), std::string::npos) << "paragraph: " << text;
        EXPECT_NE(html.find("<td>" + escaped + "</td>"), std::string::npos) << "cell: " << text;
        EXPECT_NE(html.find("<a href=\"http://x.test/\">" + escaped + "</a>"), std::string::npos) << "label: " << text;
    }
}

TEST(DedeviRoundTrip, PipeTablesKeepTheirColumns)
{
    std::vector<std::vector<Cell>> rows{{cell("a"), cell("b"), cell("c")},
                                        {cell("x | y"), cell("\\|"), cell("`|`")},
                                        {cell("1"), cell(""), cell("3")}};
    // A pipe table row is one line, so the two paragraphs of this cell have to be joined by an
    // inline tag. cmark-gfm replaces that tag with the placeholder expected below.
    Cell multi;
    multi.blocks = {para("p1"), para("p2 | q")};
    rows.push_back({multi, cell("<br>"), cell("end")});
    Document doc;
    doc.blocks.push_back(Block{table_from_rows(std::move(rows), 1, false).value()});
    const std::string html = cmark_html(markdown::document_to_markdown(doc));
    EXPECT_EQ(count(html, "<th>"), 3u) << html;
    // Three body rows of three cells make nine, the empty cell included. An unescaped pipe would
    // shift or drop cells.
    EXPECT_EQ(count(html, "<td"), 9u) << html;
    EXPECT_NE(html.find("<td>x | y</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>p1<!-- raw HTML omitted -->p2 | q</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>&lt;br&gt;</td>"), std::string::npos) << html;
}

TEST(DedeviRoundTrip, UnsafeDestinationsNeverBecomeLinks)
{
    Document doc;
    // The later spellings hide the scheme behind a tab, an entity for the colon, a leading space
    // or a backslash escape.
    for (std::string_view url : {"javascript:alert(1)", "JAVASCRIPT:x", "data:text/html,x", "file:///etc/passwd",
                                 "vbscript:x", "java\tscript:x", "javascript&#58;x", "javascript&colon;x", " javascript:x",
                                 "javascript\\:x"}) {
        doc.blocks.push_back(para({link(LinkTarget::url(std::string(url)), {build::text("label")})}));
        doc.blocks.push_back(para({link(LinkTarget::relative(std::string(url)), {build::text("label")})}));
        doc.blocks.push_back(para({image("alt", ImageSource::from_url(std::string(url)))}));
    }
    const std::string html = cmark_html(markdown::document_to_markdown(doc));
    // cmark-gfm by itself would blank a javascript destination but still write the a element, so
    // its absence shows that the renderer wrote no link.
    EXPECT_EQ(html.find("<a "), std::string::npos) << html;
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    // Ten destinations, each used for a url link and a relative link, leave twenty bare labels.
    // The images have a different text and do not count.
    EXPECT_EQ(count(html, "<p>label</p>"), 20u);
}

}  // namespace
}  // namespace pelunox::dedevi
