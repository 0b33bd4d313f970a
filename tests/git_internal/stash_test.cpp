// The agent's stash on real repositories: push/pop sequences, apply, a clean
// push, a broken or unwritable stack file, git's garbage collection between
// push and pop, and a pop refused over uncommitted work.

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "git_internal/stash.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

struct StashRepo {
    StashRepo() { repo.commit("first", {{"a.txt", "base\n"}}); }
    Json run(std::string_view op, std::optional<std::string> text = std::nullopt) const
    {
        return git_stash(repo.path().string(), op, text);
    }
    std::string a() const { return test::read_text(repo.path() / "a.txt"); }
    fs::path stack() const { return repo.path() / ".git" / "agent" / "stash" / "stack.json"; }
    GitRepo repo;
};

TEST(GitStash, PushPushPopRestoresTheNewest)
{
    StashRepo s;
    s.repo.write("a.txt", "one\n");
    Json first = s.run("push", "  first try ");
    ASSERT_EQ(first["pushed"], true) << first.dump();
    EXPECT_EQ(keys_of(first["stash"]), (std::vector<std::string>{"id", "message", "tree", "head", "time"}));
    EXPECT_EQ(first["stash"]["message"], "first try");
    EXPECT_EQ(s.a(), "base\n");
    s.repo.write("a.txt", "two\n");
    Json second = s.run(" PUSH ");
    ASSERT_EQ(second["pushed"], true);
    EXPECT_EQ(second["stash"]["message"], "stash");

    Json popped = s.run("pop");
    ASSERT_EQ(popped["ok"], true) << popped.dump();
    EXPECT_EQ(popped["stash"], second["stash"]);
    EXPECT_EQ(s.a(), "two\n");
    Json list = s.run("list");
    ASSERT_EQ(list["stashes"].size(), 1u);
    EXPECT_EQ(list["stashes"][0], first["stash"]);
    // The stack is indented JSON without a final line break.
    std::string file = test::read_text(s.stack());
    Json expected = Json::array();
    expected.push_back(first["stash"]);
    EXPECT_EQ(file, expected.dump(2));
    EXPECT_EQ(s.repo.fsck(), "");
    // Nothing was made inside the working folder.
    EXPECT_FALSE(fs::exists(s.repo.path() / "agent"));
}

TEST(GitStash, ApplyKeepsTheEntryAndACleanPushSavesNothing)
{
    StashRepo s;
    Json clean = s.run("");
    EXPECT_EQ(clean.dump(), R"({"ok":true,"pushed":false,"message":"nothing to stash — working tree clean"})");
    EXPECT_FALSE(fs::exists(s.stack()));

    s.repo.write("a.txt", "changed\n");
    ASSERT_EQ(s.run("push")["pushed"], true);
    Json applied = s.run("apply");
    EXPECT_EQ(applied["popped"], true);
    EXPECT_EQ(s.a(), "changed\n");
    EXPECT_EQ(s.run("list")["stashes"].size(), 1u);

    Json unknown = s.run("drop");
    EXPECT_EQ(unknown["error"], "unknown stash op 'drop' \u2014 use push, pop, or list");
}

TEST(GitStash, ABrokenStackReadsAsEmpty)
{
    for (std::string content : {"", "not json", R"({"tree": "x"})"}) {
        SCOPED_TRACE(content);
        StashRepo s;
        fs::create_directories(s.stack().parent_path());
        test::write_text(s.stack(), content);
        EXPECT_EQ(s.run("pop")["error"], "no stash entries \u2014 nothing to pop");
        EXPECT_EQ(s.run("list")["stashes"], Json::array());
    }
    StashRepo s;
    fs::create_directories(s.stack().parent_path());
    test::write_text(s.stack(), R"([{"tree": "zz"}])");
    EXPECT_EQ(s.run("pop")["error"], "invalid stash tree id");
    EXPECT_EQ(s.run("list")["stashes"].size(), 1u);
}

TEST(GitStash, AFailedSaveLeavesTheWorkAlone)
{
    StashRepo s;
    // A folder where the stack file belongs: it cannot be replaced.
    fs::create_directories(s.stack() / "blocker");
    s.repo.write("a.txt", "precious\n");
    Json answer = s.run("push");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("cannot save stash: ")) << answer.dump();
    EXPECT_EQ(s.a(), "precious\n");
    // No reference was left behind for the tree.
    EXPECT_EQ(s.repo.git({"for-each-ref", "refs/agent/stash/"}), "");
}

TEST(GitStash, StashedTreesSurviveGarbageCollection)
{
    StashRepo s;
    s.repo.write("a.txt", "kept through gc\n");
    s.repo.write("extra/new.txt", "new file\n");
    ASSERT_EQ(s.run("push")["pushed"], true);
    s.repo.git({"gc", "-q", "--prune=now"});
    // The new file stays in the folder (no branch tracks it); remove it so the
    // pop must write it from the saved tree.
    fs::remove_all(s.repo.path() / "extra");
    Json popped = s.run("pop");
    ASSERT_EQ(popped["ok"], true) << popped.dump();
    EXPECT_EQ(s.a(), "kept through gc\n");
    EXPECT_EQ(test::read_text(s.repo.path() / "extra" / "new.txt"), "new file\n");
    EXPECT_EQ(s.repo.fsck(), "");
    // The last entry holding the tree is gone, and so is its reference.
    EXPECT_EQ(s.repo.git({"for-each-ref", "refs/agent/stash/"}), "");
}

TEST(GitStash, PopRefusesToOverwriteUncommittedWork)
{
    StashRepo s;
    s.repo.write("a.txt", "stashed\n");
    ASSERT_EQ(s.run("push")["pushed"], true);
    s.repo.write("a.txt", "typed since\n");
    Json popped = s.run("pop");
    EXPECT_EQ(popped["ok"], false);
    EXPECT_NE(popped["error"].get<std::string>().find("uncommitted changes in: "), std::string::npos)
        << popped.dump();
    EXPECT_EQ(s.a(), "typed since\n");
    EXPECT_EQ(s.run("list")["stashes"].size(), 1u);
}

TEST(GitStash, SubfolderAndNoRepository)
{
    StashRepo s;
    fs::create_directories(s.repo.path() / "sub");
    s.repo.write("a.txt", "from below\n");
    ASSERT_EQ(git_stash((s.repo.path() / "sub").string(), "push", std::nullopt)["pushed"], true);
    EXPECT_TRUE(fs::exists(s.stack()));
    EXPECT_FALSE(fs::exists(s.repo.path() / "sub" / ".git"));

    test::TempDir none;
    for (std::string op : {"list", "push", "pop"})
        EXPECT_EQ(git_stash(none.path().string(), op, std::nullopt)["error"],
                  "not a git repository \u2014 call git_init first");
    EXPECT_TRUE(fs::is_empty(none.path()));
}

}  // namespace
}  // namespace pelunox::git_internal::testing
