// Terminal renderer: exact text with colour off, well-formed sequences with
// colour on, and nothing of the text's own control characters reaching the
// terminal.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "core/text/utf8.hpp"
#include "corpus.hpp"
#include "md/parse/block.hpp"
#include "md/render/ranges.hpp"
#include "md/render/render.hpp"
#include "md/render/spans.hpp"
#include "md/render/visible.hpp"
#include "md/render/wrap.hpp"
#include "support/one_processor.hpp"
#include "tree_printer.hpp"

using namespace pelunox::md;
using pelunox::md::test::repeated;

namespace {

// Runs the whole path, parse then render, with a default Style, which is what turns colour off.
// The width goes in as given, so any lower limit on it is the renderer's own doing and is tested
// as such.
std::string plain_render(const std::string& markdown, size_t width)
{
    return render::render(parse::parse(markdown), render::Style{}, width);
}

// n counts columns, not bytes: the character takes three bytes in UTF-8, so the std::string(n, c)
// used for padding could not build it.
std::string dashes(size_t n) { return repeated("─", n); }

struct RenderCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores; GoogleTest refuses anything else when it registers the
    // tests.
    const char* name;
    std::string input;
    // In columns. The rows for 0 to 3 expect the same breaks as a width of 4.
    size_t width;
    // The exact bytes expected, including the final line feed, which even an empty document gets.
    std::string output;
};

class RenderTable : public testing::TestWithParam<RenderCase> {};

// Wrapping example: at width 7, "aaa bbb ccc" breaks after "aaa", although "aaa bbb" is just seven
// columns, because the space after it no longer fits and the break falls back to the last space
// inside the line. With nothing after "bbb", as in fits_7, the same words stay together.
TEST_P(RenderTable, ColourOff)
{
    EXPECT_EQ(plain_render(GetParam().input, GetParam().width), GetParam().output) << GetParam().input;
}

