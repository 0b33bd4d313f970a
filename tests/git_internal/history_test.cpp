// History views (log, the files of a commit, the restore preview) and the
// branch list, branch creation and checkout on real repositories.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// A log asked of a folder, a nested folder, a file or a folder renamed in
// history lists the commits `git log -- <path>` lists, in the order of the
// whole log, through the engine's own reader and the library alike, and
// in a repository with SHA-256 ids; one of a folder that never existed
// lists none.
TEST(GitHistory, ALogOfAPathListsTheCommitsThatTouchedIt)
{
    // A failed ASSERT returns from the test at once. The destructor sets the views back on that
    // way out too, so the tests that run later do not inherit the last reader's setting.
    struct Serve {
        ~Serve() { sha256::serve_sha1_views(true, true); }
    } serve;
    struct Reader {
        const char* name;
        bool sha256, own;
    };
    for (const Reader& reader : {Reader{"own reader", false, true}, Reader{"library", false, false},
                                 Reader{"SHA-256", true, true}}) {
        SCOPED_TRACE(reader.name);
        sha256::serve_sha1_views(reader.own, reader.own);
        GitRepo repo;
        if (reader.sha256) {
            // GitRepo comes with a repository already made, and the object format is fixed when a
            // repository is initialised, so the old git folder goes first. The branch is named
            // main because the steps below check it out by that name.
            fs::remove_all(repo.path() / ".git");
            repo.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
        }
        // library.txt begins with the letters of the folder lib without being inside it. A filter
        // that compared plain prefixes would add its commits to the log of lib.
        repo.commit("first", {{"lib/a.txt", "a\n"}, {"lib/deep/b.txt", "b\n"}, {"top.txt", "t\n"},
                              {"old/x.txt", "x\n"}, {"library.txt", "l\n"}});
        repo.commit("top only", {{"top.txt", "t2\n"}});
        repo.commit("deep", {{"lib/deep/b.txt", "b2\n"}});
        repo.git({"checkout", "-qb", "side"});
        // This commit stays on side and is never merged, so it is found only when the log of a
        // path starts from every branch and not from HEAD alone.
        repo.commit("side's lib", {{"lib/side.txt", "s\n"}});
        repo.git({"checkout", "-q", "main"});
        // The rename touches both names: the log of old holds the first commit and this one, where
        // its file goes away, and the log of renamed begins here.
        repo.git({"mv", "old", "renamed"});
        repo.git({"commit", "-qm", "rename"});
        repo.commit("renamed's file", {{"renamed/x.txt", "x2\n"}});
        repo.commit("lib's a and a name beside lib", {{"lib/a.txt", "a2\n"}, {"library.txt", "l2\n"}});
        repo.commit("a name beside lib", {{"library.txt", "l3\n"}});
        std::vector<std::string> whole;
        const Json log = git_log(repo.path().string());
        for (const auto& e : log["commits"])
            whole.push_back(e["hash"].get<std::string>());
        // Seven commits on main and one on side. The expected order of each path below is cut from
        // this list, so it has to be complete first.
        ASSERT_EQ(whole.size(), 8u) << log.dump();
        for (const std::string path : {"lib", "lib/deep", "lib/deep/b.txt", "renamed", "old", "library.txt", "never"}) {
            SCOPED_TRACE(path);
            std::set<std::string> theirs;
            // The -- lets git take a path that is no longer in the working tree, such as old;
            // without it git would refuse the name as neither a revision nor a file.
            std::istringstream in(repo.git({"log", "--format=%H", "HEAD", "--branches", "--", path}));
            for (std::string line; std::getline(in, line);)
                theirs.insert(line);
            // Two empty lists would compare equal, so this makes sure git itself finds commits for
            // each path except never. For lib, for example, it finds four: the first, deep, side's
            // lib and the one that changes lib/a.txt.
            EXPECT_EQ(theirs.empty(), path == "never");
            std::vector<std::string> ours;
            const Json filtered = git_log((repo.path() / path).string());
            for (const auto& e : filtered["commits"])
                ours.push_back(e["hash"].get<std::string>());
            EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), theirs) << filtered.dump();
            // In the whole log's order.
            std::vector<std::string> kept;
            std::copy_if(whole.begin(), whole.end(), std::back_inserter(kept),
                         [&](const std::string& h) { return theirs.contains(h); });
            // The set comparison above hides order and repeats. Comparing the lists as they are
            // catches a commit out of place as well as one listed twice.
            EXPECT_EQ(ours, kept);
        }
    }
}

