// Conflict marking of messages and the tree layout of conflicted commits.

#include "agent-core/src/commit.hpp"
#include "agent-core/src/conflict.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

// Renders the whole conflict block into an empty buffer with the line end asked for. The tests
// below build their expected messages from it, so only ExactBytes spells the text out, and a
// change of wording has to be made there alone.
std::string block(std::string_view le)
{
    std::string out;
    conflict::push_with_line_endings(out, le);
    return out;
}

TEST(ConflictBlock, ExactBytes)
{
    // The escapes \xe2\x80\x94 are one dash in UTF-8, three bytes each, so the size checked below
    // counts bytes and not characters. The text has no line end after its last line; whoever
    // appends the block adds one.
    const std::string expected =
        "PeluNox-Conflict: This is an agent-managed conflicted commit. Files are auto-resolved\n"
        "   using the \"ours\" side. The commit tree contains additional directories:\n"
        "     .conflict-side-0  \xe2\x80\x94 our tree\n"
        "     .conflict-side-1  \xe2\x80\x94 their tree\n"
        "     .conflict-base-0  \xe2\x80\x94 the merge base tree\n"
        "     .auto-resolution  \xe2\x80\x94 the auto-resolved tree\n"
        "     .conflict-files   \xe2\x80\x94 metadata about conflicted files\n"
        "   To manually resolve, check out this commit, remove the directories\n"
        "   listed above, resolve the conflicts, and amend the commit.";
    EXPECT_EQ(block("\n"), expected);
    EXPECT_EQ(block("\n").size(), 522u);
    std::string crlf = expected;
    // The step of 2 jumps over the "\r\n" just written. In "a\nb" the match at 1 becomes "a\r\nb"
    // and the search goes on at 3; a step of 1 would find the same '\n' again at 2 and never end.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.replace(at, 1, "\r\n");
    EXPECT_EQ(block("\r\n"), crlf);
    // The block is appended, so text already in the buffer has to survive.
    std::string buffer = "keep";
    conflict::push_with_line_endings(buffer, "\n");
    EXPECT_EQ(buffer, "keep" + expected);
    // A single "\r\n" anywhere selects CRLF, even after a bare '\n'. A lone '\r' does not count as
    // a line end.
    EXPECT_EQ(conflict::line_ending_for("a\nb\r\nc"), "\r\n");
    EXPECT_EQ(conflict::line_ending_for("a\nb\rc"), "\n");
}

TEST(ConflictMarkers, AddTable)
{
    const std::string b = block("\n"), bc = block("\r\n");
    struct Case {
        std::string message, expected;
    };
    // A message that ends in a trailer gets the block right under it, in the same paragraph, while
    // any other gets a blank line first. A missing final line end is filled in, an existing prefix
    // is not doubled, and an empty message still gets prefix and block.
    const Case cases[] = {
        {"subject\n", "[conflict] subject\n\n" + b + "\n"},
        {"subject", "[conflict] subject\n\n" + b + "\n"},
        {"[conflict] subject\n", "[conflict] subject\n\n" + b + "\n"},
        {"subject\n\nChange-Id: x\n", "[conflict] subject\n\nChange-Id: x\n" + b + "\n"},
        {"subject\r\n\r\nbody\r\n", "[conflict] subject\r\n\r\nbody\r\n\r\n" + bc + "\r\n"},
        {"subject\r\n\r\nChange-Id: x\r\n", "[conflict] subject\r\n\r\nChange-Id: x\r\n" + bc + "\r\n"},
        {"", "[conflict] \n\n" + b + "\n"},
    };
    pelunox::test::GitRepo git;
    for (const Case& c : cases) {
        std::string marked = conflict::add_conflict_markers(c.message);
        EXPECT_EQ(marked, c.expected) << c.message;
        EXPECT_TRUE(conflict::message_is_conflicted(marked)) << marked;
        EXPECT_EQ(conflict::add_conflict_markers(marked), marked);  // already marked: unchanged
        if (marked.find('\r') == std::string::npos) {
            // Git is the second judge here: its own trailer parser has to recognise the block.
            // Messages with a '\r' are checked by the engine's detection only.
            std::string parsed = git.git({"interpret-trailers", "--parse"}, marked);
            EXPECT_TRUE(parsed.find("PeluNox-Conflict: This is") != std::string::npos) << parsed;
        }
    }
}

