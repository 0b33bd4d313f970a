// The line diff against git: the unified hunks and the 0-context hunk
// headers of a table of file pairs and of generated pairs must be the ones
// `git diff --no-index --histogram --indent-heuristic` prints, apart from
// what the engine writes differently on purpose: counts always written, an
// empty side starting at 1 past the lines before it, no "\ No newline"
// marker line, and a hunk with a line that is not UTF-8 shown as its header.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/line_diff.hpp"
#include "agent-core/src/message.hpp"
#include "support/git_repo.hpp"

namespace pelunox::agent_core::line_diff {
namespace {

// Text that survives the engine's lossy UTF-8 reading unchanged.
bool strictly_utf8(std::string_view text)
{
    // Any byte the lossy reading had to replace makes its result differ from the input, so the
    // comparison needs no decoder of its own.
    return lossy_text(text) == text;
}

// "-12,3" or "-12" (a count of 1) as start and count, the start moved to
// the engine's convention for an empty side.
HunkRange parse_header(const std::string& line)
{
    unsigned a = 0, b = 1, c = 0, d = 1;
    // A literal that does not match stops sscanf early, so the number of values read tells which
    // form the header has. The forms are tried from the fullest down, and a side without a count
    // keeps 1. Text after the closing "@@" plays no part.
    if (std::sscanf(line.c_str(), "@@ -%u,%u +%u,%u @@", &a, &b, &c, &d) != 4) {
        b = d = 1;
        if (std::sscanf(line.c_str(), "@@ -%u,%u +%u @@", &a, &b, &c) != 3 &&
            std::sscanf(line.c_str(), "@@ -%u +%u,%u @@", &a, &c, &d) != 3)
            std::sscanf(line.c_str(), "@@ -%u +%u @@", &a, &c);
    }
    // For an old file that is empty and a new one of two lines, git prints "-0,0 +1,2", which
    // becomes {1, 0, 1, 2}.
    return {b == 0 ? a + 1 : a, b, d == 0 ? c + 1 : c, d};
}

struct GitDiff {
    std::string hunks;               // in the engine's rendering
    std::vector<HunkRange> headers;  // the parsed headers
};

GitDiff git_diff(const std::string& old_text, const std::string& new_text, unsigned context)
{
    test::GitRepo dir(false);
    dir.write("old", old_text);
    dir.write("new", new_text);
    // Git exits with 1 when the two files differ, which is the normal case here, so only the
    // output is used and the status is not looked at.
    auto result = dir.run({"diff", "--no-index", "--no-color", "--no-ext-diff", "--histogram", "--indent-heuristic",
                           fmt::format("-U{}", context), "old", "new"});
    GitDiff diff;
    std::string header, body;
    bool valid = true;
    // Closes the hunk collected so far: the header is always written, the body only if every line
    // of it was valid UTF-8. The first call finds no header and does nothing.
    auto flush = [&] {
        if (header.empty())
            return;
        diff.hunks += header;
        if (valid)
            diff.hunks += body;
        header.clear();
        body.clear();
        valid = true;
    };
    bool in_hunks = false;
    for (std::string_view line : split_lines(result.out)) {
        // Content lines in a diff begin with a space, '+' or '-', so file text that itself starts
        // with "@@ " or a backslash cannot be taken for a header or a marker. Lines before the
        // first header name the files and are skipped through in_hunks.
        if (line.starts_with("@@ ")) {
            flush();
            in_hunks = true;
            HunkRange r = parse_header(std::string(line));
            diff.headers.push_back(r);
            // Written anew from the numbers, which puts in counts of 1 and drops the context text
            // git may add after the second "@@".
            header = fmt::format("@@ -{},{} +{},{} @@\n", r.old_start, r.old_lines, r.new_start, r.new_lines);
        } else if (in_hunks && !line.starts_with("\\")) {
            // One bad line spoils the whole hunk, and the flag stays false until flush resets it
            // for the next one.
            valid = valid && strictly_utf8(line);
            body += line;
        }
    }
    // No header follows the last hunk, so it has to be closed here or it would be lost.
    flush();
    return diff;
}

// Holds both outputs of the engine to git's for one pair of texts, once per context size. The what
// text names the case in a failure message.
void expect_like_git(const std::string& old_text, const std::string& new_text, const std::string& what,
                     std::initializer_list<unsigned> contexts = {3, 0, 1})
{
    for (unsigned context : contexts) {
        GitDiff git = git_diff(old_text, new_text, context);
        EXPECT_EQ(unified_hunks(old_text, new_text, context), git.hunks)
            << what << " with context " << context << "\nold:\n" << old_text << "\nnew:\n" << new_text;
        // hunk_ranges takes no context, so its result can be compared only with the headers git
        // prints for a context of 0.
        if (context == 0) {
            EXPECT_EQ(hunk_ranges(old_text, new_text), git.headers) << what;
        }
    }
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string numbered(int from, int to)
{
    std::string out;
    for (int i = from; i <= to; ++i)
        out += fmt::format("line {}\n", i);
    return out;
}

struct Pair {
    const char* name;
    std::string old_text;
    std::string new_text;
};

TEST(LineDiff, MatchesGitOnTableOfPairs)
{
    const std::vector<Pair> pairs = {
        {"equal", "a\nb\nc\n", "a\nb\nc\n"},
        {"white space only", "int a;\n  b();\nc\n", "int a; \n\tb();\nc\n"},
        {"crlf against lf", "one\r\ntwo\r\nthree\r\n", "one\ntwo\nthree\n"},
        {"no final newline on both", "a\nb\nc", "a\nb\nd"},
        {"final newline added", "a\nb\nc", "a\nb\nc\n"},
        {"final newline removed", "a\nb\nc\n", "a\nb\nc"},
        {"insertion at the top", numbered(1, 8), "new first\n" + numbered(1, 8)},
        {"deletion at the end", numbered(1, 8), numbered(1, 5)},
        {"old empty", "", "x\ny\n"},
        {"new empty", "x\ny\n", ""},
        {"persian", "سلام\nدنیا\nخداحافظ\n", "سلام\nجهان\nخداحافظ\n"},
        {"invalid utf-8", "a\n\xff\xfe bad\nc\nd\ne\nf\ng\nh\ni\nj\n", "a\n\xff\xfe worse\nc\nd\ne\nf\ng\nh\ni\nJ\n"},
        {"two changes sharing a hunk", numbered(1, 20),
         "line 1\nline 2\nchanged 3\n" + numbered(4, 9) + "changed 10\n" + numbered(11, 20)},
        {"two changes in separate hunks", numbered(1, 20),
         "line 1\nline 2\nchanged 3\n" + numbered(4, 10) + "changed 11\n" + numbered(12, 20)},
        {"moved block", "a\nb\nc\nd\ne\nf\n", "d\ne\nf\na\nb\nc\n"},
        {"indent heuristic: new block between blocks",
         "if (a) {\n  foo();\n}\n\nif (b) {\n  bar();\n}\n",
         "if (a) {\n  foo();\n}\n\nif (c) {\n  baz();\n}\n\nif (b) {\n  bar();\n}\n"},
        {"indent heuristic: new function",
         "void f() {\n\tone();\n}\n\nvoid g() {\n\ttwo();\n}\n",
         "void f() {\n\tone();\n}\n\nvoid h() {\n\tthree();\n}\n\nvoid g() {\n\ttwo();\n}\n"},
        {"slide onto a change of the other side", "x\na\nb\nc\na\ny\n", "x\na\nz\ny\n"},
        {"blank lines only", "\n\n\n", "\n\n\n\n\n"},
        {"frequent lines everywhere", repeat("a\nb\n", 70) + "c\n" + repeat("a\nb\n", 70),
         repeat("b\na\n", 70) + "d\n" + repeat("a\nb\n", 69)},
        {"frequent lines with changes", repeat("x\n", 80) + "y\n" + repeat("x\n", 80),
         repeat("x\n", 40) + "z\n" + repeat("x\n", 81)},
    };
    for (const Pair& p : pairs)
        expect_like_git(p.old_text, p.new_text, p.name);
}

// A small deterministic generator, so failures reproduce.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : state_(seed) {}
    // Returns a value from 0 to bound - 1; bound must not be 0, as it is the divisor. Each call
    // moves the state on, so an added or removed call changes every case generated after it.
    uint32_t next(uint32_t bound)
    {
        // The product is meant to wrap: unsigned arithmetic is modulo 2^64, which is the modulus
        // of this generator.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the upper 31 are used.
        return static_cast<uint32_t>((state_ >> 33) % bound);
    }

private:
    uint64_t state_;
};

std::vector<std::string> random_lines(Lcg& rng, uint32_t count)
{
    // Many entries differ in indentation, and some are empty or only white space, which gives the
    // indent heuristic real choices about where a hunk should slide.
    static const std::vector<std::string> vocabulary = {
        "{",       "}",         "",          "  return x;", "int a;",       "  foo();",    "\tbar();",
        "if (x) {", "    deep();", "  }",      "else {",     "// comment",   "    return;", "\t\tnested();",
        "end",     "  ",        "case 1:",   "  break;",   "void f() {",   "x = y;",
    };
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < count; ++i) {
        // Mostly shared lines, some unique ones so anchors exist.
        if (rng.next(4) == 0)
            lines.push_back(fmt::format("unique {}", rng.next(1000)));
        else
            lines.push_back(vocabulary[rng.next(static_cast<uint32_t>(vocabulary.size()))]);
    }
    return lines;
}

// Line ends go between lines, and after the last one only on request: "a" and "b" without it give
// "a\nb". An empty list gives an empty text either way.
std::string join(const std::vector<std::string>& lines, bool final_newline)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || final_newline)
            out += '\n';
    }
    return out;
}