TEST(GitHistory, LogAndCommitFiles)
{
    GitRepo repo;
    // The subject expected below is "first" alone, with neither the carriage return nor the body.
    std::string first = repo.commit("first\r\nbody", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    std::string second = repo.commit("second", {{"b.txt", "b2\n"}});
    Json log = git_log(repo.path().string());
    ASSERT_EQ(log["commits"].size(), 2u);
    EXPECT_EQ(log["commits"][0]["hash"], second);
    EXPECT_EQ(log["commits"][0]["short"], second.substr(0, 7));
    // The log runs newest first, so the first commit is at index 1.
    EXPECT_EQ(log["commits"][1]["subject"], "first");
    EXPECT_EQ(log["commits"][1]["date"], repo.git_line({"log", "-1", "--date=format:%Y-%m-%d", "--format=%cd",
                                                        first}));
    // A file filter keeps the commits that changed it.
    EXPECT_EQ(git_log((repo.path() / "a.txt").string())["commits"].size(), 1u);

    // The spaces around the hash are dropped, and the answer gives the bare hash back. This commit
    // has no parent, so both its files count as added.
    Json files = git_commit_files(repo.path().string(), "  " + first + " ");
    EXPECT_EQ(files["commit"], first);
    EXPECT_EQ(files["files"][0].dump(),
              Json({{"rel", "a.txt"}, {"path", (repo.path() / "a.txt").string()}, {"code", "A"}}).dump());
    EXPECT_EQ(files["files"][1]["code"], "A");
    // A hash in capitals names the same commit. The cast to unsigned char is there because toupper
    // is undefined for negative values other than EOF.
    std::string upper = second;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(git_commit_files(repo.path().string(), upper)["files"][0]["code"], "M");

    struct Refusal {
        std::string commit;
        std::string error;
    };
    // A tree's id is a full hash of an object that exists, so it gets past the checks of form and
    // lookup and is refused for its type. The other two rows fail earlier: seven digits are too
    // short, and "nope" is no hash at all.
    std::string tree = repo.rev("HEAD^{tree}");
    for (const auto& r : std::vector<Refusal>{
             {second.substr(0, 7), "'" + second.substr(0, 7) + "' is not a commit hash \u2014 pass the full hash"},
             {"nope", "cannot resolve commit 'nope'"},
             {tree, "'" + tree + "' is not a commit"}}) {
        Json answer = git_commit_files(repo.path().string(), r.commit);
        // A refusal has the same shape as an answer, with files still present beside the error, so
        // a reader of the answer need not test for the key.
        EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "repo", "root", "error", "files"}));
        EXPECT_EQ(answer["error"], r.error);
    }
}

