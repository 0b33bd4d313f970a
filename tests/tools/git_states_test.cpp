// The git tool and the in-app git views in the states a user's repository is
// really in: on another branch, in a linked worktree, on a detached HEAD, in
// the middle of a rebase, merge or cherry-pick, while another git holds the
// index lock, and beside large or many untracked files. Every operation runs
// in every state against a repository made with git, and git itself checks
// what is left: fsck passes, the user's branches and HEAD stay, git's status
// equals ours, no change or untracked file is lost, the read-only views add
// no object, and a refused write changes nothing at all.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/status.hpp"
#include "subagent/decide.hpp"
#include "subagent/subagent_fixture.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;
using subagent::testing::SubagentWorld;
using test::GitRepo;

constexpr std::string_view kLocked =
    "another git process is working in this repository (.git/index.lock); try again when it ends";

struct State {
    std::string name;
    // Brings the repository (two commits of "a.txt", "s.txt", "sub/b.txt"
    // and ".gitignore" on main) into the state; answers the folder the operations work in.
    std::function<sfs::path(const GitRepo&)> setup;
    // What a write answers in this state (a part of it); empty: writes go on.
    std::string refusal;
    // The branch an agent commit names ("detached HEAD" for none).
    std::string commit_on = "'main'";
};

// One cell of the table: the repository in its state, the folder the
// operation works in and, for a subagent's work, the world it ran in with
// the proposal it made there.
struct Cell {
    const GitRepo& git;
    sfs::path folder;
    SubagentWorld* world = nullptr;
    std::string proposal;
};

struct Operation {
    std::string name;
    bool writes;
    // Answers the operation's reply as text.
    std::function<std::string(Cell&)> run;
    bool moves_head = false;  // the user asked for it
    // Runs in a subagent world: a subagent working in the folder has a
    // proposal ready (adding "added.txt") before the operation.
    bool subagent = false;
};

// Every file below the folder (".git" left out) with its bytes.
std::map<std::string, std::string> files_of(const sfs::path& folder)
{
    std::map<std::string, std::string> out;
    for (auto it = sfs::recursive_directory_iterator(folder); it != sfs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[sfs::relative(it->path(), folder).string()] = test::read_text(it->path());
    }
    return out;
}

