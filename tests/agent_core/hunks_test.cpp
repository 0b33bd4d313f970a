// Applying selected hunks and choosing them among a file's working hunks.

#include "agent-core/src/create_tree.hpp"
#include "agent-core/src/hunks.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using hunks::HunkHeader;

// Checks how chosen hunks are laid over an old text and how a requested hunk is found among a
// file's working hunks. A header holds old start, old count, new start and new count, with lines
// counted from 1. Applying copies old lines up to a hunk, skips its old lines and takes its new
// lines from the new text, so headers must ascend on both sides. Selecting answers the headers to
// use, or an empty list when the request fits none.
TEST(ApplyHunks, Table)
{
    const std::string old_text = "a\nb\nc\nd\n";
    const std::string new_text = "a\nB\nc\nd\ne\n";
    struct Case {
        std::string name;
        std::vector<HunkHeader> headers;
        std::string want;
    };
    const Case cases[] = {
        {"no headers keep the old bytes", {}, old_text},
        {"a replacement", {{2, 1, 2, 1}}, "a\nB\nc\nd\n"},
        {"an addition at the end", {{5, 0, 5, 1}}, "a\nb\nc\nd\ne\n"},
        {"both, in order", {{2, 1, 2, 1}, {5, 0, 5, 1}}, new_text},
        {"removed lines only", {{2, 1, 2, 0}}, "a\nc\nd\n"},
        {"a header past the old end appends", {{9, 0, 5, 1}}, "a\nb\nc\nd\ne\n"},
        {"a pure insertion then the same old start", {{2, 0, 2, 1}, {2, 1, 3, 0}}, "a\nB\nc\nd\n"},
    };
    for (const Case& c : cases) {
        auto got = hunks::apply_hunks(old_text, new_text, c.headers);
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(ApplyHunks, KeepsBytesAndRefusesHeadersOutOfOrder)
{
    auto crlf = hunks::apply_hunks("x\r\ny", "x\r\nz\r\ny", std::vector<HunkHeader>{{2, 0, 2, 1}});
    ASSERT_TRUE(crlf);
    EXPECT_EQ(*crlf, "x\r\nz\r\ny");

    std::vector<HunkHeader> overlapping = {{1, 3, 1, 1}, {2, 1, 2, 1}};
    auto old_side = hunks::apply_hunks("a\nb\nc\nd\n", "a\nb\nc\nd\n", overlapping);
    ASSERT_FALSE(old_side);
    EXPECT_EQ(old_side.error().message(),
              "`old_skips = start(2) - cursor(4)` must be >= 0, hunk = HunkHeader(\"-2,1\", \"+2,1\")");

    std::vector<HunkHeader> new_backwards = {{1, 1, 3, 1}, {3, 1, 1, 1}};
    auto new_side = hunks::apply_hunks("a\nb\nc\n", "a\nb\nc\n", new_backwards);
    ASSERT_FALSE(new_side);
    EXPECT_EQ(new_side.error().message(), "hunks for new lines must be in order");
}

TEST(SelectHunks, ExactAddedOnlyAndRemovedOnlyRequests)
{
    const std::vector<HunkHeader> worktree = {{2, 2, 2, 3}, {10, 0, 11, 2}};
    struct Case {
        HunkHeader request;
        std::vector<HunkHeader> want;
    };
    const Case cases[] = {
        {{2, 2, 2, 3}, {{2, 2, 2, 3}}},
        {{2, 2, 2, 2}, {}},                  // not exactly a working hunk
        {{0, 0, 3, 1}, {{2, 0, 3, 1}}},      // added lines inside the first hunk
        {{0, 0, 12, 1}, {{10, 0, 12, 1}}},
        {{0, 0, 4, 2}, {}},                  // runs past the hunk's new lines
        {{3, 1, 0, 0}, {{3, 1, 2, 0}}},      // removed lines inside the first hunk
        {{0xFFFFFFFFu, 2, 0, 0}, {}},        // sums must not wrap into a match
        {{0, 0, 0xFFFFFFFFu, 3}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree::select_hunks({c.request}, worktree), c.want)
            << hunks::header_text(c.request);
}

}  // namespace
}  // namespace pelunox::agent_core::test
