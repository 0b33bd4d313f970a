// The git tool end to end: the one-entry dispatcher, commit, log, restore
// and init through the engine, the guard gate and secret hiding on the local
// operations, and push, pull, fetch and clone against a bare repository over
// file:// and a `git daemon` on 127.0.0.1, with names that try to pass
// themselves off as options refused.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "guard/guard.hpp"
#include "support/git_repo.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;
using test::GitRepo;

// With guard_json left empty the tools get no guard at all, which differs from a guard compiled
// from "{}". Otherwise wd serves both as the tools' working directory and as the folder the guard
// is compiled for.
Tools git_tools(const sfs::path& wd, const std::string& guard_json = "")
{
    Tools t = Tools::make({wd, std::nullopt}, nullptr, "s", "m");
    if (guard_json.empty())
        return t;
    auto g = guard::Guard::compile_from_json(guard_json, guard::Here{std::nullopt, wd});
    EXPECT_TRUE(g) << (g ? "" : g.error().to_string());
    return std::move(t).with_guard(std::make_shared<const guard::Guard>(std::move(*g)));
}

Json json_of(const std::string& text)
{
    // The third argument turns exceptions off, so bad text gives a discarded value and the check
    // below can print the text itself.
    Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

// The steps build on one another: the second commit leaves sub/b.txt out on purpose, and the
// restores further down depend on that leftover edit.
TEST(GitTool, CommitLogRestoreAndInit)
{
    test::TempDir dir;
    sfs::path work = dir.path() / "work";
    sfs::create_directories(work / "sub");
    Tools t = git_tools(work);

    EXPECT_EQ(t.git("commit", {{"message", "x"}}), "Error: not a git repository \u2014 call git_init(path) first.");
    // The operation name is trimmed and matched without regard to case, so " INIT " runs init.
    // Without a path the working directory becomes the repository.
    EXPECT_EQ(t.git(" INIT ", Json::object()), "initialized git repository at " + work.string());
    // sub lies inside the repository just made. The answer names the enclosing root, and no second
    // repository is nested in it.
    EXPECT_EQ(t.git("init", {{"path", "sub"}}), "already a git repository at " + work.string());

    test::write_text(work / "a.txt", "one\n");
    test::write_text(work / "sub" / "b.txt", "b\n");
    std::string first = t.git("commit", {{"message", " first "}});
    // The commit id stands between the two compared parts and is not known beforehand, so only the
    // start and the end are checked.
    EXPECT_TRUE(first.starts_with("committed 2 file(s) on 'main' as ")) << first;
    EXPECT_TRUE(first.ends_with("\na.txt\nsub/b.txt")) << first;
    EXPECT_EQ(t.git("commit", {{"message", "again"}}), "nothing to commit \u2014 no changes since the last commit");

    test::write_text(work / "a.txt", "two\n");
    test::write_text(work / "sub" / "b.txt", "b2\n");
    // The empty string and the number 5 in paths are passed over. One file is committed, and the
    // edit of sub/b.txt stays in the working tree.
    std::string listed = t.git("commit", {{"message", "only a"}, {"paths", Json::array({"", "a.txt", 5})}});
    EXPECT_TRUE(listed.starts_with("committed 1 file(s) on 'main' as ")) << listed;

    Json log = json_of(t.git("log", Json::object()));
    // An ASSERT, because the next line reads entry 1. The log runs from newest to oldest: entry 0
    // is "only a", entry 1 is " first ".
    ASSERT_EQ(log["commits"].size(), 2u);
    std::string first_id = log["commits"][1]["hash"];
    // The edit of sub/b.txt is in no commit: a restore refuses to drop it.
    EXPECT_EQ(t.git("restore", {{"commit", first_id.substr(0, 7)}}),
              "git restore failed: uncommitted changes in: sub/b.txt");
    // A refused restore changes nothing, not even a.txt, which has no uncommitted edit and would
    // otherwise go back to "one\n".
    EXPECT_EQ(test::read_text(work / "sub" / "b.txt"), "b2\n");
    EXPECT_EQ(test::read_text(work / "a.txt"), "two\n");
    // A file the user deleted is no work to keep: the restore writes it back.
    std::filesystem::remove(work / "sub" / "b.txt");
    // The same call as above now passes, since sub/b.txt is missing and no longer edited. Seven
    // characters are enough to find the commit, and the answer gives its full id.
    EXPECT_EQ(t.git("restore", {{"commit", first_id.substr(0, 7)}}),
              "restored the files of commit " + first_id +
                  " \u2014 deleted ones written back; files added after it that a branch holds were removed, files "
                  "no commit holds were left in place, and uncommitted edits the commit does not change were kept");
    EXPECT_EQ(test::read_text(work / "a.txt"), "one\n");
    EXPECT_EQ(test::read_text(work / "sub" / "b.txt"), "b\n");
    EXPECT_EQ(t.git("restore", {{"commit", "nothing-like-it"}}),
              "cannot resolve commit 'nothing-like-it' \u2014 use a full or short hash from git_log");

    // One call of the dispatcher and its whole answer. Rows with {} for args pass a null Json, not
    // an empty object, so the dispatcher has to take both.
    struct Case {
        std::string op;
        Json args;
        std::string expected;
    };
    // Two of the expected messages end in this list, so its names and their order must match the
    // tool's own.
    const std::string ops = "init,status,diff,commit,log,branch,checkout,stash,restore,push,pull,fetch,clone";
    for (const auto& c : std::vector<Case>{
             {"", {}, "Error: git requires 'operation' \u2014 one of " + ops},
             {"Sync", {}, "Error: unknown git operation 'sync' \u2014 use " + ops},
             {"commit", {{"message", "  "}}, "Error: commit message is empty \u2014 describe what changed."},
             {"restore", {}, "Error: pass a commit id (see git_log)."},
             {"commit", {{"message", "m"}, {"path", "missing"}},
              "Error: path does not exist: " + (work / "missing").string()},
             {"clone", {{"url", " "}}, "Error: git clone requires a url"},
         }) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(t.git(c.op, c.args), c.expected);
    }
    // These tools have no working directory, so an empty path has nothing to fall back on: init
    // answers with an error, while status reports that there is no repository.
    Tools nowhere = Tools::make({}, nullptr, "s", "m");
    EXPECT_EQ(nowhere.git_init(""), "Error: no working directory \u2014 pass a `path`");
    // status with neither a path nor a working directory asks for "".
    EXPECT_EQ(nowhere.git_status(""), R"({"ok":true,"repo":false,"root":"","status":[]})");
}