// `git status --porcelain -uall` as "code path" lines, the code being the
// working folder's column, else the index's ("??" as "?", a conflict "U").
std::vector<std::string> git_status_lines(const GitRepo& git, const sfs::path& folder)
{
    std::istringstream in(git.git({"-C", folder.string(), "status", "--porcelain", "-uall"}));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        std::string xy = line.substr(0, 2);
        std::string code = xy == "??" ? "?" : xy == "UU" ? "U" : std::string(1, xy[1] == ' ' ? xy[0] : xy[1]);
        out.push_back(code + " " + line.substr(3));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> our_status_lines(const sfs::path& folder)
{
    std::vector<std::string> out;
    const Json answer = git_internal::git_status(folder.string());
    for (const auto& e : answer["status"])
        out.push_back(e["code"].get<std::string>() + " " + e["rel"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// What the repository's refs, HEAD, index and object count are: the parts a
// refused write must leave exactly as they were.
struct Snapshot {
    std::string heads, head, symbolic, index, objects;
    sfs::path git_dir;
    std::map<std::string, std::string> files;
};

Snapshot snapshot_of(const GitRepo& git, const sfs::path& folder)
{
    auto in = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", folder.string()});
        return git.run(args).out;
    };
    Snapshot s;
    s.heads = in({"for-each-ref", "refs/heads"});
    s.head = in({"rev-parse", "HEAD"});
    s.symbolic = in({"symbolic-ref", "-q", "HEAD"});
    s.objects = in({"count-objects", "-v"});
    std::string git_dir = in({"rev-parse", "--absolute-git-dir"});
    git_dir.pop_back();
    s.git_dir = git_dir;
    s.index = test::read_text(s.git_dir / "index");
    s.files = files_of(folder);
    return s;
}

std::string conflicting_branch(const GitRepo& r)
{
    r.git({"checkout", "-q", "-b", "topic"});
    r.commit("topic edits a", {{"a.txt", "topic\n"}, {"t.txt", "t\n"}});
    r.git({"checkout", "-q", "main"});
    r.commit("main edits a", {{"a.txt", "main\n"}});
    return "topic";
}

std::vector<State> states()
{
    return {
        {"clean on the default branch", [](const GitRepo& r) { return r.path(); }},
        {"on another branch",
         [](const GitRepo& r) {
             r.git({"checkout", "-q", "-b", "feature"});
             r.commit("feature work", {{"feat.txt", "f\n"}});
             return r.path();
         },
         "", "'feature'"},
        {"a linked worktree",
         [](const GitRepo& r) {
             sfs::path other = r.path().parent_path() / "wtb";
             r.git({"worktree", "add", "-q", "-b", "wtb", other.string()});
             r.git({"-C", other.string(), "rm", "-q", "s.txt"});
             r.git({"-C", other.string(), "commit", "-q", "-m", "wtb drops s"});
             test::write_text(other / "a.txt", "edited in wtb\n");
             test::write_text(other / "u.txt", "untracked in wtb\n");
             return other;
         },
         "", "'wtb'"},
        {"detached HEAD",
         [](const GitRepo& r) {
             r.git({"checkout", "-q", "--detach"});
             r.commit("newer than main", {{"n.txt", "n\n"}});
             return r.path();
         },
         "", "detached HEAD"},
        {"rebase stopped on a conflict",
         [](const GitRepo& r) {
             conflicting_branch(r);
             r.git({"checkout", "-q", "topic"});
             EXPECT_NE(r.run({"rebase", "main"}).status, 0);
             return r.path();
         },
         "a rebase is in progress"},
        {"merge with conflicts",
         [](const GitRepo& r) {
             conflicting_branch(r);
             EXPECT_NE(r.run({"merge", "topic"}).status, 0);
             return r.path();
         },
         "a merge is in progress"},
        {"cherry-pick in progress",
         [](const GitRepo& r) {
             conflicting_branch(r);
             EXPECT_NE(r.run({"cherry-pick", "topic"}).status, 0);
             return r.path();
         },
         "a cherry-pick is in progress"},
        {"an applying rebase stopped on a conflict",
         [](const GitRepo& r) {
             conflicting_branch(r);
             r.git({"checkout", "-q", "topic"});
             EXPECT_NE(r.run({"rebase", "--apply", "main"}).status, 0);
             return r.path();
         },
         "a rebase is in progress"},
        {"revert stopped on a conflict",
         [](const GitRepo& r) {
             conflicting_branch(r);
             EXPECT_NE(r.run({"revert", "--no-edit", "topic"}).status, 0);
             return r.path();
         },
         "a revert is in progress"},
        {"bisect under way",
         [](const GitRepo& r) {
             r.git({"bisect", "start"});
             r.git({"bisect", "bad", "HEAD"});
             r.git({"bisect", "good", "HEAD~1"});
             return r.path();
         },
         "a bisect is in progress"},
        {"unmerged paths a stash pop left",
         [](const GitRepo& r) {
             r.write("a.txt", "stashed\n");
             r.git({"stash", "-q"});
             r.commit("main edits a", {{"a.txt", "main\n"}});
             EXPECT_NE(r.run({"stash", "pop"}).status, 0);
             return r.path();
         },
         "git's index has unmerged paths"},
        {"index.lock held",
         [](const GitRepo& r) {
             test::write_text(r.path() / ".git" / "index.lock", "");
             return r.path();
         },
         std::string(kLocked)},
        {"git's index written in its version 4",
         [](const GitRepo& r) {
             r.git({"update-index", "--index-version", "4"});
             return r.path();
         }},
        {"a 50 MB untracked file",
         [](const GitRepo& r) {
             std::ofstream(r.path() / "big.bin", std::ios::binary) << std::string(50 << 20, 'x');
             return r.path();
         }},
        {"5,000 untracked files",
         [](const GitRepo& r) {
             for (int i = 0; i < 5000; ++i)
                 test::write_text(r.path() / "many" / std::to_string(i % 50) / (std::to_string(i) + ".txt"),
                                  std::to_string(i));
             return r.path();
         }},
    };
}

std::vector<Operation> operations()
{
    auto tool = [](const sfs::path& folder) { return Tools::make({folder, std::nullopt}, nullptr, "s", "m"); };
    return {
        {"status", false, [](Cell& c) { return git_internal::git_status(c.folder.string()).dump(); }},
        {"folder diff", false, [](Cell& c) { return git_internal::git_diff(c.folder.string(), "HEAD").dump(); }},
        {"status and diff of a subfolder", false,
         [](Cell& c) {
             // What the status lists (nothing outside the folder), then the diff.
             const std::string sub = (c.folder / "sub").string();
             std::string listed;
             const Json status = git_internal::git_status(sub);
             for (const auto& e : status["status"])
                 listed += e["code"].get<std::string>() + " " + e["rel"].get<std::string>() + "\n";
             return listed + git_internal::git_diff(sub, "HEAD").dump();
         }},
        {"checkpoint view", false,
         [](Cell& c) {
             std::string head = c.git.git_line({"-C", c.folder.string(), "rev-parse", "HEAD~1"});
             return git_internal::git_restore_preview(c.folder.string(), head).dump();
         }},
        {"commit", true,
         [=](Cell& c) {
             return tool(c.folder).git("commit", {{"message", "agent work"}});
         }},
        {"commit of paths", true,
         [=](Cell& c) {
             return tool(c.folder).git("commit", {{"message", "only a"}, {"paths", Json::array({"a.txt"})}});
         }},
        {"checkout", true,
         [=](Cell& c) {
             return tool(c.folder).git("checkout", {{"branch", "main"}});
         },
         true},
        {"stash push and pop", true,
         [=](Cell& c) {
             Tools t = tool(c.folder);
             std::string pushed = t.git("stash", {{"op", "push"}});
             if (pushed.find("\"pushed\":true") == std::string::npos)
                 return pushed;
             return pushed + "\n" + t.git("stash", {{"op", "pop"}});
         }},
        {"restore", true,
         [=](Cell& c) {
             return tool(c.folder).git("restore", {{"commit", "HEAD"}});
         }},
        {"checkpoint", true,
         [](Cell& c) {
             auto made = git_internal::commit_all(c.folder.string(), "checkpoint");
             return made ? std::string("checkpoint ") + made->value_or("none") : made.error().message();
         }},
        {"subagent accept", true,
         [](Cell& c) {
             auto accepted = c.world->sync(subagent::accept_proposal(c.world->api.state, c.proposal));
             return accepted ? "accepted as " + *accepted : accepted.error().message();
         },
         false, true},
    };
}

TEST(GitStates, EveryOperationInEveryState)
{
    for (const State& state : states()) {
        for (const Operation& op : operations()) {
            SCOPED_TRACE(state.name + " / " + op.name);
            std::optional<SubagentWorld> world;
            std::optional<GitRepo> own;
            if (op.subagent)
                world.emplace();
            else
                own.emplace();
            const GitRepo& git = world ? world->repo : *own;
            git.commit("first", {{"a.txt", "a\n"}, {"s.txt", "s\n"}, {"sub/b.txt", "b\n"}, {".gitignore", "*.log\n"}});
            git.commit("second", {{"s.txt", "s2\n"}});
            Cell cell{git, state.setup(git), world ? &*world : nullptr, {}};
            const sfs::path& folder = cell.folder;
            if (world) {
                world->script_write("added.txt", "new\n");
                auto spawned = world->spawn("write added.txt", folder.string());
                ASSERT_TRUE(spawned) << spawned.error().to_string();
                EXPECT_EQ(world->settled(spawned->id).status, subagent::testing::ProposalStatus::Ready);
                cell.proposal = spawned->id;
            }
            // An uncommitted edit and an untracked file beside whatever
            // the state left (an edit of a file the state leaves alone).
            test::write_text(folder / (state.refusal.empty() ? "a.txt" : "s.txt"), "uncommitted\n");
            test::write_text(folder / "u.txt", "untracked\n");
            test::write_text(folder / "sub" / "v.txt", "untracked below\n");
            const Snapshot before = snapshot_of(git, folder);
            const std::vector<std::string> git_before = git_status_lines(git, folder);

            const std::string answer = op.run(cell);
            const Snapshot after = snapshot_of(git, folder);

            EXPECT_EQ(git.run({"-C", folder.string(), "fsck", "--full"}).status, 0);
            EXPECT_EQ(after.heads, before.heads);
            if (!op.moves_head || !state.refusal.empty()) {
                EXPECT_EQ(after.head, before.head);
                EXPECT_EQ(after.symbolic, before.symbolic);
            }
            // A checkout that went ahead carries the uncommitted edit (the
            // file is the same on both branches, as git carries it) and
            // removes what only the branch left behind had, as git does.
            std::map<std::string, std::string> expected = before.files;
            if (op.name == "checkout" && after.symbolic == "refs/heads/main\n" && before.symbolic != after.symbolic) {
                std::istringstream gone(git.git({"-C", folder.string(), "diff", "--name-only", "--diff-filter=A", "main",
                                                 before.head.substr(0, 40)}));
                for (std::string rel; std::getline(gone, rel);)
                    expected.erase(rel);
            }
            EXPECT_EQ(after.files, expected) << "the working folder changed";
            EXPECT_EQ(git_status_lines(git, folder), git_before);
            EXPECT_EQ(our_status_lines(folder), git_status_lines(git, folder));
            if (!op.writes) {
                EXPECT_EQ(after.objects, before.objects) << "a view stored objects";
            }

            bool lock_was_held = state.refusal == kLocked;
            EXPECT_EQ(sfs::exists(before.git_dir / "index.lock"), lock_was_held);
            if (op.writes && !state.refusal.empty()) {
                EXPECT_NE(answer.find(state.refusal), std::string::npos) << answer;
                EXPECT_EQ(after.index, before.index);
                EXPECT_EQ(after.objects, before.objects);
            }
            if (op.name == "status and diff of a subfolder") {
                EXPECT_TRUE(answer.starts_with("? sub/v.txt\n{")) << answer;
            }
            auto in = [&](std::vector<std::string> args) {
                args.insert(args.begin(), {"-C", folder.string()});
                return git.git(args);
            };
            if (op.name.starts_with("commit") && state.refusal.empty()) {
                // On what is checked out, on top of it, changing only what
                // the working folder changed.
                EXPECT_NE(answer.find("file(s) on " + state.commit_on + " as "), std::string::npos) << answer;
                std::string id = answer.substr(answer.find(" as ") + 4, 40);
                EXPECT_EQ(in({"rev-parse", id + "^"}), before.head);
                std::string changed = in({"diff", "--name-status", "HEAD", id});
                if (op.name == "commit of paths")
                    EXPECT_EQ(changed, "M\ta.txt\n");
                else
                    EXPECT_EQ(changed.find("D\t"), std::string::npos) << changed;
            }
            if (op.subagent && state.refusal.empty()) {
                // Merged on top of what is checked out, adding the
                // subagent's file and taking nothing of the user's away.
                ASSERT_TRUE(answer.starts_with("accepted as ")) << answer;
                std::string id = answer.substr(12, 40);
                EXPECT_EQ(in({"rev-parse", id + "^"}), before.head);
                EXPECT_EQ(in({"diff", "--name-status", "HEAD", id}), "A\tadded.txt\n");
            }
        }
    }
}

// The agent's commits on a user's branch chain on each other until the user
// commits there too; then the next one goes on top of the user's commit
// (never on the older agent commit, which would undo the user's). The same
// on a detached HEAD.
TEST(GitStates, AgentCommitsFollowTheUsersNewerCommits)
{
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> checkout;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"branch", {{"checkout", "-q", "-b", "feature"}}, "'feature'"},
        {"detached HEAD", {{"checkout", "-q", "--detach"}}, "detached HEAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo git;
        git.commit("first", {{"a.txt", "a\n"}});
        for (const auto& args : c.checkout)
            git.git(args);
        Tools t = Tools::make({git.path(), std::nullopt}, nullptr, "s", "m");
        auto commit_id = [&](const std::string& answer) {
            EXPECT_NE(answer.find("on " + c.label + " as "), std::string::npos) << answer;
            return answer.substr(answer.find(" as ") + 4, 40);
        };
        test::write_text(git.path() / "a.txt", "agent one\n");
        std::string one = commit_id(t.git("commit", {{"message", "one"}}));
        EXPECT_EQ(git.git_line({"rev-parse", one + "^"}), git.rev("HEAD"));
        test::write_text(git.path() / "a.txt", "agent two\n");
        std::string two = commit_id(t.git("commit", {{"message", "two"}}));
        EXPECT_EQ(git.git_line({"rev-parse", two + "^"}), one);

        std::string users = git.commit("the user's own", {{"a.txt", "user\n"}, {"user.txt", "mine\n"}});
        test::write_text(git.path() / "a.txt", "agent three\n");
        std::string three = commit_id(t.git("commit", {{"message", "three"}}));
        EXPECT_EQ(git.git_line({"rev-parse", three + "^"}), users);
        EXPECT_EQ(git.git({"diff", "--name-status", users, three}), "M\ta.txt\n");
        EXPECT_EQ(git.run({"fsck", "--full"}).status, 0);
    }
}

// Each working folder of a repository has its own agent history: a linked
// worktree's branch its own agent ref, a detached HEAD one that git keeps
// per worktree (refs/worktree/), so the agent's commits in one folder never
// parent, or are parented by, those of another.
TEST(GitStates, AgentCommitsOfEachWorktreeStayApart)
{
    GitRepo git;
    git.commit("first", {{"a.txt", "a\n"}});
    const sfs::path wtb = git.path().parent_path() / "wtb";
    const sfs::path wtc = git.path().parent_path() / "wtc";
    git.git({"worktree", "add", "-q", "-b", "wtb", wtb.string()});
    git.git({"worktree", "add", "-q", "--detach", wtc.string()});
    git.git({"-C", wtc.string(), "commit", "-q", "--allow-empty", "-m", "only in wtc"});
    struct Folder {
        sfs::path path;
        std::string label, ref;
    };
    const std::vector<Folder> folders = {
        {git.path(), "'main'", "refs/agent/branches/main"},
        {wtb, "'wtb'", "refs/agent/branches/wtb"},
        {wtc, "detached HEAD", "refs/worktree/agent/detached"},
    };
    auto in = [&](const Folder& f, std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", f.path.string()});
        return git.git_line(args);
    };
    std::map<std::string, std::string> last;  // folder to its agent's last commit
    for (int round = 0; round < 2; ++round) {
        for (const Folder& f : folders) {
            SCOPED_TRACE(f.path.string() + " round " + std::to_string(round));
            test::write_text(f.path / "a.txt", f.label + " " + std::to_string(round) + "\n");
            const std::string head = in(f, {"rev-parse", "HEAD"});
            Tools t = Tools::make({f.path, std::nullopt}, nullptr, "s", "m");
            std::string answer = t.git("commit", {{"message", "agent"}});
            ASSERT_NE(answer.find("on " + f.label + " as "), std::string::npos) << answer;
            std::string id = answer.substr(answer.find(" as ") + 4, 40);
            EXPECT_EQ(in(f, {"rev-parse", id + "^"}), round == 0 ? head : last[f.path.string()]);
            EXPECT_EQ(in(f, {"rev-parse", f.ref}), id);
            EXPECT_EQ(in(f, {"rev-parse", "HEAD"}), head);
            last[f.path.string()] = id;
        }
    }
    // The detached folder's agent ref is its own: the other folders have none.
    EXPECT_NE(git.run({"rev-parse", "--verify", "-q", "refs/worktree/agent/detached"}).status, 0);
    EXPECT_NE(git.run({"-C", wtb.string(), "rev-parse", "--verify", "-q", "refs/worktree/agent/detached"}).status, 0);
    EXPECT_EQ(git.run({"fsck", "--full"}).status, 0);
}

// A file an agent commit swept up is still untracked to git: a stash push
// leaves it where it is, and the pop brings the stashed edit back.
TEST(GitStates, StashKeepsAFileGitCallsUntracked)
{
    GitRepo git;
    git.commit("first", {{"a.txt", "a\n"}});
    Tools t = Tools::make({git.path(), std::nullopt}, nullptr, "s", "m");
    test::write_text(git.path() / "u.txt", "untracked\n");
    ASSERT_TRUE(t.git("commit", {{"message", "sweeps u.txt"}}).starts_with("committed "));
    test::write_text(git.path() / "a.txt", "edited\n");
    ASSERT_NE(t.git("stash", {{"op", "push"}}).find("\"pushed\":true"), std::string::npos);
    EXPECT_EQ(test::read_text(git.path() / "u.txt"), "untracked\n");
    EXPECT_EQ(test::read_text(git.path() / "a.txt"), "a\n");
    EXPECT_EQ(git.git({"status", "--porcelain", "-uall"}), "?? u.txt\n");
    ASSERT_NE(t.git("stash", {{"op", "pop"}}).find("\"popped\":true"), std::string::npos);
    EXPECT_EQ(test::read_text(git.path() / "a.txt"), "edited\n");
    EXPECT_EQ(git.git({"status", "--porcelain", "-uall"}), " M a.txt\n?? u.txt\n");
}

// A checkout that goes ahead writes git's index through git's own lock:
// afterwards git sees a clean folder on the new branch and no lock is left.
TEST(GitStates, CheckoutLeavesGitsIndexRightAndNoLock)
{
    GitRepo git;
    git.commit("first", {{"a.txt", "a\n"}});
    git.git({"checkout", "-q", "-b", "other"});
    git.commit("other", {{"a.txt", "other\n"}, {"o.txt", "o\n"}});
    git.git({"checkout", "-q", "main"});
    Tools t = Tools::make({git.path(), std::nullopt}, nullptr, "s", "m");
    std::string answer = t.git("checkout", {{"branch", "other"}});
    EXPECT_NE(answer.find("\"switched\":true"), std::string::npos) << answer;
    EXPECT_EQ(git.git_line({"symbolic-ref", "HEAD"}), "refs/heads/other");
    EXPECT_EQ(git.git({"status", "--porcelain", "-uall"}), "");
    EXPECT_EQ(git.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(test::read_text(git.path() / "a.txt"), "other\n");
    EXPECT_FALSE(sfs::exists(git.path() / ".git" / "index.lock"));
    EXPECT_FALSE(sfs::exists(git.path() / ".git" / "agent" / "index.next"));
}

// git checks a branch out in one worktree at a time; so does the agent.
TEST(GitStates, CheckoutOfABranchAnotherWorktreeHasIsRefused)
{
    GitRepo git;
    git.commit("first", {{"a.txt", "a\n"}});
    sfs::path other = git.path().parent_path() / "wtb";
    git.git({"worktree", "add", "-q", "-b", "wtb", other.string()});
    Tools t = Tools::make({other, std::nullopt}, nullptr, "s", "m");
    std::string answer = t.git("checkout", {{"branch", "main"}});
    EXPECT_NE(answer.find("'main' is checked out in the worktree at " + git.path().string()), std::string::npos)
        << answer;
    EXPECT_EQ(git.git_line({"-C", other.string(), "symbolic-ref", "HEAD"}), "refs/heads/wtb");
    EXPECT_EQ(git.git_line({"symbolic-ref", "HEAD"}), "refs/heads/main");
}

}  // namespace
}  // namespace pelunox::tools
