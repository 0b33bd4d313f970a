// Trees and blobs on repositories made with git: changes_between_trees
// against `git diff-tree -r --no-renames` on generated trees, the shape of
// the changes git does not report (mode flags), blob reads by exact path,
// file contents at a revision and the unified diff's header lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/diff.hpp"
#include "agent_core/fixture.hpp"

namespace pelunox::agent_core::diff {
namespace {

using agent_core::test::oid;
using types::TreeChange;
namespace fs = std::filesystem;

// Checks the engine's tree diff against git's own answer on repositories built on disk, then blob
// reads, revision lookups and unified diff text against fixed answers. The tree tests turn the
// working directory into a tree id with snapshot() and give two such ids to ours() and
// git_changes(), whose lists expect_like_git() compares position by position. Each test works in
// the fixture's git repository, and a snapshot holds whatever the earlier steps of that test left
// on disk. The unified diff test at the end needs no repository.
class DiffTreesTest : public agent_core::test::RepoTest {
protected:
    // Stages the working directory as it is and answers its tree.
    std::string snapshot()
    {
        // write-tree stores the index, not the working directory, so everything is staged first;
        // -A stages deletions and mode changes too. No commit is made and HEAD stays where it was.
        git.git({"add", "-A"});
        return git.git_line({"write-tree"});
    }

    std::vector<TreeChange> ours(const std::string& old_tree, const std::string& new_tree)
    {
        AgentRepo repo = open();
        auto changes = changes_between_trees(repo, oid(old_tree), oid(new_tree));
        // An ASSERT cannot be used in a function that returns a value. After an error the caller
        // goes on with an empty list.
        EXPECT_TRUE(changes) << changes.error().to_string();
        return changes ? *changes : std::vector<TreeChange>{};
    }

    // git diff-tree's raw records, in the engine's form.
    std::vector<TreeChange> git_changes(const std::string& old_tree, const std::string& new_tree)
    {
        // -z ends every field with a NUL and leaves odd path names unquoted. -r lists files
        // instead of changed folders, and --no-renames keeps a move as one D and one A record.
        std::string raw = git.git({"diff-tree", "-r", "--no-renames", "--full-index", "-z", old_tree, new_tree});
        std::vector<TreeChange> out;
        size_t at = 0;
        // A record is two NUL-ended fields: ":100644 100755 <old id> <new id> M", then the path.
        // With renames off one path follows, so the next record starts just after the second NUL.
        while (at < raw.size()) {
            size_t meta_end = raw.find('\0', at);
            std::string meta = raw.substr(at, meta_end - at);
            size_t path_end = raw.find('\0', meta_end + 1);
            std::string path = raw.substr(meta_end + 1, path_end - meta_end - 1);
            at = path_end + 1;
            unsigned old_mode = 0, new_mode = 0;
            // 64 hex digits and the ending NUL; the %64s widths below rely on this size. Shorter
            // 40-digit ids fit as well.
            char old_id[65] = {}, new_id[65] = {}, status = 0;
            std::sscanf(meta.c_str(), ":%o %o %64s %64s %c", &old_mode, &new_mode, old_id, new_id, &status);
            types::ChangeState before{old_id, types::entry_kind(old_mode)};
            types::ChangeState after{new_id, types::entry_kind(new_mode)};
            // For A and D git fills the absent side with zeros, so that side is dropped. Any other
            // letter becomes a modification, including T, which git prints when a file turns into
            // a link.
            if (status == 'A')
                out.push_back({path, types::Addition{after}});
            else if (status == 'D')
                out.push_back({path, types::Deletion{before}});
            else
                out.push_back({path, types::Modification{before, after, types::mode_flags(before.kind, after.kind)}});
        }
        return out;
    }