TEST(GitTool, GuardAndSecrets)
{
    test::TempDir dir;
    sfs::path work = dir.path() / "work";
    GitRepo locked_repo;  // outside the workspace
    locked_repo.commit("first", {{"a.txt", "a\n"}});
    std::string head = locked_repo.rev("HEAD");
    // Left uncommitted on purpose: it is the content a restore could lose and the secret the diff
    // must hide.
    locked_repo.write("a.txt", "token tok-abc123 inside\n");
    sfs::create_directories(work);
    Tools t = git_tools(work, R"({"paths":[{"pattern":"/repo"}],
                                  "secrets":[{"name":"token","pattern":"tok-[a-z0-9]+"}]})");
    // The allowing policy is set, so the refusals below have to come from the path rule.
    t.guard_policy = guard::Policy::Allow;
    std::string repo = locked_repo.path().string();
    // All three calls are made while the list is built, so the restore has already been tried when
    // the first answer is checked.
    for (const auto& refused : {t.git_status(repo), t.git_restore(head, repo), t.git_diff(repo, "")})
        EXPECT_TRUE(refused.starts_with("\u26d4 the guard refused")) << refused;
    // HEAD holds "a\n" for this file, so the edited text shows that the refused restore wrote
    // nothing.
    EXPECT_EQ(test::read_text(locked_repo.path() / "a.txt"), "token tok-abc123 inside\n");

    // Without the path rule the diff and the status show, the secret masked.
    Tools open = git_tools(work, R"({"secrets":[{"name":"token","pattern":"tok-[a-z0-9]+"}]})");
    std::string diff = open.git_diff(repo, "");
    // Without this check an empty answer would pass the search for the secret below.
    EXPECT_NE(diff.find("a.txt"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("tok-abc123"), std::string::npos) << diff;
    // GCC keeps its unused-result warning through a (void) cast; the parse
    // goes into a value instead.
    Json parsed;
    // The diff comes back as JSON text, and masking a secret inside it must leave it parseable.
    EXPECT_NO_THROW(parsed = Json::parse(diff));
}