// The log spans HEAD and every local branch however git stores them: loose,
// packed, packed and then moved by a loose file, below nested names, beside
// a symbolic one, in a linked worktree, and a hundred and twenty of them,
// loose and packed, some moved since; the commits are those of git's own
// `log --branches HEAD`, each once (the view lists them in its graph's
// order, each branch's own commits together), and the engine's own reader
// lists them in the library's order.
TEST(GitHistory, LogSpansEveryBranchHoweverGitStoresIt)
{
    // Each case switches the views off for a moment to ask the library. Should the test leave in
    // between, this switches them on again for the tests that follow.
    struct Serve {
        ~Serve() { sha256::serve_sha1_views(true, true); }
    } serve;
    struct Case {
        std::string name;
        std::function<void(const GitRepo&)> setup;
        bool from_worktree = false;
    };
    // commit-tree and update-ref write a commit and a loose ref without touching the index, the
    // working tree or HEAD. The commit reuses the tree of its parent, so the branch name in the
    // message is what keeps two branches made from the same commit within one second from getting
    // the same id.
    auto branch_with_commit = [](const GitRepo& r, const std::string& branch, const std::string& from) {
        const std::string tree = r.git_line({"rev-parse", from + "^{tree}"});
        const std::string id = r.git_line({"commit-tree", tree, "-p", from, "-m", "on " + branch});
        r.git({"update-ref", "refs/heads/" + branch, id});
    };
    const std::vector<Case> cases = {
        {"loose", [&](const GitRepo& r) { branch_with_commit(r, "one", "HEAD"); }},
        {"packed",
         [&](const GitRepo& r) {
             branch_with_commit(r, "one", "HEAD");
             branch_with_commit(r, "two", "HEAD~1");
             // Packing moves both refs into the packed-refs file, so the log has to find them
             // there and not as files under refs/heads.
             r.git({"pack-refs", "--all"});
         }},
        {"packed, then moved by a loose file",
         [&](const GitRepo& r) {
             branch_with_commit(r, "one", "HEAD");
             r.git({"pack-refs", "--all"});
             branch_with_commit(r, "one", "HEAD~1");  // loose now, packed still names the old commit
         }},
        {"nested names and a symbolic branch",
         [&](const GitRepo& r) {
             branch_with_commit(r, "team/a/one", "HEAD");
             // In byte order "team.b" comes before "team/a/one", since the dot sorts just below
             // the slash, while a walk that sorts the folder by its bare name "team" would put it
             // first. The order of the tips can differ between the two.
             branch_with_commit(r, "team.b", "HEAD~1");
             // The alias leads to a branch that is listed anyway, so it must add no second copy of
             // its commits.
             r.git({"symbolic-ref", "refs/heads/alias", "refs/heads/team.b"});
         }},
        {"a linked worktree",
         [&](const GitRepo& r) {
             branch_with_commit(r, "one", "HEAD");
             r.git({"pack-refs", "--all"});
             // The worktree has its own HEAD but shares the refs and packed-refs of the main
             // repository, so a log asked from there has to look in both places.
             r.git({"worktree", "add", "-q", "-b", "wt", (r.path().parent_path() / "wt").string(), "HEAD~1"});
             // The branch checked out in the worktree moves by one commit, and the worktree's
             // HEAD, which names that branch, moves with it.
             branch_with_commit(r, "wt", "wt");
         },
         true},
        {"a hundred and twenty branches, loose and packed",
         [&](const GitRepo& r) {
             // Each on its own commit, off one of the three, so that the
             // order of the tips decides the order of the log.
             const char* bases[] = {"HEAD", "HEAD~1", "HEAD~2"};
             for (int i = 0; i < 120; ++i) {
                 // 37 and 120 share no factor, so the names run through b000 to b119 once each but
                 // out of order: b000, b037, b074, b111, b028 and so on. The order of creation
                 // therefore does not match the order of the names.
                 branch_with_commit(r, fmt::format("b{:03}", (i * 37) % 120), bases[i % 3]);
                 // The first sixty branches are packed here, and the sixty made afterwards stay
                 // loose.
                 if (i == 59)
                     r.git({"pack-refs", "--all"});
             }
             // Eighteen branches, b000 to b119 in steps of seven, get a new commit on another
             // base. b000, for example, was made on HEAD and now stands on HEAD~1.
             for (int i = 0; i < 120; i += 7)
                 branch_with_commit(r, fmt::format("b{:03}", i), bases[(i + 1) % 3]);  // a packed one moved
             r.git({"symbolic-ref", "refs/heads/nest/alias", "refs/heads/b007"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        // Three commits in a row, since the setups reach back as far as HEAD~2.
        repo.commit("first", {{"a.txt", "1\n"}});
        repo.commit("second", {{"a.txt", "2\n"}});
        repo.commit("third", {{"a.txt", "3\n"}});
        c.setup(repo);
        const fs::path at = c.from_worktree ? repo.path().parent_path() / "wt" : repo.path();
        Json log = git_log(at.string());
        ASSERT_EQ(log["ok"], true) << log.dump();
        // A multiset keeps repeats, so a commit reached from several branches and listed twice
        // would not compare equal to git's list.
        std::multiset<std::string> ours;
        for (const auto& e : log["commits"])
            ours.insert(e["hash"].get<std::string>());
        std::multiset<std::string> theirs;
        // git runs inside the folder asked about, so that HEAD means the worktree's own in the
        // worktree case.
        std::istringstream in(repo.git({"-C", at.string(), "log", "--format=%H", "HEAD", "--branches"}));
        for (std::string line; std::getline(in, line);)
            theirs.insert(line);
        // Thirty of them where there are more.
        if (theirs.size() <= 30) {
            EXPECT_EQ(ours, theirs);
        } else {
            // The view stops at thirty commits. The large case has 123 to choose from, the three
            // of main and one for each branch. std::includes needs sorted ranges, which multisets
            // are, and since git names each commit once, a repeat in ours fails it too.
            EXPECT_EQ(ours.size(), 30u);
            EXPECT_TRUE(std::includes(theirs.begin(), theirs.end(), ours.begin(), ours.end()));
        }
        sha256::serve_sha1_views(false, false);
        const Json library = git_log(at.string());
        sha256::serve_sha1_views(true, true);
        // The whole text is compared, so the order of the commits and every field of each must
        // match between the two readers. This is where the order is checked, as the sets above
        // ignore it.
        EXPECT_EQ(log.dump(), library.dump());
    }
}

TEST(GitHistory, RestorePreview)
{
    GitRepo repo;
    std::string base = repo.commit("base", {{"a.txt", "a\n"}});
    repo.git({"checkout", "-q", "-b", "side"});
    std::string side = repo.commit("side", {{"s.txt", "s\n"}});
    repo.git({"checkout", "-q", "main"});
    std::string parent = repo.commit("main work", {{"m.txt", "m\n"}});
    // HEAD becomes a merge whose first parent is "main work" and whose second is the commit on
    // side. Its tree holds a.txt, m.txt and s.txt.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
    std::string head = repo.rev("HEAD");
    repo.write("a.txt", "edited\n");
    // An untracked file is not among the dirty ones: the expected list below names a.txt alone.
    repo.write("untracked.txt", "u\n");

    struct Case {
        std::string commit;
        bool is_head;
        int64_t after;
    };
    // Well formed as a hash, but no object has it. The preview still answers, with -1 commits
    // after, and does not turn it into an error.
    std::string unknown(40, 'a');
    // The count follows first parents only. From base it is 2, "main work" and the merge, although
    // three commits came after it. The commit on side was merged, yet it is not on that line, so
    // it gets -1 like an unknown one.
    for (const auto& c : std::vector<Case>{{head, true, 0}, {parent, false, 1}, {base, false, 2}, {side, false, -1},
                                           {unknown, false, -1}}) {
        SCOPED_TRACE(c.commit);
        Json p = git_restore_preview(repo.path().string(), c.commit);
        EXPECT_EQ(keys_of(p),
                  (std::vector<std::string>{"ok", "repo", "root", "is_head", "commits_after", "dirty", "lost"}));
        EXPECT_EQ(p["is_head"], c.is_head);
        EXPECT_EQ(p["commits_after"], c.after);
        EXPECT_EQ(p["dirty"].dump(), R"([{"rel":"a.txt","code":"M"}])");
    }
    EXPECT_EQ(git_restore_preview(repo.path().string(), head)["lost"], Json::array());
    // Going back to "main work" takes away what the merge brought in, which is s.txt.
    EXPECT_EQ(git_restore_preview(repo.path().string(), parent)["lost"].dump(), R"([{"rel":"s.txt","code":"A"}])");
    // With no commit to compare against, all three files of HEAD count as lost.
    EXPECT_EQ(git_restore_preview(repo.path().string(), unknown)["lost"].size(), 3u);
    // Only hashes are resolved here; a branch name is refused even though the branch exists.
    EXPECT_EQ(git_restore_preview(repo.path().string(), "main")["error"], "cannot resolve commit 'main'");

    test::TempDir none;
    // A folder outside any repository is no error for the preview: it answers with repo false,
    // zero counts, and no root key.
    EXPECT_EQ(git_restore_preview(none.path().string(), head).dump(),
              R"({"ok":true,"repo":false,"is_head":false,"commits_after":0,"dirty":[],"lost":[]})");
}

TEST(GitBranches, ListCreateAndCheckout)
{
    GitRepo repo;
    std::string first = repo.commit("first", {{"a.txt", "main\n"}});
    repo.git({"branch", "feature"});
    // The alias is a branch to git, but the list expected below leaves it out and names only
    // feature and main.
    repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});

    Json list = git_branches(repo.path().string());
    EXPECT_EQ(keys_of(list),
              (std::vector<std::string>{"ok", "repo", "root", "current_branch", "branches", "segments"}));
    EXPECT_EQ(list["current_branch"], "main");
    EXPECT_EQ(list["branches"].dump(), Json::parse(R"([{"name":"feature","head":")" + first +
                                                   R"(","stacked_on":null},{"name":"main","head":")" + first +
                                                   R"(","stacked_on":null}])")
                                           .dump());
    for (size_t i = 0; i < list["segments"].size(); ++i)
        EXPECT_EQ(list["segments"][i]["index"], i);
    // Without a name git_branch creates nothing and gives the same answer as the listing.
    EXPECT_EQ(git_branch(repo.path().string(), std::nullopt, std::nullopt), git_branches(repo.path().string()));

    // Both names are trimmed. The new branch is kept under refs/agent/branches, apart from the
    // user's own in refs/heads, and starts at the commit main points to.
    Json created = git_branch(repo.path().string(), std::string("  topic "), std::string(" main "));
    EXPECT_EQ(created.dump(), R"({"ok":true,"created":"topic","stacked_on":"main"})");
    EXPECT_EQ(repo.rev("refs/agent/branches/topic"), first);
    EXPECT_EQ(git_branch(repo.path().string(), std::string("main"), std::nullopt)["error"],
              "cannot create virtual branch named 'main'");
    EXPECT_EQ(git_branch(repo.path().string(), std::string(" "), std::nullopt)["error"], "branch name is empty");

    // Clean: switched. The new branch gets its own file through git.
    repo.git({"checkout", "-q", "feature"});
    // f.txt exists on feature alone, so finding it after the checkout shows that the working tree
    // moved and not just HEAD.
    repo.commit("feature work", {{"f.txt", "f\n"}});
    repo.git({"checkout", "-q", "main"});
    Json moved = git_checkout(repo.path().string(), "feature", false, std::nullopt);
    EXPECT_EQ(moved.dump(), R"({"ok":true,"branch":"feature","from":"main","switched":true})");
    EXPECT_EQ(test::read_text(repo.path() / "f.txt"), "f\n");

    // Dirty: refused, nothing changed.
    repo.write("f.txt", "unsaved\n");
    // topic stands at the first commit, which has no f.txt, so switching would remove the edited
    // file. The checks after this make sure that both the text and the current branch stayed.
    Json refused = git_checkout(repo.path().string(), "topic", false, std::nullopt);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("checkout failed: uncommitted changes in: "))
        << refused.dump();
    EXPECT_EQ(test::read_text(repo.path() / "f.txt"), "unsaved\n");
    EXPECT_EQ(git_branches(repo.path().string())["current_branch"], "feature");

    EXPECT_EQ(git_checkout(repo.path().string(), "  ", false, std::nullopt)["error"], "branch name is required");
    // f.txt is still unsaved here, yet the answer speaks of the missing branch, so the name is
    // looked up before the changes are checked.
    EXPECT_EQ(git_checkout(repo.path().string(), "ghost", false, std::nullopt)["error"],
              "checkout failed: branch 'ghost' not found");
    test::TempDir none;
    EXPECT_EQ(git_branch(none.path().string(), std::nullopt, std::nullopt)["error"],
              "not a git repository \u2014 call git_init first");
}