TEST(ConflictMarkers, DetectAndStrip)
{
    // The key matches in any case, but only as a trailer in the last paragraph. As the subject, or
    // in the middle of a line of plain text, it does not mark the message.
    EXPECT_TRUE(conflict::message_is_conflicted("s\n\npelunox-conflict: lower case\n"));
    EXPECT_FALSE(conflict::message_is_conflicted("PeluNox-Conflict: only a subject\n"));
    EXPECT_FALSE(conflict::message_is_conflicted("s\n\nbody mentions PeluNox-Conflict: here\nand more words\n"));

    struct Case {
        std::string message, stripped;
    };
    const Case round_trips[] = {
        {"subject\n", "subject"},  // the final line end is not restored
        {"subject\n\nChange-Id: x\n", "subject\n\nChange-Id: x"},
        {"subject\r\n\r\nbody\r\n", "subject\r\n\r\nbody"},
    };
    for (const Case& c : round_trips)
        EXPECT_EQ(conflict::strip_conflict_markers(conflict::add_conflict_markers(c.message)), c.stripped);

    // Without a conflict trailer nothing is touched, not even a "[conflict] " prefix that stands
    // there alone.
    for (const std::string unchanged : {"plain subject\n", "[conflict] no block here\n", ""})
        EXPECT_EQ(conflict::strip_conflict_markers(unchanged), unchanged);
    // A conflict trailer that is not the full block: it and everything after go.
    EXPECT_EQ(conflict::strip_conflict_markers("[conflict] s\n\nPeluNox-Conflict: short\nAfter: x\n"), "s");
    // A block followed by plain text is no trailer: the block is cut out and
    // the text before it loses its line ends.
    EXPECT_EQ(conflict::strip_conflict_markers("s\n\n" + block("\n") + "\ntail words here\n"), "stail words here\n");
}

TEST_F(RepoTest, ConflictedTreeLayout)
{
    std::string c = git.commit("c", {{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}});
    AgentRepo repo = open();
    // The whole tree and the tree of dir have different ids, and the empty tree differs from both,
    // so a mix-up of the two sides shows in the listing.
    ObjectId tree = id("HEAD^{tree}"), sub = id("HEAD:dir");
    // The repeated a.txt must give one entry, and the nested path needs two levels of folders that
    // the path list does not name.
    std::vector<std::string> paths{"a.txt", "dir/deep/b.txt", "a.txt"};
    auto written = commit::write_conflicted_commit(repo, tree, sub, repo.empty_tree(), tree, paths);
    ASSERT_TRUE(written) << written.error().to_string();
    std::string t = written->hex();
    // The rows follow git's byte order of entry names. The id of .conflict-files is asked from git
    // because that tree is built from the paths and is not an argument.
    EXPECT_EQ(git.git({"ls-tree", t}),
              "040000 tree " + tree.hex() + "\t.auto-resolution\n" +
              "040000 tree " + tree.hex() + "\t.conflict-base-0\n" +
              "040000 tree " + git.rev(t + ":.conflict-files") + "\t.conflict-files\n" +
              "040000 tree " + sub.hex() + "\t.conflict-side-0\n" +
              "040000 tree " + repo.empty_tree().hex() + "\t.conflict-side-1\n");
    EXPECT_EQ(git.git_line({"ls-tree", "-r", "--name-only", t + ":.conflict-files"}), "a.txt\ndir/deep/b.txt");
    // Each metadata file holds its own path as content, with no line end.
    EXPECT_EQ(git.git({"show", t + ":.conflict-files/dir/deep/b.txt"}), "dir/deep/b.txt");
    EXPECT_EQ(git.git_line({"ls-tree", t + ":.conflict-files", "a.txt"}).substr(0, 6), "100644");

    // Without paths the .conflict-files entry is still written and points at the empty tree, so
    // readers can count on its presence.
    auto no_paths = commit::write_conflicted_commit(repo, tree, tree, tree, tree, {});
    ASSERT_TRUE(no_paths);
    EXPECT_EQ(git.rev(no_paths->hex() + ":.conflict-files"), repo.empty_tree().hex());
    // A commit on the layout keeps the repository sound.
    auto [a, cm] = commit::signatures(repo);
    ASSERT_TRUE(repo.write_commit(*written, std::vector<ObjectId>{oid(c)}, "x", a, cm));
    EXPECT_EQ(git.fsck(), "");
}

}  // namespace
}  // namespace pelunox::agent_core::test
