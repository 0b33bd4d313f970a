// Inline parser, character references and shortcodes.
#include <gtest/gtest.h>

#include "md/entity/entity.hpp"
#include "md/parse/block.hpp"
#include "md/parse/inline.hpp"
#include "tree_printer.hpp"

using namespace pelunox::md;

namespace {

// Parses with a fixed set of definitions: links ref and logo, and footnote n. The keys are in
// lower case and the table's labels [Ref] and [^N] still find them, while a label not listed here,
// such as [^m], stays plain text.
std::string inline_tree(const std::string& text)
{
    parse::Defs defs;
    defs.links["ref"] = {"/ref", "Ref title"};
    defs.links["logo"] = {"/logo.png", "Logo"};
    defs.footnote_labels.insert("n");
    const parse::Ctx ctx(defs);
    return test::print_inlines(parse::parse_inline_ctx(text, ctx));
}

// Wraps inner in n layers, so nested("[", "x", "](u)", 2) is [[x](u)](u). With n = 0 inner comes
// back alone. The table uses it for both the input and the expected tree, which keeps their depths
// easy to compare.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += open;
    out += inner;
    for (size_t i = 0; i < n; ++i)
        out += close;
    return out;
}

// One row: inline text and the printed form of its nodes. As the name ends up in the gtest name,
// it must be unique here and free of spaces and punctuation other than underscores.
struct InlineCase {
    const char* name;
    std::string input;
    std::string tree;
};

class InlineTable : public testing::TestWithParam<InlineCase> {};

TEST_P(InlineTable, ParsesToInlines) { EXPECT_EQ(inline_tree(GetParam().input), GetParam().tree) << GetParam().input; }