// Code frames: at width 20 the borders and their inner spaces take 4 columns, leaving 16 for code,
// so the alphabet is cut after "p". That room does not fall below 8, so at width 10 the frame is
// 12 wide. At width 12 the room is 8: "1234567" takes 7, the two-column character does not fit,
// and a space fills its place. Table cells: at width 14 two columns spend 7 on borders and
// padding; the other 7 are split 6 and 1, so "aaa bbb ccc" takes three lines.
const RenderCase kRenderCases[] = {
    {"empty", "", 80, "\n"},
    {"paragraph", "hello", 80, "hello\n"},
    {"two_paragraphs", "a\n\nb", 80, "a\n\nb\n"},
    {"width_0_is_4", "aaa bbb", 0, "aaa\nbbb\n"},
    {"width_1_is_4", "aaa bbb", 1, "aaa\nbbb\n"},
    {"width_2_is_4", "abcdefgh", 2, "abcd\nefgh\n"},
    {"width_3_is_4", "aaa bbb", 3, "aaa\nbbb\n"},
    // A full line without a space breaks before the space, which starts the next.
    {"width_4", "aaaa b", 4, "aaaa\n b\n"},
    {"wrap_at_7", "aaa bbb ccc", 7, "aaa\nbbb ccc\n"},
    {"fits_7", "aaa bbb", 7, "aaa bbb\n"},
    {"heading_rule_capped", "## T", 100, "T\n" + dashes(60) + "\n"},
    {"heading_rule_30", "# T", 30, "T\n" + dashes(30) + "\n"},
    {"heading_3_plain", "### T", 30, "T\n"},
    {"hard_breaks", "a\\\n\\\nb", 80, "a\n\nb\n"},
    {"kbd_plain", "<kbd>Ctrl</kbd>", 80, "[Ctrl]\n"},
    {"scripts", "H<sub>2</sub>O <sub>H2O</sub> x<sup>(n+1)</sup> x<sup>x2</sup>", 80, "H₂O _H2O x⁽ⁿ⁺¹⁾ x^x2\n"},
    {"footnote_refs", "a[^3] b[^note]\n\n[^3]: three\n[^note]: n", 20,
     "a³ b^note\n\n" + dashes(20) + "\n³ three\n^note n\n"},
    {"image_without_alt", "![](a.png)", 80, "▣ image (a.png)\n"},
    {"autolink_once", "<https://x.y>", 80, "https://x.y\n"},
    {"link_with_address", "[docs](guide.html)", 80, "docs (guide.html)\n"},
    {"link_without_address", "[docs]()", 80, "docs\n"},
    {"linked_image", "[![logo](l.png)](guide.html)", 80, "▣ logo (guide.html)\n"},
    {"code_frame_20", "```\nx\n```", 20,
     "╭" + dashes(18) + "╮\n│ x" + std::string(15, ' ') + " │\n╰" + dashes(18) + "╯\n"},
    {"code_frame_min_inner", "```sh\nx\n```", 10,
     "╭ sh " + dashes(6) + "╮\n│ x" + std::string(7, ' ') + " │\n╰" + dashes(10) + "╯\n"},
    {"code_label_too_wide", "```a-very-long-language\nx\n```", 10,
     "╭ a-very-long-language ╮\n│ x" + std::string(7, ' ') + " │\n╰" + dashes(10) + "╯\n"},
    {"code_tabs_expanded", "```\n\tx\ty\n```", 20,
     "╭" + dashes(18) + "╮\n│     x    y" + std::string(6, ' ') + " │\n╰" + dashes(18) + "╯\n"},
    {"code_cut_not_wrapped", "```\nabcdefghijklmnopqrstuvwxyz\n```", 20,
     "╭" + dashes(18) + "╮\n│ abcdefghijklmnop │\n╰" + dashes(18) + "╯\n"},
    {"code_wide_char_dropped", "```\n1234567中x\n```", 12,
     "╭" + dashes(10) + "╮\n│ 1234567  │\n╰" + dashes(10) + "╯\n"},
    {"display_math", "$$\nx\n$$", 12, "╭ math " + dashes(4) + "╮\n│ x" + std::string(7, ' ') + " │\n╰" + dashes(10) + "╯\n"},
    {"table", "| a | b |\n|---|--:|\n| 1 | 22 |", 80,
     "╭───┬────╮\n│ a │  b │\n├───┼────┤\n│ 1 │ 22 │\n╰───┴────╯\n"},
    {"table_header_only", "| a |\n|:-:|", 80, "╭───╮\n│ a │\n├───┤\n╰───╯\n"},
    {"table_cell_wraps", "| a | b |\n|---|---|\n| aaa bbb ccc | x |", 14,
     "╭────────┬───╮\n│ a      │ b │\n├────────┼───┤\n│ aaa    │ x │\n│ bbb    │   │\n│ ccc    │   │\n╰────────┴───╯\n"},
    {"table_cells_centered", "| a | b |\n|:-:|:-:|\n| xxx | y |", 80,
     "╭─────┬───╮\n│  a  │ b │\n├─────┼───┤\n│ xxx │ y │\n╰─────┴───╯\n"},
    {"table_tab_in_cell", "| a\tb | c |\n|---|---|", 80, "╭────────┬───╮\n│ a    b │ c │\n├────────┼───┤\n╰────────┴───╯\n"},
    {"ordered_from_7", "7. a\n8. b", 80, "7. a\n8. b\n"},
    {"tasks", "- [ ] t\n- [x] d\n- plain", 80, "☐ t\n☑ d\n• plain\n"},
    {"nested_list_only_item", "- \n  - b", 80, "  • b\n• \n"},
    {"item_wraps_under_marker", "- aaa bbb ccc", 9, "• aaa bbb\n  ccc\n"},
    {"nested_list_indent", "1. a\n   - b", 80, "1. a\n   • b\n"},
    {"quote_two_paragraphs", "> first\n>\n> second", 80, "│ first\n│ \n│ second\n"},
    {"alert_note", "> [!NOTE]\n> hi", 80, "┃ ⓘ NOTE\n┃ hi\n"},
    {"details_collapsed_shows_body", "<details><summary>S</summary>B</details>", 80, "▸ S\n  B\n"},
    {"details_summary_wraps", "<details><summary>aaa bbb ccc</summary>B</details>", 9, "▸ aaa\n  bbb ccc\n  B\n"},
    {"aligned_right", "<p align=right>abc</p>", 10, "       abc\n"},
    {"aligned_center", "<center>abc</center>", 10, "   abc\n"},
    {"rule", "***", 7, dashes(7) + "\n"},
    {"cjk_wraps_by_width", "中文字 abc", 5, "中文\n字\nabc\n"},
};