TEST(LineDiff, MatchesGitOnGeneratedPairs)
{
    Lcg rng(20261217);
    for (int round = 0; round < 80; ++round) {
        auto old_lines = random_lines(rng, 1 + rng.next(60));
        // The new side starts as a copy and gets one to six edits, so the two texts stay related
        // and the diff has common lines to find.
        auto new_lines = old_lines;
        for (uint32_t edits = 1 + rng.next(6); edits > 0; --edits) {
            // The position may equal the size, which is valid for inserting at the end but not for
            // the other edits, so these check it first.
            uint32_t at = rng.next(static_cast<uint32_t>(new_lines.size()) + 1);
            switch (rng.next(4)) {
            case 0: {  // insert a few lines
                auto extra = random_lines(rng, 1 + rng.next(5));
                new_lines.insert(new_lines.begin() + at, extra.begin(), extra.end());
                break;
            }
            case 1:  // delete a few lines
                // Removes one to four lines, cut off at the end of the list: with ten lines,
                // position 8 and a draw of 3, the end is min(10, 12) and two lines go.
                if (at < new_lines.size())
                    new_lines.erase(new_lines.begin() + at,
                                    new_lines.begin() + std::min<size_t>(new_lines.size(), at + 1 + rng.next(4)));
                break;
            case 2:  // replace one line
                if (at < new_lines.size())
                    new_lines[at] = random_lines(rng, 1)[0];
                break;
            default: {  // duplicate a block
                // The check also makes sure the list is not empty, so the bound passed to next
                // below is not 0.
                if (at < new_lines.size()) {
                    size_t end = std::min<size_t>(new_lines.size(), at + 1 + rng.next(4));
                    // The block is copied out first, because insert must not be given a range that
                    // lies in the vector it changes.
                    std::vector<std::string> block(new_lines.begin() + at, new_lines.begin() + end);
                    new_lines.insert(new_lines.begin() + rng.next(static_cast<uint32_t>(new_lines.size())),
                                     block.begin(), block.end());
                }
            }
            }
        }
        // Each side loses its final line end in about one of eight rounds, independently of the
        // other, so all four combinations can come up.
        bool old_final = rng.next(8) != 0;
        bool new_final = rng.next(8) != 0;
        expect_like_git(join(old_lines, old_final), join(new_lines, new_final), fmt::format("round {}", round), {3, 0});
        // Stops at the first failing round, since each failure prints both texts in full.
        if (HasFailure())
            return;
    }
}

}  // namespace
}  // namespace pelunox::agent_core::line_diff
