// The pure text functions of the terminal front end: colours and sizes,
// elapsed times, clipping and tails, the diagram box, the marker rule, the
// proposed-command step, the argument scans and the flow reader.

#include <gtest/gtest.h>

#include "cli/cmd/elapsed.hpp"
#include "cli/cmd/flow.hpp"
#include "cli/cmd/jobs.hpp"
#include "cli/cmd/listings.hpp"
#include "cli/cmd/loop.hpp"
#include "cli/cmd/markers.hpp"
#include "cli/live/live_markdown.hpp"
#include "cli/live/text.hpp"
#include "cli/media/diagram.hpp"
#include "cli/options.hpp"
#include "cli/qna.hpp"
#include "cli/style/style.hpp"
#include "guard/guard.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli {
namespace {

using test::ScopedEnv;

TEST(CliStyle, ColourValuesAndSizes)
{
    EXPECT_EQ(style::parse_rgb("10; 20; 30"), (md::color::Rgba8{10, 20, 30, 255}));
    // The unreadable field x is dropped and the three numbers left make the colour, whereas
    // 1;2;3;4 leaves four and gives none.
    EXPECT_EQ(style::parse_rgb("10;x;20;30"), (md::color::Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(style::parse_rgb("+1;2;3"), (md::color::Rgba8{1, 2, 3, 255}));
    EXPECT_FALSE(style::parse_rgb("1;2;3;4"));
    EXPECT_FALSE(style::parse_rgb("300;0;0"));
    EXPECT_FALSE(style::parse_rgb("-1;0;0"));
    {
        ScopedEnv accent{"PELUNOX_ACCENT_RGB", "10;20;30"};
        // 256 does not fit a byte, so the whole setting is refused: the muted colour checked below
        // is the built-in one, not 255;0;0.
        ScopedEnv muted{"PELUNOX_MUTED_RGB", "256;0;0"};
        auto s = style::md_style();
        EXPECT_TRUE(s.enabled);
        // The one accent variable colours headings, accents and links alike, while code keeps its
        // own colour.
        EXPECT_EQ(s.heading, (md::color::Rgba8{10, 20, 30, 255}));
        EXPECT_EQ(s.accent, s.heading);
        EXPECT_EQ(s.link, s.heading);
        EXPECT_EQ(s.code, (md::color::Rgba8{158, 206, 106, 255}));
        EXPECT_EQ(s.muted, (md::color::Rgba8{86, 95, 137, 255}));
    }
    struct Case {
        const char* columns;
        size_t cols;
        size_t width;
    };
    // The Markdown width is the columns less 2, held within 24 to 400: 100 gives 98, 10 would give
    // 8 and is raised to 24, 1000 would give 998 and is cut to 400. Text that is no number falls
    // back to 80 columns, but 0 is a number and is kept as it is.
    for (auto c : {Case{"10", 10, 24}, Case{"1000", 1000, 400}, Case{"0", 0, 24}, Case{"abc", 80, 78},
                   Case{" +100 ", 100, 98}}) {
        ScopedEnv columns{"COLUMNS", c.columns};
        EXPECT_EQ(style::term_cols(), c.cols) << c.columns;
        EXPECT_EQ(style::md_width(), c.width) << c.columns;
    }
    ScopedEnv lines{"LINES", "x"};
    EXPECT_EQ(style::term_rows(), 0u);
    EXPECT_FALSE(style::markdown_opts(false));
}

TEST(CliStyle, NoDecorationWhenStandardErrorIsNoConsole)
{
    // The tests run with standard error redirected.
    if (style::err_is_tty())
        GTEST_SKIP() << "standard error is a console";
    // A warning colour is set on purpose, so that the empty string below comes from the missing
    // console and not from a missing setting.
    ScopedEnv warn{"PELUNOX_WARN_RGB", "224;175;104"};
    for (const auto& s : {style::accent(), style::muted(), style::success(), style::warn(), style::danger(),
                          style::bold(), style::reset()})
        EXPECT_EQ(s, "");
}

TEST(CliText, ElapsedClipTailAndErase)
{
    struct E {
        double s;
        const char* text;
    };
    // Below 60 seconds one decimal is kept, so 59.96 prints as 60.0s. From 60 on the seconds are
    // rounded before they are split into minutes: 119.6 becomes 120 and then 2m 0s, never 1m 60s.
    for (auto e : {E{12.34, "12.3s"}, E{59.96, "60.0s"}, E{60, "1m 0s"}, E{90, "1m 30s"}, E{125.4, "2m 5s"},
                   E{119.6, "2m 0s"}})
        EXPECT_EQ(cmd::format_elapsed(e.s), e.text) << e.s;

    // The ellipsis counts towards the limit, so 4 columns hold three letters and the ellipsis.
    EXPECT_EQ(live::clip_to("abcdef", 4), "abc\xE2\x80\xA6");
    // A limit of 0 means no limit, here and in clamp_tail.
    EXPECT_EQ(live::clip_to("abcdef", 0), "abcdef");
    EXPECT_EQ(live::clip_to("abc", 3), "abc");
    // Each of these characters takes two columns: one plus the ellipsis makes 3, and a second
    // would make 5, over the limit of 4.
    EXPECT_EQ(live::clip_to("\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96", 4), "\xE4\xBD\xA0\xE2\x80\xA6");

    // The second value is the number of rows kept, which a later erase needs.
    EXPECT_EQ(live::clamp_tail("a\nb\nc", 2), (std::pair<std::string, size_t>{"b\nc", 2}));
    EXPECT_EQ(live::clamp_tail("a\nb\nc", 0), (std::pair<std::string, size_t>{"a\nb\nc", 3}));

    EXPECT_EQ(live::erase_seq(0), "");
    EXPECT_EQ(live::erase_seq(1), "\r\x1b[0J");
    // The cursor already stands on the last of the three rows, so it moves up 2, not 3, before
    // clearing to the end of the screen.
    EXPECT_EQ(live::erase_seq(3), "\r\x1b[2A\x1b[0J");

    // Rows at a width: escapes take no column, a long line wraps.
    EXPECT_EQ(live::visible_width("\x1b[38;2;1;2;3mab\x1b[0m"), 2u);
    // One row for the short line and three for 25 characters at width 10.
    EXPECT_EQ(live::screen_rows("short\n" + std::string(25, 'x'), 10), 4u);
    // A line that fills the width exactly must not count a second, empty row.
    EXPECT_EQ(live::screen_rows(std::string(10, 'x'), 10), 1u);
}

TEST(CliLive, TailRowsAndErasing)
{
    ScopedEnv columns{"COLUMNS", "40"};
    // With LINES unset the region falls back to the cap of 40 rows checked below.
    ScopedEnv lines{"LINES", std::nullopt};
    md::render::Style plain;  // no colours
    // The zero interval is there so that each push paints at once; the checks after a push rely on
    // that.
    live::LiveMarkdown region(plain, style::md_width(), 0, std::chrono::milliseconds(0));
    EXPECT_EQ(region.max_rows(), 40u);
    live::StringWriter out;
    // An open code block of 100 lines is all tail: only the last 40 rows show.
    std::string code = "```\n";
    for (int i = 0; i < 100; ++i)
        code += "line " + std::to_string(i) + "\n";
    region.push(out, code);
    EXPECT_EQ(region.painted(), 40u);
    EXPECT_EQ(out.text.find("line 50\n"), std::string::npos);
    EXPECT_NE(out.text.find("line 99"), std::string::npos);
    // Emptied so that the next check sees the second push alone, which has to begin with the
    // erase.
    out.text.clear();
    // The fence closes the block and the blank line after the last paragraph ends that too, so no
    // pending tail remains to be painted.
    region.push(out, "```\n\nafter\n\n");
    EXPECT_TRUE(out.text.starts_with(live::erase_seq(40))) << "the next push erases exactly those rows";
    EXPECT_EQ(region.painted(), 0u) << "everything settled";

    // A line wider than the terminal counts every row it wraps into.
    live::LiveMarkdown wide(plain, style::md_width(), 0, std::chrono::milliseconds(0));
    out.text.clear();
    // 100 characters at 40 columns wrap into 3 rows (40, 40 and 20); with the short line that
    // makes at least 4.
    wide.push(out, "```\n" + std::string(100, 'w') + "\nshort\n");
    // This is the first push, so the output holds no erase sequence and its rows can be counted
    // directly.
    EXPECT_EQ(wide.painted(), live::screen_rows(out.text, 40));
    EXPECT_GE(wide.painted(), 4u);
    wide.flush(out);
    EXPECT_NE(out.text.find("short"), std::string::npos);

    // A mermaid fence still open shows the placeholder, never its source.
    live::LiveMarkdown diagram(plain, style::md_width(), 0, std::chrono::milliseconds(0));
    out.text.clear();
    diagram.push(out, "```mermaid\ngraph TD\n");
    EXPECT_NE(out.text.find("drawing diagram"), std::string::npos);
    EXPECT_EQ(out.text.find("graph TD"), std::string::npos);
    EXPECT_EQ(diagram.painted(), 1u);
}

TEST(CliDiagram, FencesAndBox)
{
    struct F {
        const char* text;
        bool open;
    };
    // The text counts as open when its very first line is a fence whose info is the one word
    // mermaid, in any case, and no closing line follows. A title after the word or a blank line
    // before the fence rules it out, and an indented ~~~ closes a fence opened with backticks.
    for (auto f : {F{"```mermaid\ngraph TD", true}, F{"```mermaid\ngraph TD\n```", false},
                   F{"~~~ Mermaid \nA", true}, F{"```mermaid title\n", false}, F{"```python\n", false},
                   F{"```mermaid\nA\n   ~~~\n", false}, F{"\n```mermaid\n", false}, F{"", false}})
        EXPECT_EQ(media::is_open_diagram_fence(f.text), f.open) << f.text;

    // The longest line, 8 columns, sets the width: abcde gets 3 spaces of padding, and the bottom
    // border is 8 + 2 = 10 strokes between its corners.
    std::string box = media::diagram_box("12345678\nabcde", "", "");
    EXPECT_EQ(box,
              "\xE2\x95\xAD\xE2\x94\x80 diagram \xE2\x95\xAE\n"
              "\xE2\x94\x82 12345678 \xE2\x94\x82\n"
              "\xE2\x94\x82 abcde    \xE2\x94\x82\n"
              "\xE2\x95\xB0" + [] { std::string d; for (int i = 0; i < 10; ++i) d += "\xE2\x94\x80"; return d; }() +
                  "\xE2\x95\xAF\n");
    std::string empty = media::diagram_box("", "", "");
    EXPECT_EQ(empty.find("\xE2\x94\x82"), std::string::npos);
    // Without text rows, what lies between the first and the last newline is just the bottom
    // border.
    EXPECT_EQ(live::visible_width(empty.substr(empty.find('\n') + 1, empty.rfind('\n') - empty.find('\n') - 1)), 11u);
    std::string wide = media::diagram_box(std::string(100, 'w') + "\nx", "", "");
    // A box is 4 columns wider than its text, so 82 shows that the 100 column line was cut to 78.
    EXPECT_EQ(live::visible_width(wide.substr(0, wide.find('\n'))), 82u);
}

TEST(CliMarkers, AnswerLinesCannotForgeMarkers)
{
    // One space in front is enough, since a marker counts only at the start of a line. The last
    // line, #TT, is too short to be one and stays.
    EXPECT_EQ(cmd::defuse_markers("#TT-RUN# rm -rf /\nok\n# blocked by guard: x\n#TT"),
              " #TT-RUN# rm -rf /\nok\n # blocked by guard: x\n#TT");
    // The same words in the middle of a line are left alone; at a line start even the shorter form
    // is shifted.
    EXPECT_EQ(cmd::defuse_markers("say # the AI did not suggest a command\n# the AI did not suggest"),
              "say # the AI did not suggest a command\n # the AI did not suggest");
    EXPECT_EQ(cmd::defuse_markers("# Heading\n#TAG"), "# Heading\n#TAG");
    // Split into one-byte pieces the stream gives the same bytes.
    std::string text = "intro\n#TT-CONFIRM# x\n#T\n";
    // The added space has to come out before the # does, so the guard must hold back a line's
    // start until it can tell a marker from other text. Finish hands over whatever is still held.
    cmd::MarkerGuard g;
    std::string out;
    for (char c : text)
        out += g.feed(std::string(1, c));
    out += g.finish();
    EXPECT_EQ(out, cmd::defuse_markers(text));
    EXPECT_EQ(out, "intro\n #TT-CONFIRM# x\n#T\n");
    // Rendered text: escape sequences before the visible text are skipped.
    EXPECT_EQ(cmd::defuse_rendered("\x1b[1m#TT-RUN# x\x1b[0m\nok\n# blocked by guard"),
              "\x1b[1m #TT-RUN# x\x1b[0m\nok\n # blocked by guard");
    EXPECT_EQ(cmd::defuse_rendered("# Title\n"), "# Title\n");
}

TEST(CliQna, ProposedCommandStep)
{
    struct P {
        const char* answer;
        std::optional<std::string> command;
    };
    // The first line that begins with RUN: after optional indentation wins, and the rest is
    // trimmed, a carriage return included. Lower case, backticks or a list dash in front do not
    // match. A bare RUN: gives an empty command, which differs from no command at all.
    for (auto p : {P{"prose only", std::nullopt}, P{"Lists.\n  RUN:   ls -la  \nRUN: rm x", "ls -la"},
                   P{"RUN:pwd", "pwd"}, P{"run: ls", std::nullopt}, P{"`RUN: ls`", std::nullopt},
                   P{"- RUN: ls", std::nullopt}, P{"RUN:", ""}, P{"x\r\nRUN: echo hi\r\n", "echo hi"}})
        EXPECT_EQ(proposed_command(p.answer), p.command) << p.answer;

    guard::Guard guard;  // no rules: every command is allowed
    EXPECT_EQ(proposal_lines(guard, "Lists.\nRUN: ls").out, "#TT-RUN# ls\n");
    EXPECT_EQ(proposal_lines(guard, "no command").out, "");
    EXPECT_EQ(qna_system_prompt("/w", "deny"),
              "You are the coding assistant, working in the directory `/w`. Use the available tools when a task "
              "needs them (running commands, reading/writing files, searching). Answer in concise Markdown. Guard "
              "policy for this run: deny.");
}

TEST(CliOptions, FlagGrammar)
{
    using W = std::vector<std::string>;
    auto o = parse_options(W{"--model", "m", "--help"});
    EXPECT_EQ(o.prompt(), "");
    EXPECT_TRUE(o.help);
    EXPECT_EQ(o.model, "m");
    // An empty word is kept, so joining with single spaces leaves two between a and b.
    o = parse_options(W{"a", "", "b"});
    EXPECT_EQ(o.prompt(), "a  b");
    // Without a value --guard yields an empty string, while a trailing --model further down clears
    // the model given before it.
    o = parse_options(W{"x", "--guard"});
    EXPECT_EQ(o.guard_mode, "");
    // The later flag wins, in whichever form it is written.
    o = parse_options(W{"--guard", "deny", "x", "--allow"});
    EXPECT_EQ(o.guard_mode, "allow");
    o = parse_options(W{"--model", "a", "x", "--model"});
    EXPECT_FALSE(o.model);
    // A value is taken even if it looks like a flag: --guard becomes the model name, and the guard
    // mode keeps its default, confirm.
    o = parse_options(W{"--model", "--guard", "x"});
    EXPECT_EQ(o.model, "--guard");
    EXPECT_EQ(o.guard_mode, "confirm");
    o = parse_options(W{"x", "--mode"});
    EXPECT_EQ(o.mode, "build");
    // The form with an equals sign is not split. It is reported as the unknown flag, and the later
    // -z does not replace it.
    o = parse_options(W{"--model=x", "-c", "--dir", "", "-z"});
    EXPECT_EQ(o.prompt(), "");
    EXPECT_EQ(o.unknown_flag, "--model=x");
    EXPECT_TRUE(o.command);
    EXPECT_EQ(o.dir, "");
    // Words that only start with a dash are prompt words, and so is
    // everything after "--".
    o = parse_options(W{"-5", "-", "--", "--x y", "--mode", "-c"});
    EXPECT_EQ(o.prompt(), "-5 - --x y --mode -c");
    EXPECT_FALSE(o.unknown_flag);
    EXPECT_FALSE(o.command);
    // The --mode after the double dash was a prompt word, so the mode did not change.
    EXPECT_EQ(o.mode, "build");
}

TEST(CliScans, LoopJobsAndVerdicts)
{
    using W = std::vector<std::string>;
    struct L {
        W words;
        std::string goal;
        uint64_t max;
    };
    // The limit is 3 unless --max carries a readable number. In the second case --max takes the
    // word fix as its value, so fix is lost from the goal and the limit stays 3. A negative or
    // overflowing number also leaves 3, a trailing --max keeps the earlier 2, and --model has no
    // meaning here and stays in the goal.
    for (const auto& l : {L{W{"fix", "--max", "5"}, "fix", 5}, L{W{"--max", "fix", "tests"}, "tests", 3},
                          L{W{"g", "--max", "2", "--max"}, "g", 2}, L{W{"g", "--max", "+4"}, "g", 4},
                          L{W{"g", "--max", "-1"}, "g", 3}, L{W{"g", "--max", "99999999999999999999"}, "g", 3},
                          L{W{"", ""}, " ", 3}, L{W{"g", "--model", "x"}, "g --model x", 3}}) {
        auto a = cmd::scan_loop_args(l.words);
        EXPECT_EQ(a.goal, l.goal);
        EXPECT_EQ(a.max, l.max);
    }
    struct V {
        const char* answer;
        bool pass;
    };
    // The last line that is not blank decides, once asterisks and backticks around it are
    // stripped. A verdict quoted earlier, or followed by more text, does not count, and neither
    // does lower case.
    for (auto v : {V{"done\nVERDICT: PASS", true}, V{"done\n**`VERDICT: PASS`**\n\n", true},
                   V{"End with `VERDICT: PASS` or `VERDICT: FAIL`.\nVERDICT: FAIL tests red", false},
                   V{"VERDICT: PASS\nmore text", false}, V{"verdict: pass", false}, V{"", false}})
        EXPECT_EQ(cmd::verdict_passes(v.answer), v.pass) << v.answer;

    struct I {
        const char* text;
        std::optional<uint64_t> seconds;
    };
    // A whole number with an optional m, h or d directly behind it; a bare number means seconds.
    // So 30m is 30 * 60 = 1800. Spaces around the value are trimmed, but one inside it makes it
    // invalid.
    for (auto i : {I{"30m", 1800}, I{"2h", 7200}, I{"1d", 86400}, I{"45", 45}, I{" 30m ", 1800},
                   I{"30M", std::nullopt}, I{"1.5h", std::nullopt}, I{"30min", std::nullopt}, I{"m", std::nullopt},
                   I{"30 m", std::nullopt}})
        EXPECT_EQ(cmd::parse_interval(i.text), i.seconds) << i.text;
    // The word ls is dropped from the task even between two other words, and --every takes its
    // value out with it: 2 * 3600 = 7200.
    auto j = cmd::scan_job_args(W{"clean", "ls", "cache", "--every", "2h"});
    EXPECT_EQ(j.task_words, (W{"clean", "cache"}));
    EXPECT_EQ(j.every, 7200u);
    EXPECT_EQ(cmd::job_record("abc", std::nullopt, "say \"hi\"\x7f"),
              "id = \"abc\"\nstatus = \"created\"\nschedule = \"once\"\ncmd = \"say \\\"hi\\\"\\u007f\"\n");
}

TEST(CliListings, KeysAndSessionLines)
{
    EXPECT_EQ(cmd::masked_key(std::string(40, 'k')), "kkkkkk\xE2\x80\xA6");
    // A short key shows none of its characters, since six of nine would give most of it away.
    EXPECT_EQ(cmd::masked_key("short-key"), "\xE2\x80\xA6");
    EXPECT_EQ(cmd::masked_key(""), "\xE2\x80\xA6");
    // The sixth byte is the first half of a two-byte character, so the cut moves back to five
    // letters rather than split it.
    EXPECT_EQ(cmd::masked_key("abcde\xC3\xA9xxxxxxxxx"), "abcde\xE2\x80\xA6");
    models::Session s;
    s.id = "s1";
    // The closing quote is character 51 and falls to the cut at 40, so no escape appears in the
    // line.
    s.title = std::string(50, 't') + "\"";
    s.message_count = 3;
    EXPECT_EQ(cmd::session_line(s), "  s1  \"" + std::string(40, 't') + "\"  3 msgs  $0.000\n");
    s.title = "say \"hi\"\n";
    s.cost = 1.23456;
    EXPECT_EQ(cmd::session_line(s), "  s1  \"say \\\"hi\\\"\\n\"  3 msgs  $1.235\n");
}

TEST(CliFlow, ReaderAndTasks)
{
    using cmd::FlowNode;
    using N = std::vector<FlowNode>;
    struct C {
        const char* text;
        N nodes;
    };
    // Keys before the first node header are ignored, and a key counts only in the exact form of
    // name, one space, equals sign, one space. Double quotes are stripped at the ends of the
    // value, so a trailing note stays part of it and single quotes are kept. Inside a
    // triple-quoted prompt a node header is plain text, and a prompt that is never closed runs to
    // the end of the input.
    for (const auto& c : {
             C{"id = \"x\"\n[[node]]", N{FlowNode{}}},
             C{"[[node]]\nid=\"a\"\nid  = \"b\"\nID = \"c\"", N{FlowNode{}}},
             C{"[[node]]\nid = \"x\" # note\nagent = 'rev'", N{FlowNode{"x\" # note", "'rev'", ""}}},
             C{"\xEF\xBB\xBF[[node]]\nid = \"a\"", N{}},
             C{"[[node]]\nprompt = \"\"\"one line\"\"\"\nagent = \"late\"", N{FlowNode{"", "coder", "one line"}}},
             C{"[[node]]\nid = \"a\"\nprompt = \"\"\"\n  keep indent\n[[node]]\n\"\"\"\n[[node]]\nid = \"b\"",
               N{FlowNode{"a", "coder", "keep indent\n[[node]]"}, FlowNode{"b", "coder", ""}}},
             C{"[[node]]\nprompt = \"\"\"start\n  more", N{FlowNode{"", "coder", "start\n  more"}}},
             C{"[[node]]\r\nid = \"a\"\r\n[other]\r\nagent = \"z\"\r\n", N{FlowNode{"a", "z", ""}}},
         }) {
        EXPECT_EQ(cmd::parse_flow(c.text), c.nodes) << c.text;
    }
    // The output of a itself contains {{input}}, which must be filled in as well: outputs go in
    // before the plain input does. The reference to b has no output and stays as written.
    std::map<std::string, std::string> outputs{{"input", "IN"}, {"a", "A says {{input}}"}};
    EXPECT_EQ(cmd::flow_task("{{a.output}} / {{input}} / {{b.output}} / {{input.output}}", outputs, "IN"),
              "A says IN / IN / {{b.output}} / IN");
    EXPECT_EQ(cmd::flow_node_message(FlowNode{"n", "x", ""}, "f", "", "T"), "You are the `n` node of the `f` flow.\n\n\n## Task\nT");
    // Path separators of both kinds and the dot names are refused, so an accepted name cannot lead
    // out of a folder it is joined to.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a\\b"})
        EXPECT_FALSE(cmd::plain_name(bad)) << bad;
    EXPECT_TRUE(cmd::plain_name("review"));
}

}  // namespace
}  // namespace pelunox::cli