// The lambda names each test after its row, so a failure or a test filter shows
// "code_tabs_expanded" instead of an index.
INSTANTIATE_TEST_SUITE_P(Render, RenderTable, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

// Calls the wrapper directly, below the point where render raises small widths to 4, so widths of
// 1 and 3 count as given here.
TEST(RenderWrap, SpansAndWidths)
{
    // Wraps the text as a single span with neither style nor link, so the expected lines are bare
    // text.
    auto lines = [](std::string text, size_t width) { return render::wrap({{std::move(text), {}, {}}}, width); };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines("aaa bbb ccc", 5), (Lines{"aaa", "bbb", "ccc"}));
    EXPECT_EQ(lines("abcdefgh", 3), (Lines{"abc", "def", "gh"}));
    EXPECT_EQ(lines("中文", 3), (Lines{"中", "文"}));
    // Empty text gives one empty line, not an empty list.
    EXPECT_EQ(lines("", 3), (Lines{""}));
    // Spaces before a line feed are dropped, while an empty line between two line feeds is kept.
    EXPECT_EQ(lines("a  \n\nb", 10), (Lines{"a", "", "b"}));
    // A character wider than the whole width still gets a line of its own; otherwise the wrapper
    // could not get past it.
    EXPECT_EQ(lines("中", 1), (Lines{"中"}));

    // A style is closed at each line's end and opened again on the next. The second break falls
    // inside the first span: "words here" fills all ten columns, the space of " tail" does not
    // fit, so "here" moves down and shares a line with the unstyled tail.
    const std::vector<render::Span> styled{{"bold words here", "\x1b[1m", {}}, {" tail", {}, {}}};
    EXPECT_EQ(render::wrap(styled, 10),
              (Lines{"\x1b[1mbold\x1b[0m", "\x1b[1mwords\x1b[0m", "\x1b[1mhere\x1b[0m tail"}));

    // Sequences take no columns: neither the SGR codes nor a hyperlink's address count, and a
    // sequence cut off before its end, as in the third case, adds nothing either.
    EXPECT_EQ(render::marker_display_width("\x1b[1mhi\x1b[0m"), 2u);
    EXPECT_EQ(render::marker_display_width("\x1b]8;;https://x.com/m\x1b\\hi\x1b]8;;\x1b\\"), 2u);
    EXPECT_EQ(render::marker_display_width("a\x1b[1"), 1u);
}

// The arguments are the natural widths, the columns to share out and, optionally, the least width
// of each column. Widths that fit are kept. The shrunken ones agree with natural * budget / sum,
// rounded down but at least 1: for {10, 10, 1} in 6 that is 60 / 21 = 2 twice, and 6 / 21 = 0
// raised to 1.
TEST(RenderTableWidths, Budgeting)
{
    using W = std::vector<size_t>;
    EXPECT_EQ(render::table_column_widths({3, 4}, 10), (W{3, 4}));
    EXPECT_EQ(render::table_column_widths({30, 30, 30}, 30), (W{10, 10, 10}));
    // 5 * 7 / 10 rounds down to 3 for both, and the column left over is not handed out.
    EXPECT_EQ(render::table_column_widths({5, 5}, 7), (W{3, 3}));
    EXPECT_EQ(render::table_column_widths({9, 1}, 2), (W{1, 1}));
    EXPECT_EQ(render::table_column_widths({10, 10, 1}, 6), (W{2, 2, 1}));
    EXPECT_EQ(render::table_column_widths({8, 2}, 5), (W{4, 1}));
    EXPECT_EQ(render::table_column_widths({4, 4, 4}, 0), (W{1, 1, 1}));
    // A column keeps room for its widest character; others give way.
    EXPECT_EQ(render::table_column_widths({10, 10}, 3, {2, 1}), (W{2, 1}));
    // The least widths win over the budget: together they take 4 although only 2 were offered.
    EXPECT_EQ(render::table_column_widths({4, 4}, 2, {2, 2}), (W{2, 2}));
    EXPECT_EQ(plain_render("| 名前 | b |\n|---|---|", 4), "╭────┬───╮\n│ 名 │ b │\n│ 前 │   │\n├────┼───┤\n╰────┴───╯\n");
    // Too narrow for the columns: drawn wider than the width, no column lost.
    const std::string narrow = plain_render("| a | b | c |\n|---|---|---|", 4);
    // Three one-column cells with padding and borders need 13 columns, so the top border is
    // compared whole against a width of 4.
    EXPECT_EQ(narrow.substr(0, narrow.find('\n')), "╭───┬───┬───╮");
}