// Plain text prints in quotes, and neighbouring pieces of text are expected as one string. Raw
// strings take the delimiter x where the expected text may itself hold a )" that would end them
// early. The depth rows at the end show two limits one apart: emphasis is still read inside 31
// links but not inside 32, while a link is still read inside 32 and stays text inside 33.
const InlineCase kInlineCases[] = {
    {"hard_break", "a  \nb", R"("a" BR "b")"},
    {"soft_break", "a \nb", R"("a b")"},
    {"backslash_break", "a\\\nb", R"("a" BR "b")"},
    {"escaped_star", "\\*not\\*", R"("*not*")"},
    {"escaped_letter_keeps_backslash", "\\a", R"("\a")"},
    {"backtick_runs", "``code`", R"("`" `code`)"},
    {"code_trimmed", "` a  b `", "`a  b`"},
    {"dollar_amounts", "$5 and $6", R"("$5 and $6")"},
    {"math", "$x^2$", "$x^2$"},
    {"double_dollar", "$$", R"("$$")"},
    {"mailto_autolink", "<mailto:a@b.c>", R"(Link(mailto:a@b.c)["a@b.c"])"},
    {"http_autolink", "<https://x.y/a b>", R"(Link(https://x.y/a b)["https://x.y/a b"])"},
    {"shortcut_not_trimmed", "[ ref ]", R"("[ ref ]")"},
    {"shortcut", "[Ref]", R"(Link(/ref)["Ref"])"},
    {"reference_label", "[text][ref] [text][]", R"(Link(/ref)["text"] " [text][]")"},
    {"inline_link_drops_title", "[a](/u \"T\")", R"(Link(/u)["a"])"},
    // Brackets are matched by counting, wherever strays stand.
    {"link_text_holds_brackets", "[a [b] c](u)", R"x(Link(u)["a [b] c"])x"},
    {"unmatched_brackets_stay_text", "[a]]b[(u)", R"x("[a]]b[(u)")x"},
    {"stray_close_before_link", "x ] [y](u)", R"x("x ] " Link(u)["y"])x"},
    {"stray_open_before_link", "[[a](u)", R"x("[" Link(u)["a"])x"},
    {"image_alt_holds_brackets", "![i [x]](p.png)", R"x(Img(i [x]|p.png|))x"},
    {"link_inside_link_text", "[a [b](v) c](u)", R"x(Link(u)["a " Link(v)["b"] " c"])x"},
    {"strays_around_link", "]][[x](u)]", R"x("]][" Link(u)["x"] "]")x"},
    {"image_single_quoted_title", "![a](u 'T')", "Img(a|u|T)"},
    {"image_reference", "![logo] ![x][logo]", "Img(logo|/logo.png|Logo) " R"(" ")" " Img(x|/logo.png|Logo)"},
    {"image_unmatched", "![a", R"("![a")"},
    {"footnote_ref", "x[^N]", R"("x" ^n)"},
    {"undefined_footnote", "x[^m]", R"("x[^m]")"},
    {"snake_case_literal", "snake_case_word", R"("snake_case_word")"},
    {"underscore_emphasis", "an _emph_ word", R"("an " *("emph") " word")"},
    {"four_stars", "a **** b", R"("a " **() " b")"},
    {"strong_and_emphasis", "**b** *i* __u__ ~~s~~", R"(**("b") " " *("i") " " **("u") " " ~("s"))"},
    {"single_tilde_text", "~a~", R"("~a~")"},
    {"unclosed_strong_tries_single", "**a*", R"(*("*a"))"},
    {"bare_url_period", "see https://x.com.", R"("see " Link(https://x.com)["https://x.com"] ".")"},
    {"www_link", "www.x.com", R"(Link(https://www.x.com)["www.x.com"])"},
    {"url_after_letter", "ahttps://x.com", R"("ahttps://x.com")"},
    {"hex_reference", "&#x41;&#65;", R"("AA")"},
    {"surrogate_stays", "&#xD800;", R"("&#xD800;")"},
    {"unknown_and_long_names", "&nope; &verylongname;", R"("&nope; &verylongname;")"},
    {"star_and_ensp", "&star;&ensp;&shy;|", "\"\u2605 |\""},
    {"shortcodes", ":+1: :Smile: :b:smile:", "\"\U0001F44D :Smile: :b\U0001F604\""},
    // Past 31 levels a link keeps its text unparsed.
    {"deep_links", nested("[", "x", "](u)", 34), nested("Link(u)[", R"x("[x](u)")x", "]", 33)},
    {"emphasis_past_depth_31", nested("[", "*a*", "](u)", 32), nested("Link(u)[", R"("*a*")", "]", 32)},
    {"emphasis_at_depth_31", nested("[", "*a*", "](u)", 31), nested("Link(u)[", R"(*("a"))", "]", 31)},
};

// The row's name replaces the running number in the test name.
INSTANTIATE_TEST_SUITE_P(Inlines, InlineTable, testing::ValuesIn(kInlineCases),
                         [](const testing::TestParamInfo<InlineCase>& info) { return info.param.name; });

TEST(Entities, NumericEdges)
{
    // The expected value is built by count because a literal "\0" would be read as an empty
    // string.
    EXPECT_EQ(entity::decode("&#0;"), std::string(1, '\0'));
    // Left as written: a value above U+10FFFF, the last code point, a number too large for 32
    // bits, and references with no digits.
    EXPECT_EQ(entity::decode("&#x110000;&#99999999999;&#x;&#;"), "&#x110000;&#99999999999;&#x;&#;");
    // An & that starts no reference is copied, and reading goes on at the next character, so the
    // real reference behind it is still decoded.
    EXPECT_EQ(entity::decode("&&amp;"), "&&");
    EXPECT_EQ(entity::decode("&#+65;"), "A");
    // The outer colons belong to no shortcode and stay on either side of the emoji.
    EXPECT_EQ(entity::emojify("::smile::"), ":\U0001F604:");

    // A text with no known shortcode is told as such and left as it is;
    // one with some gets what emojify gives, text after the last included.
    struct Case {
        std::string_view text;
        bool changed;
    };
    // The unchanged rows hold colons without a known name between them, as in 10:30. The changed
    // ones put text, a spare colon or nothing around the shortcode.
    for (const Case& c : {Case{"", false}, Case{"a: b:c: :nosuchcode: 10:30", false}, Case{":smile:", true},
                          Case{"x :smile: y :tada:: z", true}, Case{"::smile: :", true}}) {
        // Starts with a value so that the check below can tell an output that was emptied from one
        // that was never touched.
        std::string out = "stale";
        EXPECT_EQ(entity::emojify_into(c.text, out), c.changed) << c.text;
        // When nothing changed, out is not the result and the caller has to go on with its own
        // text; emojify must agree with that choice.
        EXPECT_EQ(c.changed ? out : std::string(c.text), entity::emojify(c.text)) << c.text;
        if (!c.changed)
            EXPECT_EQ(out, "") << c.text;
    }
    EXPECT_EQ(entity::emojify("x :smile: y"), "x \U0001F604 y");
}

}  // namespace