TEST(GitCheckpoints, CommitAllAndRestoreCommit)
{
    test::TempDir dir;
    std::string folder = (dir.path() / "skill").string();
    // The message is checked before anything is written, so the folder does not come into being
    // for a blank one.
    EXPECT_EQ(commit_all(folder, " \n ").error().message(), "commit message is empty");
    EXPECT_FALSE(fs::exists(folder));

    auto first = commit_all(folder, "  v1 ");
    ASSERT_TRUE(first) << first.error().message();
    // The result has two levels: the outer one tells whether the call failed, the inner one
    // whether a commit was made. This first call makes the folder, its repository and a
    // .gitignore, which gives it something to commit.
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(test::read_text(fs::path(folder) / ".gitignore"), "env/\n*.log\n");
    auto again = commit_all(folder, "v1 again");
    ASSERT_TRUE(again);
    // Nothing changed since the last checkpoint, so the call succeeds but makes no commit.
    EXPECT_FALSE(again->has_value());

    test::write_text(fs::path(folder) / "SKILL.md", "version two\n");
    test::write_text(fs::path(folder) / "run.log", "not kept\n");
    // The .gitignore written by the first call covers run.log and the env folder, so SKILL.md is
    // the only file the second checkpoint adds.
    test::write_text(fs::path(folder) / "env" / "lib.py", "not kept\n");
    auto second = commit_all(folder, "v2");
    ASSERT_TRUE(second && second->has_value());

    // Roll back to the first checkpoint: the later file goes, ignored ones stay.
    std::string short_id = (*first)->substr(0, 8);
    for (char& c : short_id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto restored = restore_commit(folder, short_id);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_FALSE(fs::exists(fs::path(folder) / "SKILL.md"));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "run.log"));
    // The message repeats the name without its spaces but with its case kept.
    EXPECT_EQ(restore_commit(folder, "  NoSuchRev  ").error().message(), "cannot resolve commit 'NoSuchRev'");
    EXPECT_EQ(restore_commit(folder, std::string(40, 'b')).error().message(),
              "'" + std::string(40, 'b') + "' is not a commit");

    // A folder without its own repository: refused, nothing made.
    fs::path bare = dir.path() / "elsewhere";
    EXPECT_FALSE(restore_commit(bare.string(), **first));
    EXPECT_FALSE(fs::exists(bare));
    fs::create_directories(fs::path(folder) / "inner");
    // inner lies within the skill folder's repository, which a search through the parent folders
    // would find. Restoring must refuse instead of writing the outer repository's files into it or
    // rolling that repository back.
    EXPECT_FALSE(restore_commit((fs::path(folder) / "inner").string(), **first));
    EXPECT_TRUE(fs::is_empty(fs::path(folder) / "inner"));
}

TEST(GitCheckpoints, ShortDate)
{
    struct Case {
        int64_t seconds;
        std::string date;
    };
    // The dates are in UTC. Day 789 is 730 days for 1970 and 1971, 31 for January and 28 more,
    // which gives 29 February 1972. 2000 is a leap year because it divides by 400. One second
    // before zero must round down to the day before; plain integer division would give day 0.
    for (const auto& c : std::vector<Case>{{0, "1970-01-01"},
                                           {86399, "1970-01-01"},
                                           {86400, "1970-01-02"},
                                           {789 * 86400, "1972-02-29"},
                                           {790 * 86400, "1972-03-01"},
                                           {951782400, "2000-02-29"},
                                           {-1, "1969-12-31"}})
        EXPECT_EQ(short_date(c.seconds), c.date) << c.seconds;
}

}  // namespace
}  // namespace pelunox::git_internal::testing