TEST(RenderStyle, SequencesAndCombination)
{
    const render::Style s = test::colour_style();
    // The alpha value has no place in the sequence; only red, green and blue are written.
    EXPECT_EQ(s.sgr({}, render::Rgba8{122, 162, 247, 255}), "\x1b[38;2;122;162;247m");
    EXPECT_EQ(s.sgr({"1", "4"}), "\x1b[1;4m");
    // With no codes and no colour the result is empty, not "\x1b[m", which a terminal would take
    // as a reset.
    EXPECT_EQ(s.sgr({}), "");
    // A default Style yields nothing even when given codes and a colour; this is how colour off
    // keeps escapes out of the text.
    EXPECT_EQ(render::Style{}.sgr({"1"}, s.code), "");
    // Two sequences become one by joining their code lists in order; the repeated 1 is kept, not
    // merged.
    EXPECT_EQ(render::combine(s.sgr({"1"}, s.heading), s.sgr({"1"})), "\x1b[1;38;2;122;162;247;1m");
    EXPECT_EQ(render::combine("", "\x1b[3m"), "\x1b[3m");

    // Kbd in reverse video (the line's trailing space trimmed), a footnote
    // label in the accent colour.
    EXPECT_EQ(render::render(parse::parse("<kbd>Ctrl</kbd> x"), s, 80), "\x1b[7m Ctrl \x1b[0m x\n");
    // The leading "a" and the line feed right after the reset tie the match to the reference in
    // the paragraph, since the note's own line has text after its label.
    EXPECT_NE(render::render(parse::parse("a[^3]\n\n[^3]: x"), s, 80).find("a\x1b[38;2;187;154;247m³\x1b[0m\n"),
              std::string::npos);
    // The fallback mark is put in front only when some character has no raised or lowered form:
    // "2" maps and gets no "^", while "x2" in the table above comes out as "^x2".
    EXPECT_EQ(render::map_script("2", render::kSuperscript, '^'), "²");
    EXPECT_EQ(render::map_script("i", render::kSubscript, '_'), "ᵢ");
    EXPECT_EQ(render::map_script("", render::kSubscript, '_'), "");
}

TEST(RenderStyle, HighlightsByTokenAcrossTheCut)
{
    render::Style s = test::colour_style();
    // The comment opened on line 1 closes past the frame's cut; line 2 is
    // code again.
    const std::string out =
        render::render(parse::parse("```c\na /* " + std::string(40, 'x') + " */\nint b;\n```"), s, 20);
    const std::string keyword = s.sgr({"1"}, s.accent);
    const std::string type = s.sgr({}, s.link);
    EXPECT_NE(out.find(type + "int\x1b[0m"), std::string::npos) << out;
    // No run in the keyword style may appear, so "int" is coloured as a type and not as a keyword.
    EXPECT_EQ(out.find(keyword), std::string::npos);
}

// Each renderer-written sequence: SGR "\x1b[...m" or a hyperlink marker
// "\x1b]8;;...\x1b\\". Returns the text without them; `ok` false when any
// other escape, control character or malformed byte remains, or a styled
// run or hyperlink is still open at a line end.
std::string own_sequences_removed(const std::string& out, bool& ok, std::string& why)
{
    // Reset on entry, so a caller can pass the same variable again. `why` is written only on
    // failure and otherwise keeps its old text.
    ok = true;
    std::string plain;
    bool style_open = false;
    bool link_open = false;
    size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '\x1b' && out.compare(i, 2, "\x1b[") == 0) {
            const size_t m = out.find('m', i);
            // m may be npos here; the length is then a huge number that substr cuts to the rest of
            // the text, and the next test rejects the sequence.
            const std::string codes = out.substr(i + 2, m - i - 2);
            // The "m" found may belong to later text: for "\x1b[2J item" the codes would be "2J
            // ite", which the digit check refuses.
            if (m == std::string::npos || codes.find_first_not_of("0123456789;") != std::string::npos) {
                ok = false, why = "bad SGR";
                return plain;
            }
            // Only the exact list "0" closes a run; any other list opens one or keeps it open.
            style_open = codes != "0";
            i = m + 1;
            continue;
        }
        if (c == '\x1b' && out.compare(i, 5, "\x1b]8;;") == 0) {
            const size_t st = out.find("\x1b\\", i);
            const std::string url = out.substr(i + 5, st - i - 5);
            // An ESC inside the address means the marker ran into another sequence before its own
            // end, and a BEL would end it early in many terminals.
            if (st == std::string::npos || url.find_first_of(std::string("\x1b\x07", 2)) != std::string::npos) {
                ok = false, why = "bad hyperlink";
                return plain;
            }
            // The marker with an empty address is the one that closes a link.
            link_open = !url.empty();
            i = st + 2;
            continue;
        }
        if (c == '\n') {
            // The line feed is the one control character let through, and only with nothing open,
            // so that no style or link spills into the next line.
            if (style_open || link_open) {
                ok = false, why = "open at line end";
                return plain;
            }
        } else {
            // Decoded rather than compared byte by byte, because U+0080 to U+009F are well-formed
            // two-byte characters in UTF-8 and yet control characters. A lone ESC, a tab or a
            // carriage return is refused here too.
            const auto ch = pelunox::utf8_decode(out, i);
            if (!ch.valid || ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F)) {
                ok = false, why = "control or malformed byte at " + std::to_string(i);
                return plain;
            }
            plain.append(out, i, ch.size);
            i += ch.size;
            continue;
        }
        plain += c;
        ++i;
    }
    return plain;
}

