// Block parser: Markdown text in, printed tree out.
#include <gtest/gtest.h>

#include "core/text/unicode.hpp"
#include "md/parse/block.hpp"
#include "md/parse/lines.hpp"
#include "tree_printer.hpp"

using namespace pelunox::md;
using pelunox::md::test::repeated;

namespace {

std::string block_tree(const std::string& text) { return test::print_blocks(parse::parse(text)); }


struct BlockCase {
    const char* name;
    std::string input;
    std::string tree;
};

class BlockTable : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, ParsesToTree) { EXPECT_EQ(block_tree(GetParam().input), GetParam().tree) << GetParam().input; }

const BlockCase kBlockCases[] = {
    {"empty", "", ""},
    {"front_matter_dropped", "---\ntitle: x\n---\nbody", R"(P["body"])"},
    {"lone_dashes_stay_a_rule", "---\nno closer", R"(HR, P["no closer"])"},
    // An answer led by a rule keeps everything up to a later table row.
    {"rule_led_answer_keeps_table", "---\nintro\n\n| a | b |\n|---|---|\n| 1 | 2 |",
     R"(HR, P["intro"], Table(NN)[["a"], ["b"]][["1"], ["2"]])"},
    {"setext_two", "Title\n---", R"(H2["Title"])"},
    {"setext_one", "Title\n==", R"(H1["Title"])"},
    {"paragraph_then_rule", "para\n***", R"(P["para"], HR)"},
    {"single_equals_joins", "a\n=", R"(P["a ="])"},
    {"atx_levels", "# One\n###### Six\n####### seven", R"(H1["One"], H6["Six"], P["####### seven"])"},
    {"atx_trailing_hashes", "# C#\n#\n#tag", R"(H1["C"], H1[], P["#tag"])"},
    {"checked_task", "- [x] done", R"(UL[Item(x)[P["done"]]])"},
    {"unchecked_task", "* [ ] todo", R"(UL[Item( )[P["todo"]]])"},
    {"box_without_space_is_text", "- [x]done", R"(UL[Item[P["[x]done"]]])"},
    {"blank_line_splits_ordered", "1. a\n\n2. b", R"(OL1[Item[P["a"]]], OL2[Item[P["b"]]])"},
    {"ordered_items", "7. a\n8) b", R"(OL7[Item[P["a"]], Item[P["b"]]])"},
    {"kind_change_ends_list", "- a\n1. b", R"(UL[Item[P["a"]]], OL1[Item[P["b"]]])"},
    {"tab_continues_item", "- a\n\tb", R"(UL[Item[P["a b"]]])"},
    {"nested_list", "- a\n  - b", R"(UL[Item[P["a"], UL[Item[P["b"]]]]])"},
    {"item_blank_then_indented", "- a\n\n  more", R"(UL[Item[P["a"], P["more"]]])"},
    {"tab_indented_code", "\tcode", "Code(|code)"},
    {"indented_code_keeps_rest", "    a\n\n      b\nc", R"(Code(|a\n\n  b), P["c"])"},
    {"indented_line_continues_paragraph", "para\n    more", R"(P["para     more"])"},
    {"alert", "> [!warning]\n> text", R"(Alert:WARNING[P["text"]])"},
    {"unknown_alert_is_quote", "> [!INFO]\n> text", R"(Q[P["[!INFO] text"]])"},
    {"alert_with_text_after_is_quote", "> [!NOTE] x\n> text", R"(Q[P["[!NOTE] x text"]])"},
    {"lazy_quote_line", "> quote\n# x", R"(Q[P["quote"], H1["x"]])"},
    {"quote_ends_at_blank", "> a\n\nb", R"(Q[P["a"]], P["b"])"},
    {"table_alignments", "| a | b | c | d |\n|:-:|:--|--:|---|\n| 1 | 2 |",
     R"(Table(CLRN)[["a"], ["b"], ["c"], ["d"]][["1"], ["2"]])"},
    {"empty_delimiter_cell_no_table", "| a | b |\n| --- | |", R"(P["| a | b | | --- | |"])"},
    {"colon_only_cell_no_table", "| a |\n|:|", R"(P["| a | |:|"])"},
    {"escaped_pipe_in_cell", "| a \\| b | c |\n|---|---|", R"(Table(NN)[["a | b"], ["c"]])"},
    {"table_stops_at_pipeless_line", "a|b\n-|-\n1|2\nplain", R"(Table(NN)[["a"], ["b"]][["1"], ["2"]], P["plain"])"},
    {"fence_closed_by_longer_info_line", "```\ncode\n```py\nafter", R"(Code(|code), P["after"])"},
    {"four_backticks_need_four", "````\na\n```\nb\n````", R"(Code(|a\n```\nb))"},
    {"tilde_fence_with_info", "~~~ rust ignore\nfn x\n~~~", "Code(rust ignore|fn x)"},
    {"fence_indent_removed", "  ```\n  a\n    b\nc\n  ```", R"(Code(|a\n  b\nc))"},
    {"unclosed_fence_runs_to_end", "```\na\n\nb", R"(Code(|a\n\nb))"},
    {"math_fence", "```math\nx^2\n```", "Math(x^2)"},
    {"math_fence_any_case", "```MATH\nx\n```", "Math(x)"},
    {"math_prefix_is_code", "```mathematica\nx\n```", "Code(mathematica|x)"},
    {"display_math_unclosed", "$$\nE=mc^2", "Math(E=mc^2)"},
    {"display_math", "$$\na\nb\n$$\nafter", R"(Math(a\nb), P["after"])"},
    {"definition_resolves_before_and_after", "see [ref]\n\n[ref]: https://x.com \"T\"\n\nand [ref]",
     R"(P["see " Link(https://x.com)["ref"]], P["and " Link(https://x.com)["ref"]])"},
    {"definition_in_fence_stays", "```\n[ref]: /u\n```", "Code(|[ref]: /u)"},
    {"footnotes_last", "Text[^1]\n\n[^1]: first\n  second\n\n  third\n\nafter",
     R"(P["Text" ^1], P["after"], Notes[1:[P["first second"], P["third"]]])"},
    {"footnote_label_lowercased", "x[^Foo]\n\n[^Foo]: body", R"(P["x" ^foo], Notes[foo:[P["body"]]])"},
    {"crlf_line_ends", "a\r\nb\r\rc", R"(P["a b"], P["c"])"},
    {"forty_nested_quotes", repeated(">", 40) + " deep",
     repeated("Q[", 33) + R"(P[">>>>>>> deep"])" + repeated("]", 33)},
    // Too deep for an HTML block: the line is a paragraph and its tags inline.
    {"html_block_too_deep", repeated(">", 25) + " <details><summary>S</summary>B</details>",
     repeated("Q[", 25) + R"(P["S" "B"])" + repeated("]", 25)},
    {"html_block_shallow", repeated(">", 24) + " <details><summary>S</summary>B</details>",
     repeated("Q[", 24) + R"(Details(closed)["S"][P["B"]])" + repeated("]", 24)},
};

INSTANTIATE_TEST_SUITE_P(Blocks, BlockTable, testing::ValuesIn(kBlockCases),
                         [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(BlockParser, ScanDefsAndMerge)
{
    const parse::Defs found = parse::scan_defs("[My  Site]: /u 'Title'\n[^Note]: x\n[a]: /first\n[A]: /second");
    EXPECT_EQ(found.links.at("my  site").url, "/u");
    EXPECT_EQ(found.links.at("my  site").title, "Title");
    EXPECT_EQ(found.links.at("a").url, "/second");
    EXPECT_TRUE(found.footnote_labels.contains("note"));

    parse::Defs carried;
    carried.links["a"] = {"/old", "old"};
    carried.links["keep"] = {"/keep", ""};
    carried.merge(found);
    EXPECT_EQ(carried.links.at("a").url, "/second");
    EXPECT_EQ(carried.links.at("a").title, "");
    EXPECT_EQ(carried.links.at("keep").url, "/keep");

    // Definitions given to parse_with resolve; the caller's set is unchanged.
    const std::string tree = test::print_blocks(parse::parse_with("[keep] [b]\n\n[b]: /b", carried));
    EXPECT_EQ(tree, R"(P[Link(/keep)["keep"] " " Link(/b)["b"]])");
    EXPECT_FALSE(carried.links.contains("b"));

    // A parse that hands back its text's definitions gives those of
    // scan_defs (not the ones given), and reads the text as parse_with does.
    const std::string text = "[keep] [b] [^n]\n\n[b]: /b \"B\"\n[^N]: note\n```\n[c]: /in-code\n```";
    parse::Defs own;
    const std::string with_own = test::print_blocks(parse::parse_with(text, carried, own));
    EXPECT_EQ(with_own, test::print_blocks(parse::parse_with(text, carried)));
    const parse::Defs scanned = parse::scan_defs(text);
    ASSERT_EQ(own.links.size(), scanned.links.size());
    for (const auto& [label, def] : scanned.links) {
        ASSERT_TRUE(own.links.contains(label)) << label;
        EXPECT_EQ(own.links.at(label).url, def.url) << label;
        EXPECT_EQ(own.links.at(label).title, def.title) << label;
    }
    EXPECT_EQ(own.footnote_labels, scanned.footnote_labels);
    EXPECT_EQ(own.links.at("b").title, "B");
    EXPECT_FALSE(own.links.contains("keep"));
    EXPECT_FALSE(own.links.contains("c"));
}

TEST(BlockParser, AlertWords)
{
    EXPECT_EQ(ast::alert_kind_from_word(" note "), ast::AlertKind::Note);
    EXPECT_EQ(ast::alert_kind_from_word("Warning"), ast::AlertKind::Warning);
    for (const char* word : {"NOTES", "INFO", ""})
        EXPECT_FALSE(ast::alert_kind_from_word(word)) << word;
}

TEST(BlockParser, LineTests)
{
    EXPECT_EQ(parse::indent_width(" \t x"), 6u);
    EXPECT_EQ(parse::remove_indent("\t  x", 2), "  x");  // the tab goes whole
    EXPECT_EQ(parse::split_row("|"), std::vector<std::string>{""});
    EXPECT_EQ(parse::split_row("| a | b\\|c \\x |"), (std::vector<std::string>{" a ", " b|c \\x "}));
    const auto m = parse::list_marker("  12) [X] x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start, 12u);
    EXPECT_EQ(m->content_column, 6u);
    EXPECT_EQ(m->task, ast::Task::Checked);
    EXPECT_FALSE(parse::list_marker("-\tx"));
    EXPECT_FALSE(parse::list_marker("1234567890. x"));
    EXPECT_TRUE(parse::is_rule(" - - - "));
    EXPECT_FALSE(parse::is_rule("-*-"));

    // The parser's trim and blank test take spaces and tabs without
    // decoding them and give what the Unicode ones give: other white space
    // at the ends (no-break and ideographic spaces, line ends) goes, a
    // malformed byte stays.
    for (const std::string_view text :
         {"", " ", " \t ", "a", " a ", "\ta b\t", "\u00a0a\u00a0", " \u3000x ", "x \u2003", " \r\nx\n ", "\xc2 a",
          " a \x80", "\v\f", " \u00a0 ", "\t\u3000\n", " \x80"}) {
        EXPECT_EQ(parse::trimmed(text), pelunox::unicode_trim(text)) << testing::PrintToString(text);
        EXPECT_EQ(parse::blank(text), pelunox::unicode_blank(text)) << testing::PrintToString(text);
    }
}

}  // namespace