    void expect_like_git(const std::string& a, const std::string& b, const std::string& what)
    {
        auto expected = git_changes(a, b);
        auto actual = ours(a, b);
        EXPECT_EQ(actual.size(), expected.size()) << what;
        // The size check above does not stop the function, so the loop ends with the shorter list.
        for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
            EXPECT_EQ(actual[i], expected[i]) << what << ": change " << i << " at " << expected[i].path;
    }
};

// A small deterministic generator, so failures reproduce.
struct Lcg {
    uint64_t state;
    // The bound must not be 0; the result lies in 0 to bound - 1. The product wraps modulo 2^64,
    // and the shift drops the low 33 bits, which repeat with short periods in a generator of this
    // kind.
    uint32_t next(uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
};

TEST_F(DiffTreesTest, GeneratedTreesMatchGitDiffTree)
{
    // "a.b/" beside "a/" tests the order: "." sorts before "/", so "a.b/f1" comes before "a/f1"
    // although the name "a" is the shorter. Six folders and twelve names give 72 paths, few enough
    // for edits to hit existing files.
    const std::vector<std::string> folders = {"", "a/", "a/b/", "a.b/", "c/d/e/", "z/"};
    Lcg rng{7};
    auto random_path = [&] { return folders[rng.next(folders.size())] + fmt::format("f{}", rng.next(12)); };
    auto remove = [&](const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
    };
    // Clears the way before writing. For "a/f3/inner" it removes whatever stands at that path,
    // then looks at "a/f3" and "a" and removes each that is a file or link.
    auto put_file = [&](const std::string& rel, const std::string& content) {
        remove(git.path() / rel);
        std::error_code ec;
        // A file where a folder of the same name was, and the other way round.
        for (fs::path parent = fs::path(rel).parent_path(); !parent.empty(); parent = parent.parent_path())
            if (fs::is_regular_file(git.path() / parent) || fs::is_symlink(git.path() / parent))
                remove(git.path() / parent);
        git.write(rel, content);
    };

    for (int i = 0; i < 40; ++i)
        put_file(random_path(), fmt::format("content {}\n", rng.next(5)));
    // mktree with no input writes the empty tree; the cut to 40 characters drops the newline after
    // the id.
    std::string empty = git.git({"mktree"}, "").substr(0, 40);
    std::string previous = snapshot();
    expect_like_git(empty, previous, "from the empty tree");
    expect_like_git(previous, empty, "to the empty tree");

    // Edits pile up: each round starts from the files the last one left and is compared with that
    // round's tree only.
    for (int round = 0; round < 6; ++round) {
        for (int edit = 0; edit < 12; ++edit) {
            std::string rel = random_path();
            fs::path full = git.path() / rel;
            switch (rng.next(7)) {
            case 0: put_file(rel, fmt::format("changed {}\n", rng.next(100))); break;
            case 1: remove(full); break;
            // is_regular_file follows links, and no generated path is named "target", so the links
            // made below dangle and are skipped here.
            case 2:
                if (fs::is_regular_file(full))
                    fs::permissions(full, fs::perms::owner_exec, fs::perm_options::add);
                break;
            // Git takes the executable mode from the owner's bit alone; adding that bit gives
            // 100755, and clearing all three returns 100644.
            case 3:
                if (fs::is_regular_file(full))
                    fs::permissions(full, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                    fs::perm_options::remove);
                break;
            case 4:  // a file becomes a link or a link a file
                remove(full);
                fs::create_directories(full.parent_path());
                fs::create_symlink("target", full);
                break;
            case 5: put_file(rel + "/inner", "folder where a file was\n"); break;
            default: {  // move a file unchanged
                std::string to = random_path();
                // The edit does nothing unless the source is a file and the destination is free. A
                // dangling link counts as free, since exists() follows it, and the rename then
                // replaces it.
                if (fs::is_regular_file(full) && !fs::exists(git.path() / to)) {
                    fs::create_directories((git.path() / to).parent_path());
                    std::error_code ec;
                    fs::rename(full, git.path() / to, ec);
                }
            }
            }
        }
        std::string next = snapshot();
        expect_like_git(previous, next, fmt::format("round {}", round));
        previous = next;
        if (HasFailure())
            return;
    }
}

TEST_F(DiffTreesTest, ModeFlagsMovesAndPathOrder)
{
    git.write("a", "same\n");
    git.write("b", "moved\n");
    git.write("run.sh", "echo\n");
    git.write("link", "x\n");
    std::string before = snapshot();
    fs::permissions(git.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::remove(git.path() / "b");
    fs::remove(git.path() / "a");
    git.write("a/b", "moved\n");
    fs::remove(git.path() / "link");
    fs::create_symlink("run.sh", git.path() / "link");
    std::string after = snapshot();

    auto changes = ours(before, after);
    std::vector<std::string> paths;
    for (const auto& c : changes)
        paths.push_back(c.path);
    // The deleted file "a" comes before "a/b", the file in the folder that took its name.
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "b", "link", "run.sh"}));
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<types::Deletion>(changes[0].status));
    // The moved file keeps its id: one deletion, one addition.
    auto added = std::get<types::Addition>(changes[1].status);
    auto deleted = std::get<types::Deletion>(changes[2].status);
    EXPECT_EQ(added.new_state.id, deleted.old_state.id);
    // A file replaced by a link is one modification, not a deletion and an addition.
    EXPECT_EQ(std::get<types::Modification>(changes[3].status).flags, types::ModeFlags::FileBecameLink);
    auto mode_change = std::get<types::Modification>(changes[4].status);
    EXPECT_EQ(mode_change.flags, types::ModeFlags::ExecutableSet);
    EXPECT_EQ(mode_change.old_state.id, mode_change.new_state.id);
    EXPECT_EQ(mode_change.new_state.kind, types::EntryKind::BlobExecutable);
    EXPECT_TRUE(ours(after, after).empty());