// Over the corpus, at several widths: with colour off no escape at all and
// no control character; with colour on nothing but the renderer's own
// sequences, each closed within its line.
TEST(RenderProperty, OnlyOwnSequencesReachTheTerminal)
{
    for (const auto& file : test::load_corpus()) {
        const ast::Blocks blocks = parse::parse(file.text);
        for (size_t width : {0, 4, 7, 20, 30, 80}) {
            const std::string off = render::render(blocks, render::Style{}, width);
            EXPECT_EQ(off.find('\x1b'), std::string::npos) << file.name << " at " << width;
            bool ok = true;
            std::string why;
            // The returned text is not needed: the search above has ruled out escapes, so this
            // call checks for other control characters and malformed bytes.
            own_sequences_removed(off, ok, why);
            EXPECT_TRUE(ok) << file.name << " at " << width << ": " << why;

            const std::string on = render::render(blocks, test::colour_style(), width);
            const std::string shown = own_sequences_removed(on, ok, why);
            EXPECT_TRUE(ok) << file.name << " at " << width << ": " << why;
            // Colour changes nothing but the sequences (keys are drawn in
            // reverse video instead of brackets).
            if (file.text.find("<kbd>") == std::string::npos) {
                // Also proves that colour does not move a line break, since the wrapper must leave
                // the sequences out of its widths.
                EXPECT_EQ(shown, off) << file.name << " at " << width;
            }
        }
    }
}

TEST(RenderProperty, HyperlinksOnlyForWebAndMailAddresses)
{
    const render::Style s = test::colour_style();
    auto out = [&](const std::string& md) { return render::render(parse::parse(md), s, 80); };
    EXPECT_NE(out("[x](https://a.b/c)").find("\x1b]8;;https://a.b/c\x1b\\"), std::string::npos);
    EXPECT_NE(out("<mailto:a@b.c>").find("\x1b]8;;mailto:a@b.c\x1b\\"), std::string::npos);
    // Each address is refused for its own reason: two for their scheme, then one each for a BEL,
    // an ESC and a byte outside ASCII, although these three start with https.
    for (const char* md : {"[x](javascript:alert(1))", "[x](file:///etc/passwd)", "<a href=\"https://a.b/\x07\">x</a>",
                           "<a href=\"https://a.b/&#x1b;]8;;evil\">x</a>", "[x](https://a.b/\xc3\xa9)"}) {
        const std::string o = out(md);
        EXPECT_EQ(o.find("\x1b]8"), std::string::npos) << md;
        EXPECT_NE(o.find(" ("), std::string::npos) << md;  // the address is still shown
    }
    // Colour off: never a marker.
    EXPECT_EQ(render::render(parse::parse("[x](https://a.b)"), render::Style{}, 80), "x (https://a.b)\n");
}

TEST(RenderProperty, ControlCharactersShownVisibly)
{
    // ESC arrives as a character reference and DEL as a raw byte, so the replacement has to come
    // after references are decoded. ESC is shown as 0x2400 + 0x1B = U+241B, DEL as U+2421, and a
    // C1 control as U+FFFD, like a malformed byte.
    EXPECT_EQ(plain_render("a&#27;[2Jb &#x9b; \x7f", 80), "a\u241b[2Jb \ufffd \u2421\n");
    EXPECT_EQ(plain_render("bad \xff byte", 80), "bad \ufffd byte\n");
    EXPECT_EQ(plain_render("`\x1b`", 80), "\u241b\n");
    // The label is drawn twice, at the reference and in front of the note, and both must show the
    // symbol.
    EXPECT_EQ(plain_render("x[^\x1b]\n\n[^\x1b]: n", 20), "x^\u241b\n\n" + dashes(20) + "\n^\u241b n\n");
}