// ---- network ----

struct Remote {
    // The bare clone is taken after the first commit, so it starts with a main branch, and later
    // commits in origin reach it only by a push.
    Remote()
    {
        origin.commit("first", {{"a.txt", "a\n"}});
        bare = dir.path() / "bare.git";
        origin.git({"clone", "-q", "--bare", origin.path().string(), bare.string()});
        origin.git({"remote", "add", "origin", "file://" + bare.string()});
        work = dir.path() / "work";
        sfs::create_directories(work);
    }
    std::string bare_rev(const std::string& rev) const
    {
        // git runs from origin, but --git-dir makes it resolve rev in the bare repository. Without
        // it the push checks would compare origin with itself.
        return origin.git_line({"--git-dir", bare.string(), "rev-parse", rev});
    }
    test::TempDir dir;
    GitRepo origin;
    sfs::path bare;
    sfs::path work;
};

TEST(GitTool, PushPullFetchCloneOverFile)
{
    Remote r;
    Tools t = git_tools(r.work);
    std::string second = r.origin.commit("second", {{"b.txt", "b\n"}});
    std::string out = t.git_push(r.origin.path().string(), "origin", "main", true);
    EXPECT_EQ(r.bare_rev("main"), second) << out;

    std::string url = "file://" + r.bare.string();
    out = t.git_clone(url, "copy");
    // b.txt came with the second commit, so finding it shows that the clone got what was pushed.
    // The relative destination "copy" landed in the working directory.
    ASSERT_TRUE(sfs::exists(r.work / "copy" / "b.txt")) << out;

    std::string third = r.origin.commit("third", {{"c.txt", "c\n"}});
    (void)t.git_push(r.origin.path().string(), "", "", false);
    // The push above named neither remote nor branch, and still moved main in the bare repository.
    EXPECT_EQ(r.bare_rev("main"), third);
    out = t.git_fetch((r.work / "copy").string(), "origin");
    GitRepo probe(false);
    // A fetch leaves the checked-out files alone, so the result is read from origin/main. c.txt is
    // looked for only after the pull.
    EXPECT_EQ(probe.git_line({"-C", (r.work / "copy").string(), "rev-parse", "origin/main"}), third) << out;
    out = t.git_pull((r.work / "copy").string(), "origin", "main");
    EXPECT_TRUE(sfs::exists(r.work / "copy" / "c.txt")) << out;
}

