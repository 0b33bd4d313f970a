// Diffs: the cut of the combined folder text around 51,200 bytes (also
// through a multi-byte character) always giving valid UTF-8 JSON, the
// single-file answer, and the answer without a repository.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "core/text/utf8.hpp"
#include "git_fixture.hpp"
#include "git_internal/diffs.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

const std::string kCutNote = "\n... (diff truncated to 50 KB; use git_diff on a single file for full output)";

// The diff of a new one-line file "n.txt" holding `line` (no line feed) is
// 67 bytes of headers, "+", the line and a line feed.
constexpr size_t kNewFileOverhead = 69;

TEST(GitDiff, FolderTextIsCutAtACharacterBoundary)
{
    struct Case {
        std::string name;
        std::string line;
        std::string expected_diff_tail;  // what the returned text ends with
        size_t expected_size;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string fits(51200 - kNewFileOverhead, 'x');
    std::string over(51201 - kNewFileOverhead, 'x');
    // "é" takes bytes 51,200 and 51,201 (counted from 1): the cut moves back.
    std::string split = std::string(51199 - 67 - 1, 'x') + e_acute + "tail";
    const std::vector<Case> cases = {
        {"exactly the limit", fits, "x\n", 51200},
        {"one byte over", over, "x" + kCutNote, 51200 + kCutNote.size()},
        {"character across the limit", split, "x" + kCutNote, 51199 + kCutNote.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commit("first", {{"a.txt", "a\n"}});
        repo.write("n.txt", c.line);
        Json answer = git_diff(repo.path().string(), "");
        EXPECT_EQ(keys_of(answer),
                  (std::vector<std::string>{"ok", "repo", "root", "commit", "diff", "changed", "files"}));
        EXPECT_EQ(answer["commit"], "HEAD");
        std::string diff = answer["diff"].get<std::string>();
        EXPECT_EQ(diff.size(), c.expected_size);
        EXPECT_TRUE(diff.ends_with(c.expected_diff_tail));
        EXPECT_TRUE(utf8_well_formed(diff));
        EXPECT_NO_THROW((void)answer.dump());  // strict UTF-8 serialisation
    }
    EXPECT_EQ(cut_folder_diff("ab\xC3\xA9", 3), "ab" + kCutNote);
    EXPECT_EQ(cut_folder_diff("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

// The folders a comparison listed once they had stood still are not read
// again while their stamps stand: every way of changing a folder's entries
// moves its stamp, so each change shows at once, in the folder itself and
// in one below it, round after round. The files listed are the paths git's
// status names.
TEST(GitDiff, AFolderListedBeforeIsListedAgainOnceItChanges)
{
    GitRepo repo;
    repo.commit("first", {{"src/a.txt", "a\n"},
                          {"src/b.txt", "b\n"},
                          {"src/c.txt", "c\n"},
                          {"src/deep/e.txt", "e\n"},
                          {"top.txt", "t\n"}});
    const fs::path src = repo.path() / "src";
    const std::vector<std::pair<std::string, std::function<void()>>> rounds = {
        {"as committed", [] {}},
        {"a file added, one removed, one renamed, one added below",
         [&] {
             repo.write("src/new.txt", "n\n");
             fs::remove(src / "b.txt");
             fs::rename(src / "c.txt", src / "d.txt");
             repo.write("src/deep/f.txt", "f\n");
         }},
        {"a file become a folder, a link put over a file",
         [&] {
             fs::remove(src / "a.txt");
             repo.write("src/a.txt/x.txt", "x\n");
             fs::create_symlink("top.txt", src / "link.tmp");
             fs::rename(src / "link.tmp", src / "new.txt");
         }},
        {"everything removed below", [&] { fs::remove_all(src / "deep"); }},
    };
    for (const auto& [name, change] : rounds) {
        SCOPED_TRACE(name);
        change();
        std::vector<std::string> theirs;
        std::istringstream in(repo.git({"status", "--porcelain", "-uall", "-z", "--no-renames"}));
        for (std::string e; std::getline(in, e, '\0');)
            if (e.size() > 3)
                theirs.push_back(e.substr(3));
        std::sort(theirs.begin(), theirs.end());
        for (int look = 0; look < 2; ++look) {
            // The second look, long enough after the change, remembers the
            // listings the next round's change must move.
            if (look == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(2200));
            const Json answer = git_diff(repo.path().string(), "");
            std::vector<std::string> listed;
            for (const auto& f : answer["files"])
                listed.push_back(f.get<std::string>());
            EXPECT_EQ(listed, theirs) << (look == 0 ? "just changed" : "settled");
        }
    }
}

TEST(GitDiff, FilesAndFolders)
{
    GitRepo repo;
    repo.commit("first", {{"a.txt", "one\ntwo\n"}, {"gone.txt", "bye\n"}});
    repo.write("a.txt", "one\n2\n");
    fs::remove(repo.path() / "gone.txt");
    repo.write("new.txt", "fresh\n");

    Json single = git_diff((repo.path() / "a.txt").string(), "HEAD");
    EXPECT_EQ(keys_of(single),
              (std::vector<std::string>{"ok", "repo", "root", "commit", "diff", "original", "changed"}));
    EXPECT_EQ(single["diff"],
              "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
    EXPECT_EQ(single["original"], "one\ntwo\n");
    EXPECT_EQ(single["changed"], true);

    Json folder = git_diff(repo.path().string(), "  ");
    EXPECT_EQ(folder["files"], Json::parse(R"(["a.txt","gone.txt","new.txt"])"));
    std::string diff = folder["diff"].get<std::string>();
    EXPECT_NE(diff.find("@@ -1,1 +1,0 @@\n-bye\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("@@ -1,0 +1,1 @@\n+fresh\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("+2\n\ndiff --git a/gone.txt"), std::string::npos) << diff;

    // A file with invalid UTF-8 still gives text that serialises.
    repo.write("bin.txt", std::string("ok\n\xFF\xFE\n"));
    EXPECT_NO_THROW((void)git_diff(repo.path().string(), "HEAD").dump());

    test::TempDir none;
    EXPECT_EQ(git_diff(none.path().string(), " ").dump(),
              R"({"ok":true,"repo":false,"root":"","commit":" ","diff":"","changed":false})");
}

}  // namespace
}  // namespace pelunox::git_internal::testing
