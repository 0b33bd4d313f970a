// The Markdown renderer: document assembly, notes, lists, code, inline
// escaping, links, tables, header votes and anchors.

#include <gtest/gtest.h>

#include "core/text/utf8.hpp"
#include "dedevi/log.hpp"
#include "dedevi/model/grid.hpp"
#include "dedevi/model_builders.hpp"
#include "dedevi/render/markdown/anchors.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/render/markdown/header.hpp"

namespace pelunox::dedevi {
namespace {

using namespace build;

// Puts the blocks and notes into a Document and runs the whole renderer on it, so every expected
// string below shows finished output: blocks apart by a blank line, one line feed at the end,
// notes last.
std::string render(std::vector<Block> blocks, std::vector<Note> notes = {})
{
    Document doc;
    doc.blocks = std::move(blocks);
    doc.notes = std::move(notes);
    return markdown::document_to_markdown(doc);
}

// The inlines become one paragraph at the start of the document, so the text is escaped as at a
// line start and the result ends in a line feed; a paragraph that renders blank gives "" with no
// line feed.
std::string render_inlines(std::vector<Inline> inlines) { return render({para(std::move(inlines))}); }

// The id is what note_ref names in the body; the number in the output comes from the order of
// references, not from the id.
Note note(std::string id, std::vector<Block> blocks) { return Note{std::move(id), std::move(blocks), NoteKind::Footnote}; }

TEST(DedeviRender, DocumentAssembly)
{
    // Nothing to write gives an empty string, not a lone line feed.
    EXPECT_EQ(render({}), "");
    // The middle paragraph holds a bookmark that no link names and blanks, so it vanishes whole:
    // one blank line stands between a and b, not two.
    EXPECT_EQ(render({para("a"), para({anchor("nobody"), text("  ")}), para("b")}), "a\n\nb\n");
    // Level 9 is brought down to 6, the deepest Markdown heading, and a heading of blanks is left
    // out.
    EXPECT_EQ(render({heading(9, {text("Deep")}), heading(2, {text("   ")})}), "###### Deep\n");
    // A line break with nothing after it is dropped, as a backslash at the end of a paragraph
    // would be read as a literal backslash.
    EXPECT_EQ(render({para({text("end"), line_break()})}), "end\n");
    EXPECT_EQ(render({para({text("a"), line_break(), text("b")})}), "a\\\nb\n");
    // A heading must stay on one line, so the break that is a backslash and a line feed in a
    // paragraph is a space here.
    EXPECT_EQ(render({heading(1, {text("a"), line_break(), text("b")})}), "# a b\n");
    // The fence must be longer than the longest run of backticks in the code: four inside, so five
    // outside. The line feeds that end the code are dropped.
    EXPECT_EQ(render({Block{Block::Code{"x ```` y\n\n", std::string("py")}}}), "`````py\nx ```` y\n`````\n");
    // Empty code still gets an empty line between its fences, and with no language nothing follows
    // the opening fence.
    EXPECT_EQ(render({Block{Block::Code{"", std::nullopt}}}), "```\n\n```\n");
    // The blank line between the two paragraphs carries its own marker, or the quote would split
    // in two; that marker has no trailing space.
    EXPECT_EQ(render({Block{Block::Quote{{para("q1"), para("q2")}}}}), "> q1\n>\n> q2\n");
    EXPECT_EQ(render({Block{Block::Rule{}}}), "---\n");
}

// Notes are numbered in the order they are reached, following references inside a note before
// going on: n2 is 1, its n3 is 2, then n1 is 3, and lonely, which nothing refers to, comes last as
// 4. The blank note disappears together with its reference and takes no number.
TEST(DedeviRender, Notes)
{
    // The capture has to exist before render runs, since the message about the second n1 is logged
    // during rendering.
    logging::LogCapture logs;
    std::string out = render({para({text("a"), note_ref("n2"), note_ref("blank"), text(" b"), note_ref("n1")})},
                             {note("n1", {para("one")}), note("n2", {para({text("two"), note_ref("n3")})}),
                              note("n3", {para("three"), para("more")}), note("n1", {para("dup")}),
                              note("blank", {para("  ")}), note("lonely", {para("never referenced")})});
    // The second paragraph of n3 is indented by four spaces, which keeps it inside the note.
    EXPECT_EQ(out,
              "a[^1] b[^3]\n\n[^1]: two[^2]\n\n[^2]: three\n\n    more\n\n[^3]: one\n\n[^4]: never referenced\n");
    // Of two notes with one id the first wins: "one" is written, "dup" is not, and the drop is
    // logged once.
    EXPECT_EQ(logs.count(logging::Level::Debug, "duplicate note id \"n1\" dropped from output"), 1u);
}

TEST(DedeviRender, Lists)
{
    // The list starts at 9 so that the marker's width changes within it: content under "10. " has
    // to be indented by four columns, one more than under "9. ".
    List decimal{{item({para("a")}), item({para("b"), }), item({para("c")})}, 9, MarkerKind::Decimal};
    // A second block in one item makes the whole list loose, so blank lines stand between all
    // three items, also around those with a single paragraph.
    decimal.items[1].blocks.push_back(Block{List{{item({para("x")})}, 1, MarkerKind::Bullet}});
    EXPECT_EQ(render({Block{decimal}}), "9. a\n\n10. b\n\n    - x\n\n11. c\n");
    List tight{{item({para("a")}), item({para("b")})}, 1, MarkerKind::LowerRoman};
    // Setting task to true writes a checked box after the marker; the first item leaves task unset
    // and gets no box.
    tight.items[1].task = true;
    EXPECT_EQ(render({Block{tight}}), "i. a\nii. [x] b\n");
    List labelled{{item({para("a")})}, 1, MarkerKind::Decimal};
    // A label replaces the computed marker and is written as text. "1." at a line start would read
    // as a list marker, so its dot is escaped; in "1.2" a digit follows the dot and nothing needs
    // escaping.
    labelled.items[0].label = "1.";
    EXPECT_EQ(render({Block{labelled}}), "1\\. a\n");
    labelled.items[0].label = "1.2";
    EXPECT_EQ(render({Block{labelled}}), "1.2 a\n");
    // The counter stops at the largest 64-bit value: the second item repeats 18446744073709551615
    // where a plain increment would wrap to 0.
    List huge{{item({para("a")}), item({para("b")})}, UINT64_MAX, MarkerKind::Decimal};
    EXPECT_EQ(render({Block{huge}}), "18446744073709551615. a\n18446744073709551615. b\n");
    // A blank line inside an item's one block makes the list loose too; the
    // block's other lines go under the marker, and an empty item is its
    // marker alone.
    List code{{item({Block{Block::Code{"x\n\ny", std::nullopt}}}), item({}), item({para("b")})}, 1, MarkerKind::Bullet};
    EXPECT_EQ(render({Block{code}}), "- ```\n  x\n\n  y\n  ```\n\n- \n\n- b\n");
    List empty_first{{item({}), item({para("b")})}, 1, MarkerKind::Bullet};
    EXPECT_EQ(render({Block{empty_first}}), "- \n- b\n");
}

// The flags after the text are, in order, bold, italic, strikethrough and code.
TEST(DedeviRender, InlineEmphasis)
{
    // Bold runs with a blank between them join into one. Blanks at the edges of a run move outside
    // its markers, as "** y **" would not open emphasis. With every text style on, strikethrough
    // is outermost. Code takes a fence longer than the backticks inside it, padded with blanks
    // where the text begins with one, and drops the bold markers.
    struct Case {
        std::vector<Inline> inlines;
        std::string want;
    } cases[] = {
        {{styled("Hello", true), text(" "), styled("world", true)}, "**Hello world**\n"},
        {{styled("a", true), styled("b", false, true)}, "**a***b*\n"},
        {{text("x"), styled(" y ", true), text("z")}, "x **y** z\n"},
        {{styled("x", true, true, true)}, "~~***x***~~\n"},
        {{styled("a`b", false, false, false, true)}, "``a`b``\n"},
        {{styled("`a", true, false, false, true)}, "`` `a ``\n"},
        {{styled("a*b", true)}, "**a\\*b**\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_inlines(c.inlines), c.want);
}

// Characters are escaped where Markdown would act on them and left alone elsewhere, which keeps
// the output readable: "#x" and "1.2 x" pass unchanged, "# x" and "1. x" do not.
TEST(DedeviRender, TextEscapes)
{
    // A pair is broken at its opening mark: in "a*b*c" the first star is escaped and the second,
    // left without a partner, is not, while "2*3" has no pair at all. An entity has its ampersand
    // written as &amp;, so the reader sees the source text "&amp;" and not the character it stands
    // for.
    struct Case {
        std::string text;
        std::string want;
    } cases[] = {
        {"2*3", "2*3"},           {"a*b*c", "a\\*b*c"},     {"a * b", "a * b"},       {"* item", "\\* item"},
        {"snake_case_name", "snake_case_name"},             {"_a_b", "\\_a_b"},       {"1. x", "1\\. x"},
        {"2) y", "2\\) y"},       {"1.2 x", "1.2 x"},       {"# x", "\\# x"},         {"#x", "#x"},
        {"##", "\\##"},           {"- x", "\\- x"},         {"+ x", "\\+ x"},         {"---", "\\---"},
        {"===", "\\==="},         {"> q", "\\> q"},         {"&amp;", "&amp;amp;"},   {"&#1;", "&amp;#1;"},
        {"a&b", "a&b"},           {"a&", "a&"},             {"<b>", "\\<b>"},         {"< b", "< b"},
        {"</x", "\\</x"},         {"a|b", "a|b"},           {"[x]", "\\[x]"},         {"x]", "x]"},
        {"a\\b", "a\\\\b"},       {"`a`", "\\`a`"},         {"~~a~~", "\\~\\~a\\~~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_inlines({text(c.text)}), c.want + "\n") << c.text;
    // Letters of any script join words across an underscore.
    const Case letters[] = {
        {"\xC3\xA9t\xC3\xA9_fin_\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9_fin_\xC3\xA9t\xC3\xA9"},
        {"\xC2\xAB_a_\xC2\xBB", "\xC2\xAB\\_a_\xC2\xBB"},
    };
    // Between accented letters both underscores are inside a word and stay. The guillemets are not
    // letters, so the first underscore could open emphasis and is escaped; the second then has
    // nothing to close.
    for (const auto& c : letters)
        EXPECT_EQ(render_inlines({text(c.text)}), c.want + "\n") << c.text;
}

// Escaping copies runs of ASCII that no rule changes whole and goes a
// character at a time elsewhere: at line starts, at the characters the rules
// look at, at the edges of a run and at characters past ASCII. Each text
// reads as the escaping of one character at a time read it.
TEST(DedeviRender, TextEscapesByRunsReadAsByCharacters)
{
    using markdown::EscapeContext;
    using markdown::Mode;
    // The context tells escape_text what surrounds the text: with {} it begins mid-line, so "# not
    // at start" stays, while line_start escapes the same mark. A line feed inside the text starts
    // a new line in Block mode but not in Heading mode. Bytes that are not valid UTF-8 come out as
    // U+FFFD. The literals around \xFF are split because a hex escape would otherwise swallow the
    // letters c and d after it.
    struct Case {
        std::string text;
        Mode mode;
        EscapeContext ctx;
        std::string want;
    } cases[] = {
        {"plain words and more words", Mode::Block, {.line_start = true}, "plain words and more words"},
        // A run that ends in a character to escape, or in one that the rules
        // only escape before a construct.
        {"ends in a star*", Mode::Block, {}, "ends in a star*"},
        {"ends in a star*", Mode::Block, {.before_construct = true}, "ends in a star\\*"},
        {"look!", Mode::Block, {.before_construct = true}, "look\\!"},
        {"two *stars* here", Mode::Block, {}, "two \\*stars* here"},
        {"path\\to\\file", Mode::Block, {}, "path\\\\to\\\\file"},
        {"snake_case_name", Mode::Block, {}, "snake_case_name"},
        {"_lead and trail_", Mode::Block, {}, "\\_lead and trail_"},
        // Characters past ASCII right after a run and before an underscore.
        {"caf\xC3\xA9_x and x_\xC3\xA9t\xC3\xA9", Mode::Block, {}, "caf\xC3\xA9_x and x_\xC3\xA9t\xC3\xA9"},
        {"caf\xC3\xA9 *bold* na\xC3\xAFve", Mode::Block, {.line_start = true}, "caf\xC3\xA9 \\*bold* na\xC3\xAFve"},
        {"\xF0\x9F\x98\x80 after emoji*", Mode::Block, {}, "\xF0\x9F\x98\x80 after emoji*"},
        {"ab\xFF"
         "cd and \xC3",
         Mode::Block,
         {},
         "ab\xEF\xBF\xBD"
         "cd and \xEF\xBF\xBD"},
        // Line starts, at the start of the text and after line feeds.
        {"# Title", Mode::Block, {.line_start = true}, "\\# Title"},
        {"#hashtag", Mode::Block, {.line_start = true}, "#hashtag"},
        {"## two\n### three", Mode::Block, {.line_start = true}, "\\## two\n\\### three"},
        {"# not at start", Mode::Block, {}, "# not at start"},
        {"- item", Mode::Block, {.line_start = true}, "\\- item"},
        {"---", Mode::Block, {.line_start = true}, "\\---"},
        {"-- - -", Mode::Block, {.line_start = true}, "\\-- - -"},
        {"-dash", Mode::Block, {.line_start = true}, "-dash"},
        {"===", Mode::Block, {.line_start = true}, "\\==="},
        {"+ plus", Mode::Block, {.line_start = true}, "\\+ plus"},
        {"> quote", Mode::Block, {.line_start = true}, "\\> quote"},
        {"1. one", Mode::Block, {.line_start = true}, "1\\. one"},
        {"12) twelve", Mode::Block, {.line_start = true}, "12\\) twelve"},
        {"1.5 rate", Mode::Block, {.line_start = true}, "1.5 rate"},
        {"2024.", Mode::Block, {.line_start = true}, "2024\\."},
        {"  # indented\n\t- tabbed", Mode::Block, {.line_start = true}, "  \\# indented\n\t\\- tabbed"},
        {"first line\n# second\n1. third\n> fourth",
         Mode::Block,
         {.line_start = true},
         "first line\n\\# second\n1\\. third\n\\> fourth"},
        {"first line\n# second\n1. third", Mode::Heading, {.line_start = true}, "first line\n# second\n1. third"},
        {"\xE3\x80\x80# after an ideographic space",
         Mode::Block,
         {.line_start = true},
         "\xE3\x80\x80\\# after an ideographic space"},
        {"\xC3\xA9\n- item", Mode::Block, {.line_start = true}, "\xC3\xA9\n\\- item"},
        // The characters escaped anywhere, and by the mode or the context.
        {"a|b|c", Mode::TableCell, {}, "a\\|b\\|c"},
        {"a|b|c", Mode::Block, {}, "a|b|c"},
        {"<b>tag</b> and a < b and <!x", Mode::Block, {}, "\\<b>tag\\</b> and a < b and \\<!x"},
        {"AT&T &amp; &#38; &copy", Mode::Block, {}, "AT&T &amp;amp; &amp;#38; &copy"},
        {"[link] and see [1", Mode::Block, {}, "\\[link] and see [1"},
        {"in [brackets]", Mode::Block, {.in_brackets = true}, "in \\[brackets\\]"},
        {"tick `code` here", Mode::Block, {}, "tick \\`code` here"},
        {"~~strike~~ and ~one", Mode::Block, {}, "\\~\\~strike\\~~ and ~one"},
        {"emphasis *with* _marks_ ~and~ `ticks`",
         Mode::Block,
         {.in_emphasis = true},
         "emphasis \\*with\\* \\_marks\\_ \\~and\\~ \\`ticks\\`"},
    };
    // escape_text is called directly, without a paragraph around it, so leading blanks survive and
    // no line feed is added.
    for (const auto& c : cases)
        EXPECT_EQ(markdown::escape::escape_text(c.text, c.mode, c.ctx), c.want) << c.text;

    // Long runs of plain text are skipped 16 bytes at a time: a character
    // that needs a look, wherever it falls in them, is escaped as in a short
    // text between the same letters (inside emphasis and brackets, where
    // each of these is escaped whatever follows it).
    const std::string_view marks[] = {"\\", "`", "*", "_", "~", "[", "]", "<", "&#1;", "|", "\n# ", "\xFF"};
    // line_start stays unset, so the heading mark under test gets its line start from the line
    // feed that comes with it.
    const EscapeContext inside{.in_emphasis = true, .in_brackets = true};
    for (const auto mark : marks)
        for (const Mode mode : {Mode::Block, Mode::TableCell}) {
            // A bar is escaped in a cell, a line's start in a block only.
            if ((mark == "|" && mode != Mode::TableCell) || (mark.starts_with('\n') && mode != Mode::Block))
                continue;
            // The mark stands between an a and a b, and the padding below is made of the same
            // letters, so its neighbours are alike at every offset and the escaped form must be
            // too.
            const std::string short_text = "a" + std::string(mark) + "b";
            const std::string escaped = markdown::escape::escape_text(short_text, mode, inside);
            // Without this check, a mark that was not escaped at all would pass the comparisons
            // below and show nothing.
            EXPECT_NE(escaped, short_text) << short_text;
            // The short text begins with one letter, so the mark starts at byte at + 1: 14, 15 and
            // 16 put it at 15, 16 and 17, around the first 16-byte boundary, 30 to 32 around the
            // second, and 47 at byte 48.
            for (const size_t at : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47}) {
                // Twenty letters after the mark are more than one 16-byte step, so skipping has to
                // resume correctly once the mark is handled.
                const std::string pad(at, 'a'), tail(20, 'b');
                EXPECT_EQ(markdown::escape::escape_text(pad + short_text + tail, mode, inside), pad + escaped + tail)
                    << at << " " << short_text;
            }
        }
}

// A link or image that cannot be written leaves its visible text behind, so content is not lost
// with the destination.
TEST(DedeviRender, LinksAndImages)
{
    auto url = [](std::string u) { return LinkTarget::url(std::move(u)); };
    // A link with blank text shows its URL instead, with the brackets escaped. Blanks or
    // parentheses put a destination in angle brackets. The javascript and file schemes are
    // refused, whatever the letter case, and for relative targets also behind a leading blank or
    // with the colon written as an entity. A data image, an asset image and a link to an unknown
    // bookmark shrink to their text.
    struct Case {
        std::vector<Inline> inlines;
        std::string want;
    } cases[] = {
        {{link(url("http://x.test/a"), {text("see")})}, "[see](http://x.test/a)"},
        {{link(url("http://x.test/[a]\\"), {text(" ")})}, "[http://x.test/\\[a\\]\\\\](http://x.test/[a]\\)"},
        {{link(url("http://x.test/a b"), {text("sp")})}, "[sp](<http://x.test/a b>)"},
        {{link(LinkTarget::relative("docs/a(1).md"), {text("rel")})}, "[rel](<docs/a(1).md>)"},
        {{link(url("mailto:a@b.test"), {text("mail")})}, "[mail](mailto:a@b.test)"},
        {{link(url("javascript:alert(1)"), {text("click")})}, "click"},
        {{link(url("JaVaScRiPt:alert(1)"), {text(" ")})}, ""},
        {{link(LinkTarget::relative("javascript&#58;alert(1)"), {text("x")})}, "x"},
        {{link(LinkTarget::relative(" javascript:alert(1)"), {text("y")})}, "y"},
        {{link(url("file:///etc/passwd"), {text("f")})}, "f"},
        {{text("wow!"), image("pic", ImageSource::from_url("http://x.test/p.png"))}, "wow\\!![pic](http://x.test/p.png)"},
        {{image(" alt ", ImageSource::from_url("data:text/html,x"))}, "alt"},
        {{image("a[1]", ImageSource::from_asset(0))}, "a\\[1]"},
        {{image("  ", std::nullopt)}, ""},
        {{link(LinkTarget::internal("nowhere"), {text("plain")})}, "plain"},
    };
    for (const auto& c : cases) {
        // When nothing is left of the inlines the paragraph is dropped, so the expected output has
        // no line feed either.
        std::string want = c.want.empty() ? "" : c.want + "\n";
        EXPECT_EQ(render_inlines(c.inlines), want) << c.want;
    }
}

// A destination's characters decide its form and whether it is written at
// all: ASCII blanks, brackets and controls on either side of the multibyte
// characters that take the same rules, and bytes that start no character.
TEST(DedeviRender, DestinationCharacters)
{
    // formatted is what format_url returns and safe what is_safe_destination answers; the two do
    // not depend on each other, so a refused destination still has a form.
    struct Case {
        std::string_view url, formatted;
        bool safe;
    };
    // Whitespace calls for angle brackets and control characters make a destination unsafe. Tab
    // and U+0085 are both, so they get brackets and are refused; U+00A0 and U+2003 are whitespace
    // alone and stay allowed; \x1F and \x7F are refused without brackets. A line feed is removed,
    // as brackets cannot span lines, and ">" becomes %3E because it would close them early.
    const Case cases[] = {
        {"docs/a.md", "docs/a.md", true},
        {"a\tb", "<a\tb>", false},
        {"a\vb", "<a\vb>", false},
        {"a\nb", "<ab>", false},
        {"a b", "<a b>", true},
        {"a(b", "<a(b>", true},
        {"a>b", "<a%3Eb>", true},
        {"a\x1Fz", "a\x1Fz", false},
        {"a\x7F", "a\x7F", false},
        {"a~", "a~", true},
        {"a\xC2\x85", "<a\xC2\x85>", false},
        {"a\xC2\xA0z", "<a\xC2\xA0z>", true},
        {"a\xE2\x80\x83z", "<a\xE2\x80\x83z>", true},
        {"caf\xC3\xA9", "caf\xC3\xA9", true},
        {"a\xFF(", "<a\xFF(>", true},
        {"a\xFFz", "a\xFFz", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdown::escape::format_url(c.url), c.formatted) << c.url;
        EXPECT_EQ(markdown::escape::is_safe_destination(c.url), c.safe) << c.url;
    }
}

TEST(DedeviRender, Tables)
{
    auto row = [](std::vector<std::string> texts) {
        std::vector<Cell> cells;
        for (auto& t : texts)
            cells.push_back(cell(t));
        return cells;
    };
    // The empty last column and last row are cut, from four columns to three and three rows to
    // two; the empty second column stays because c follows it. No header row is found, so a blank
    // one is written, as a Markdown table cannot do without.
    Table t = table_from_rows({row({"a", "", "c", ""}), row({"a|b", "", "", ""}), row({"", "", "", ""})}, 0, false).value();
    EXPECT_EQ(render({Block{t}}), "|  |  |  |\n| --- | --- | --- |\n| a |  | c |\n| a\\|b |  |  |\n");
    // Markdown has room for one header row, so the second of the two declared ones moves below the
    // delimiter line as body.
    Table two = table_from_rows({row({"h"}), row({"second"}), row({"body"})}, 2, false).value();
    EXPECT_EQ(render({Block{two}}), "| h |\n| --- |\n| second |\n| body |\n");

    // A cell has to fit on one line: paragraphs and list items are joined by <br>, and the items
    // get a bullet character, since a Markdown list cannot stand in a cell.
    Cell rich;
    rich.blocks = {para("one"), para("two"), Block{List{{item({para("x")}), item({para("y")})}, 1, MarkerKind::Bullet}}};
    Table r = table_from_rows({{rich}}, 1, false).value();
    EXPECT_EQ(render({Block{r}}), "| one<br>two<br>\xE2\x80\xA2 x<br>\xE2\x80\xA2 y |\n| --- |\n");
    // One paragraph broken into lines: each line trimmed, the blank ones left
    // out, as for a cell of many paragraphs.
    Cell broken;
    broken.blocks = {para({text(" one "), line_break(), text("  "), line_break(), text("*two*")})};
    Cell blank;
    blank.blocks = {para({text(" "), line_break(), text(" ")})};
    // The second cell is blank once its lines are trimmed, so its column is cut and a table of one
    // column remains.
    Table b = table_from_rows({{broken, blank}}, 1, false).value();
    EXPECT_EQ(render({Block{b}}), "| one<br>\\*two* |\n| --- |\n");

    // Cells go into the next free place of the current row. The wide cell fills both places of the
    // first row, so p and q line up beneath it, and the place it covers is written as an empty
    // cell.
    GridBuilder g;
    Cell wide = cell("wide");
    wide.colspan = 2;
    ASSERT_TRUE(g.place(wide));
    g.next_row();
    ASSERT_TRUE(g.place(cell("p")));
    ASSERT_TRUE(g.place(cell("q")));
    EXPECT_EQ(render({Block{std::move(g).finish(false)}}), "|  |  |\n| --- | --- |\n| wide |  |\n| p | q |\n");

    // The last argument marks the table as layout: its content is written as ordinary blocks,
    // without bars or a delimiter line.
    Table layout = table_from_rows({{Cell::from_inlines({text("inside")})}}, 0, true).value();
    EXPECT_EQ(render({Block{layout}}), "inside\n");
}

TEST(DedeviRender, HeaderVotes)
{
    // Builds the table with no declared header rows, so that the count has to come from the cells
    // themselves.
    auto table = [](std::vector<std::vector<std::string>> rows) {
        std::vector<std::vector<Cell>> cells;
        for (auto& r : rows) {
            std::vector<Cell> out;
            for (auto& t : r)
                out.push_back(cell(t));
            cells.push_back(std::move(out));
        }
        return table_from_rows(std::move(cells), 0, false).value();
    };
    // Labels above values of another kind, or short texts above texts, make one header row.
    // Numbers above numbers do not, nor does a label that turns up again below in its column, one
    // of 65 characters, an empty cell anywhere but in the corner, or a row with nothing beneath
    // it.
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> rows;
        size_t want;
    } cases[] = {
        {"name age", {{"Name", "Age"}, {"Ann", "31"}, {"Bob", "42"}}, 1},
        {"years", {{"2019", "2020"}, {"1", "2"}, {"3", "4"}}, 0},
        {"repeats below", {{"x", "y"}, {"x", "z"}, {"q", "y"}}, 0},
        {"short labels", {{"Title", "Notes"}, {"some words", "more words"}}, 1},
        {"long label", {{std::string(65, 'L'), "Notes"}, {"some words", "more words"}}, 0},
        {"corner", {{"", "Q1", "Q2"}, {"North", "1", "2"}}, 1},
        {"gap", {{"A", "", "C"}, {"x", "y", "z"}}, 0},
        {"single row", {{"A"}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header::resolve_header_rows(table(c.rows), 0), c.want) << c.name;
    // A declared count is cut to the rows there are: 3 asked of a table of two gives 2.
    EXPECT_EQ(header::resolve_header_rows(table({{"a"}, {"b"}}), 3), 2u);

    using K = header::ValueKind;
    struct Kind {
        std::string_view text;
        K want;
    } kinds[] = {{"1,234.5", K::Number}, {"12%", K::Number},          {"Yes", K::Boolean},
                 {"2024-01-31", K::DateTime}, {"2024-01-31T10:20:30Z", K::DateTime}, {"10:20", K::DateTime},
                 {"1.2.3.4", K::Text},   {" ", K::Empty},             {"-", K::Text}, {"1e5", K::Number}};
    for (const auto& k : kinds)
        EXPECT_EQ(header::classify(k.text), k.want) << k.text;
}

TEST(DedeviRender, Anchors)
{
    // Headings take their ids first: Intro, then intro-1 for the second, so the bookmark "intro"
    // gets intro-2. A bookmark that no link names leaves no tag, one inside a heading uses the
    // heading's id, and one whose name gives no usable slug falls back to "anchor".
    std::string out = render({heading(1, {text("Intro")}), heading(2, {text("Intro")}),
                              para({anchor("intro"), text("marked")}), heading(1, {text("?!")}),
                              para({anchor("_Toc1234"), text("toc")}), para({anchor("unlinked"), text("u")}),
                              heading(2, {anchor("inhead"), text("Heading B")}),
                              para({anchor("\xC3\xA9\xC3\xA9"), text("e")}),
                              para({link(LinkTarget::internal("intro"), {text("i")}),
                                    link(LinkTarget::internal("_Toc1234"), {text("t")}),
                                    link(LinkTarget::internal("inhead"), {text("h")}),
                                    link(LinkTarget::internal("\xC3\xA9\xC3\xA9"), {text("e")})})});
    // The link to "intro" goes to the bookmark of that name, not to the first heading, although
    // the heading owns the id intro.
    EXPECT_EQ(out,
              "# Intro\n\n## Intro\n\n<a id=\"intro-2\"></a>marked\n\n# ?!\n\n<a id=\"_toc1234\"></a>toc\n\nu\n\n"
              "## Heading B\n\n<a id=\"anchor\"></a>e\n\n[i](#intro-2)[t](#_toc1234)[h](#heading-b)[e](#anchor)\n");
    // The two slugs differ: a bookmark's turns a run of other characters into one hyphen, while a
    // heading's drops punctuation and turns each blank into a hyphen, so " - " becomes three. The
    // heading form has to match the ids that viewers make themselves, or links to headings miss.
    EXPECT_EQ(markdown::anchors::bookmark_slug("Section 2.1"), "section-2-1");
    EXPECT_EQ(markdown::anchors::bookmark_slug("a--b"), "a-b");
    EXPECT_EQ(markdown::anchors::gfm_slug("?!"), "");
    EXPECT_EQ(markdown::anchors::gfm_slug("\xC3\x89t\xC3\xA9 2024 - A_b"), "\xC3\xA9t\xC3\xA9-2024---a_b");

    // A heading inside a note gets no id; a link from a note to a body bookmark resolves.
    std::string notes = render({para({anchor("bm"), text("body"), note_ref("n")})},
                               {note("n", {heading(2, {text("N")}, "nh"),
                                           para({link(LinkTarget::internal("bm"), {text("back")}),
                                                 link(LinkTarget::internal("nh"), {text("no")})})})});
    // The bookmark gets its tag although the one link to it sits in a note, so links in notes have
    // to be gathered before the body is written. The link to the note's own heading is left as
    // plain text.
    EXPECT_EQ(notes, "<a id=\"bm\"></a>body[^1]\n\n[^1]: ## N\n\n    [back](#bm)no\n");

    // A target no heading id or bookmark names is looked up by heading
    // text, as written or with underscores for spaces; the first heading of
    // a text wins, and a bookmark of the same name goes first.
    std::string by_text = render({heading(1, {text("Plant & pumps")}), heading(2, {text("Plant & pumps")}),
                                  heading(2, {text("Kept")}), para({anchor("Kept"), text("mark")}),
                                  para({link(LinkTarget::internal("Plant & pumps"), {text("a")}),
                                        link(LinkTarget::internal("Plant_&_pumps"), {text("b")}),
                                        link(LinkTarget::internal("Kept"), {text("c")}),
                                        link(LinkTarget::internal("plant & pumps"), {text("d")})})});
    // The ampersand is dropped and the blanks on both sides of it become hyphens, hence
    // plant--pumps. The heading Kept owns kept, so the bookmark gets kept-1. Letter case counts in
    // the lookup by text: "plant & pumps" finds nothing and leaves a bare d.
    EXPECT_EQ(by_text, "# Plant & pumps\n\n## Plant & pumps\n\n## Kept\n\n<a id=\"kept-1\"></a>mark\n\n"
                       "[a](#plant--pumps)[b](#plant--pumps)[c](#kept-1)d\n");
}

// A document handed over to be written block by block, each block let go
// once written, reads as when it is kept: notes numbered by references in
// earlier blocks, links to headings further on.
TEST(DedeviRender, DocumentGivenUpReadsTheSame)
{
    // Builds an equal document on every call, as the second rendering uses up the one it is given.
    auto document = [] {
        Document doc;
        doc.blocks = {heading(1, {text("Intro")}), para({text("see"), note_ref("n2"), note_ref("n1")}),
                      para({link(LinkTarget::internal("later"), {text("on")})}),
                      Block{List{{item({para("a")}), item({para({text("b"), note_ref("n1")})})}, 1, MarkerKind::Bullet}},
                      heading(2, {anchor("later"), text("Later")}), para("end")};
        doc.notes = {note("n1", {para("one")}), note("n2", {para({text("two"), note_ref("n3")})}),
                     note("n3", {para("three")})};
        return doc;
    };
    const std::string kept = markdown::document_to_markdown(document());
    // n2 is 1, n3 inside it 2 and n1 is 3; the reference in the list reuses 3. The link to Later
    // stands before its heading, so the ids must be known before the first block is written and
    // let go.
    EXPECT_EQ(kept,
              "# Intro\n\nsee[^1][^3]\n\n[on](#later)\n\n- a\n- b[^3]\n\n## Later\n\nend\n\n"
              "[^1]: two[^2]\n\n[^2]: three\n\n[^3]: one\n");
    auto given_up = markdown::document_to_markdown_checked(document());
    ASSERT_TRUE(given_up);
    // The kept output is pinned to a literal above, so this comparison checks the text itself and
    // not just that both ways agree.
    EXPECT_EQ(*given_up, kept);
}

}  // namespace
}  // namespace pelunox::dedevi