TEST(GitTool, FetchAndCloneFromGitDaemon)
{
    Remote r;
    uint16_t port = test::free_port();
    sfs::path pid_file = r.dir.path() / "daemon.pid";
    // The detached daemon lets this call return, and the pid file is then the only way to find the
    // process to stop. The base path makes /bare.git in the URL mean bare.git in the temporary
    // folder.
    r.origin.git({"daemon", "--detach", "--reuseaddr", "--export-all", "--listen=127.0.0.1",
                  "--port=" + std::to_string(port), "--pid-file=" + pid_file.string(),
                  "--base-path=" + r.dir.path().string(), r.dir.path().string()});
    pid_t pid = 0;
    // Waits up to 100 times 50 ms, about five seconds. A pid file that exists but is still empty
    // gives 0 from atoi and so another round.
    for (int i = 0; i < 100 && pid == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (sfs::exists(pid_file))
            pid = std::atoi(test::read_text(pid_file).c_str());
    }
    // The test must stop here without a pid: kill with 0 would signal the test's own process
    // group.
    ASSERT_GT(pid, 0);
    std::string url = "git://127.0.0.1:" + std::to_string(port) + "/bare.git";
    Tools t = git_tools(r.work);
    std::string out;
    // A pid file does not prove that the port answers yet, so the clone is tried again until a.txt
    // has arrived, at most 50 times.
    for (int i = 0; i < 50 && !sfs::exists(r.work / "copy" / "a.txt"); ++i) {
        out = t.git_clone(url, "copy");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(sfs::exists(r.work / "copy" / "a.txt")) << out;
    std::string second = r.origin.commit("second", {{"b.txt", "b\n"}});
    (void)t.git_push(r.origin.path().string(), "origin", "main", false);
    out = t.git_fetch((r.work / "copy").string(), "");
    GitRepo probe(false);
    EXPECT_EQ(probe.git_line({"-C", (r.work / "copy").string(), "rev-parse", "origin/main"}), second) << out;
    // The checks after the pid is known are EXPECTs, so a failed one does not skip this and leave
    // the daemon running.
    kill(pid, SIGTERM);
}

TEST(GitTool, NamesThatLookLikeOptionsOrHoldANulAreRefused)
{
    Remote r;
    Tools t = git_tools(r.work);
    sfs::path marker = r.work / "marker";
    // If git took this value for an option, it would run touch and the marker would appear; the
    // end of the test looks for it.
    std::string touch = "--upload-pack=touch " + marker.string();
    std::string repo = r.origin.path().string();
    struct Case {
        std::string name;
        // The call is held back until the loop runs it, so a failure is reported under the row's
        // name.
        std::function<std::string()> call;
    };
    const std::vector<Case> cases = {
        {"clone url", [&] { return t.git_clone(touch, ""); }},
        {"clone destination", [&] { return t.git_clone("file://" + r.bare.string(), "--template=" + repo); }},
        {"fetch remote", [&] { return t.git_fetch(repo, touch); }},
        {"pull remote", [&] { return t.git_pull(repo, touch, ""); }},
        {"pull branch", [&] { return t.git_pull(repo, "origin", "--upload-pack=touch x"); }},
        {"push remote", [&] { return t.git_push(repo, "--receive-pack=touch x", "", false); }},
        {"push branch", [&] { return t.git_push(repo, "origin", " -f", false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = c.call();
        EXPECT_TRUE(out.starts_with("Error: git ")) << out;
        // The " -f" row shows that a blank before the dash does not hide it.
        EXPECT_NE(out.find("must not begin with \"-\""), std::string::npos) << out;
    }
    // No command line carries a NUL byte: such a value is refused, not cut.
    const std::string nul("x\0; touch x", 12);
    // Cut at the NUL, these values would still look ordinary: "origin" would become "originx" and
    // "main" would become "mainx".
    const std::vector<Case> nul_cases = {
        {"clone url", [&] { return t.git_clone("file://" + r.bare.string() + nul, ""); }},
        {"fetch remote", [&] { return t.git_fetch(repo, "origin" + nul); }},
        {"push branch", [&] { return t.git_push(repo, "origin", "main" + nul, false); }},
    };
    for (const auto& c : nul_cases) {
        SCOPED_TRACE(c.name);
        std::string out = c.call();
        EXPECT_TRUE(out.starts_with("Error: git ")) << out;
        EXPECT_NE(out.find("must not hold a NUL byte"), std::string::npos) << out;
    }
    EXPECT_FALSE(sfs::exists(marker));
    // The touch x commands use a relative name, so the file could turn up in either folder a
    // command might run in.
    EXPECT_FALSE(sfs::exists(r.work / "x"));
    EXPECT_FALSE(sfs::exists(r.origin.path() / "x"));
}

}  // namespace
}  // namespace pelunox::tools