    // A submodule shows as a modification of its 160000 entry.
    std::string first = git.commit("one");
    std::string second = git.commit("two");
    auto with_submodule = [&](const std::string& commit) {
        // mktree takes lines of mode, type, id, tab and name, and sorts them itself, so "sub" may
        // stand before "a". The blob is the same in both trees, which leaves "sub" as the one
        // change.
        return git.git({"mktree"}, "160000 commit " + commit + "\tsub\n100644 blob " +
                                       git.git_line({"rev-parse", before + ":a"}) + "\ta\n")
            .substr(0, 40);
    };
    std::string sub_before = with_submodule(first);
    std::string sub_after = with_submodule(second);
    expect_like_git(sub_before, sub_after, "submodule moved");
    auto moved = ours(sub_before, sub_after);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(std::get<types::Modification>(moved[0].status).new_state.kind, types::EntryKind::Commit);
}

TEST_F(DiffTreesTest, BlobsAreReadByExactPath)
{
    git.write("dir/file.txt", "hello\n");
    std::string tree = snapshot();
    AgentRepo repo = open();

    auto flat = flat_tree(repo, oid(tree));
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->size(), 1u);
    EXPECT_EQ(flat->begin()->first, "dir/file.txt");
    EXPECT_EQ(flat->begin()->second.mode, 0100644u);
    EXPECT_TRUE(flat_tree(repo, repo.empty_tree())->empty());

    EXPECT_EQ(read_blob_from_tree(repo, oid(tree), "dir/file.txt").value_or(""), "hello\n");
    // Paths are neither normalised nor case-folded, and a folder gives the same error as a missing
    // name.
    for (std::string path : {"./dir/file.txt", "/dir/file.txt", "dir", "DIR/file.txt"}) {
        auto missing = read_blob_from_tree(repo, oid(tree), path);
        ASSERT_FALSE(missing) << path;
        EXPECT_EQ(missing.error().message(), "path not found in tree") << path;
    }
    auto not_blob = read_blob_bytes(repo, oid(tree));
    ASSERT_FALSE(not_blob);
    EXPECT_TRUE(not_blob.error().message().starts_with("object is not a blob: ")) << not_blob.error().message();
    // The id names a real object, but a blob, so the failure comes from its type and not from a
    // missing object.
    EXPECT_FALSE(flat_tree(repo, oid(git.git_line({"hash-object", "-w", "dir/file.txt"}))));
}

TEST_F(DiffTreesTest, FileContentAtRevisionReadsTheDefaultBranchForHead)
{
    std::string first = git.commit("first", {{"f.txt", "one\n"}});
    git.commit("second", {{"f.txt", "two\n"}});
    // HEAD now stands on the first commit while the branch stays on the second; this tells the two
    // apart. The engine must answer "two" for "HEAD" and for an empty revision, and "one" when
    // given the commit's id.
    git.git({"checkout", "-q", "--detach", first});
    AgentRepo repo = open();

    EXPECT_EQ(file_content_at_commit(repo, "HEAD", "f.txt").value_or("?"), "two\n");
    EXPECT_EQ(file_content_at_commit(repo, "", "f.txt").value_or("?"), "two\n");
    EXPECT_EQ(file_content_at_commit(repo, first, "f.txt").value_or("?"), "one\n");
    // A missing path at a good revision is a success with empty content; an error would show as
    // "?".
    EXPECT_EQ(file_content_at_commit(repo, "HEAD", "missing.txt").value_or("?"), "");
    auto bad = file_content_at_commit(repo, "no-such-branch", "f.txt");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("could not resolve 'no-such-branch'"), std::string::npos);
}

TEST(UnifiedDiff, HeaderLinesAndEmptyAnswers)
{
    struct Case {
        const char* old_text;
        const char* new_text;
        const char* expected;
    };
    // Equal texts give no header lines at all. An empty side is written "1,0", a last line without
    // a newline gets one and no marker, and lines that are not valid UTF-8 count in the "@@" line
    // but are left out below it.
    const Case cases[] = {
        {"same\n", "same\n", ""},
        {"", "", ""},
        {"a\nb\n", "a \nb\n", "diff --git a/p.txt b/p.txt\n--- a/p.txt\n+++ b/p.txt\n@@ -1,2 +1,2 @@\n-a\n+a \n b\n"},
        {"", "x\ny", "diff --git a/p.txt b/p.txt\n--- a/p.txt\n+++ b/p.txt\n@@ -1,0 +1,2 @@\n+x\n+y\n"},
        {"x\n", "", "diff --git a/p.txt b/p.txt\n--- a/p.txt\n+++ b/p.txt\n@@ -1,1 +1,0 @@\n-x\n"},
        {"\xff\n", "\xfe\n", "diff --git a/p.txt b/p.txt\n--- a/p.txt\n+++ b/p.txt\n@@ -1,1 +1,1 @@\n"},
    };
    for (const Case& c : cases) {
        auto text = unified_diff_between_buffers(c.old_text, c.new_text, "p.txt", "p.txt", 3);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.expected) << "old: " << c.old_text << "\nnew: " << c.new_text;
    }
}

}  // namespace
}  // namespace pelunox::agent_core::diff