// The printable run is read eight bytes at a time: a byte just outside the
// range stops it wherever it falls in a word, and the bounds themselves pass.
TEST(RenderProperty, PrintableRunStopsAtTheFirstOtherByte)
{
    // 21 bytes are two full words of eight and a tail of five, so the loop below puts the stop at
    // every place in a word and in the tail. The space and the tilde are the lowest and highest
    // printable ASCII characters.
    const std::string base = std::string(19, 'a') + " ~";
    for (const char stop : {'\x1f', '\x7f', '\x80', '\xff', '\n', '\0'}) {
        for (size_t at = 0; at < base.size(); ++at) {
            std::string text = base;
            text[at] = stop;
            EXPECT_EQ(render::printable_ascii_prefix(text), at) << static_cast<int>(stop) << " at " << at;
            // With false a line feed is refused like the other stops; the default, used below,
            // accepts it.
            EXPECT_FALSE(render::shows_as_is(text, false)) << at;
        }
    }
    EXPECT_EQ(render::printable_ascii_prefix(base), base.size());
    EXPECT_TRUE(render::shows_as_is(base + "\n" + base));
    EXPECT_TRUE(render::shows_as_is("caf\u00e9 \u6771\u4eac"));
}

}  // namespace

namespace {

// A large document is rendered in ranges of its blocks on several threads;
// the result is the blocks rendered one after another, a blank line between
// them, ending in one line feed.
TEST(RenderLarge, RangesJoinToTheBlocksRenderedInOrder)
{
    std::string all;
    for (const auto& file : test::load_corpus())
        all += file.text + "\n\n";
    std::string text;
    while (text.size() < 2'000'000)
        text += all;
    const ast::Blocks blocks = parse::parse(text);
    // Makes sure that the text really splits into many blocks; with few of them the comparison
    // would say little about joining ranges.
    ASSERT_GT(blocks.size(), 1000u);
    for (const size_t width : {30, 80}) {
        const render::Style style = test::colour_style();
        std::string expect;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i > 0)
                expect += '\n';
            render::render_block(blocks[i], style, width, expect);
        }
        // However many line feeds the last blocks leave, the expected text ends in exactly one, as
        // render's does.
        while (!expect.empty() && expect.back() == '\n')
            expect.pop_back();
        expect += '\n';
        const std::string got = render::render(blocks, style, width);
        ASSERT_EQ(got.size(), expect.size()) << width;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(got == expect) << width;
        // Appended after text already there, as the streamer does.
        std::string after = "before\n";
        render::render_to(blocks, style, width, after);
        EXPECT_TRUE(after == "before\n" + expect) << width;
    }
}

// A large document is rendered on as many threads as the processors the
// renderer may run on: one, on its own thread, for a process held to one
// processor (more would only take turns), with the same text.
TEST(RenderLarge, ThreadsFollowTheProcessorsTheRendererMayRunOn)
{
    std::string text;
    while (text.size() < 2'500'000)
        text += "# Title\n\nA paragraph with *emphasis* and `code`.\n\n- one\n- two\n\n";
    const ast::Blocks blocks = parse::parse(text);
    // Taken before the process is held to one processor, since the count follows what is allowed
    // at the time of the call.
    const size_t spread_threads = render::render_threads();
    const std::string spread = render::render(blocks, test::colour_style(), 80);
    size_t threads = 0;
    std::string alone;
    {
        // The hold is tied to this block, so everything measured under it is stored in variables
        // declared outside.
        pelunox::test::OnOneProcessor one;
        ASSERT_TRUE(one.held());
        // Checked here because `one` knows how many processors were allowed before the hold; on a
        // machine with more than kMostThreads the cap is the expected count.
        EXPECT_EQ(spread_threads, std::min<size_t>(one.processors_before(), render::kMostThreads));
        threads = render::render_threads();
        alone = render::render(blocks, test::colour_style(), 80);
    }
    EXPECT_EQ(threads, 1u);
    EXPECT_TRUE(alone == spread);
}

}  // namespace
