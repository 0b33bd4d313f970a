// Whole subagent runs against the scripted provider and a real repository:
// spawn, accept, reject with a retry, cancellation through the parent
// session's abort, and a failing provider.

#include "subagent/subagent_fixture.hpp"

#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <regex>

#include "platform/confine.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "subagent/decide.hpp"
#include "subagent/repo.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::subagent::testing {
namespace {

namespace fs = std::filesystem;

// Where the engine records the target branch "main" after a merge.
constexpr const char* kTarget = "refs/agent/branches/main";

// Follows one run from spawn to ready. The provider's first step writes a file and its second
// gives the final answer; the run then commits the worktree and fills in the diff summary.
TEST(SubagentRuns, SpawnRunsTheTurnInItsWorktreeAndCommitsTheWork)
{
    SubagentWorld w;
    bool listed_while_running = false;
    std::string worktree;
    // This callback runs while the turn waits for its model reply, so it sees git's worktree list
    // in the middle of the run. It reads the path that the block below stores before the turn can
    // start.
    w.provider.script_with([&](const std::string&) {
        listed_while_running = !worktree.empty() && w.worktree_listed(worktree);
        return test::ModelCall{"write_file", {{"path", "hello.txt"}, {"content", "hi\n"}}};
    });
    w.provider.script({"final_answer", {{"answer", "done"}}});

    // Held so the turn cannot start before the test knows the worktree path.
    std::optional<Result<SubagentProposal>> spawned;
    {
        auto hold = w.api.app->sessions().lock();
        spawned = w.spawn("write hello");
        ASSERT_TRUE(*spawned) << spawned->error().to_string();
        worktree = (*spawned)->worktree_path;
    }
    // This is the copy that spawn returned, so it stays at running while the registry's record
    // moves on. Later states are read through settled().
    const SubagentProposal& p = **spawned;
    EXPECT_EQ(p.status, ProposalStatus::Running);
    EXPECT_EQ(p.branch, "work");
    EXPECT_EQ(fs::path(p.worktree_path).parent_path(), w.api.dir.path / "subagents");
    EXPECT_TRUE(std::regex_match(p.subagent_session, std::regex("subagent:[0-9a-f]{12}:sub-[0-9a-f]{12}")))
        << p.subagent_session;
    // The pattern above only fixes the shape of the session name. This ties its tail to the actual
    // worktree id.
    EXPECT_EQ(p.subagent_session.substr(p.subagent_session.size() - p.worktree_id.size()), p.worktree_id);

    SubagentProposal done = w.settled(p.id);
    ASSERT_EQ(done.status, ProposalStatus::Ready) << done.error.value_or("");
    EXPECT_TRUE(listed_while_running);
    EXPECT_EQ(done.diff_summary, "A  hello.txt");
    EXPECT_EQ(done.answer, "done");
    ASSERT_TRUE(done.commit);
    // The commit is reachable through a reference that belongs to this worktree alone, so runs
    // that all use the branch name "work" do not collide.
    EXPECT_EQ(w.repo.rev("refs/agent/worktrees/" + p.worktree_id + "/branches/work"), *done.commit);
    EXPECT_EQ(w.repo.git({"show", *done.commit + ":hello.txt"}), "hi\n");
    // The work stays off the target branch until it is accepted.
    EXPECT_FALSE(fs::exists(w.repo.path() / "hello.txt"));
}

TEST(SubagentRuns, SpawnRefusals)
{
    SubagentWorld w;
    test::TempDir outside;
    auto no_repo = w.spawn("t", outside.path().string());
    EXPECT_EQ(no_repo.error().message(), "parallel subagents need a git repository at '" + outside.path().string() +
                                             "': no repository found at " + outside.path().string());

    // A repository without a commit gets past the check for a repository but has nothing to branch
    // from, so it is refused with its own message.
    test::GitRepo empty;
    EXPECT_EQ(w.spawn("t", empty.path().string()).error().message(),
              "repository has no commits to branch subagents from");

    w.set_mode("linear");
    EXPECT_EQ(w.spawn("t").error().message(), "parallel development is disabled (Settings → Development mode)");
    // Passes when the folder was never made as well as when it is empty. Together with the empty
    // list below, it shows that none of the three refusals left a worktree or a proposal.
    EXPECT_FALSE(fs::exists(w.api.dir.path / "subagents") && !fs::is_empty(w.api.dir.path / "subagents"));
    EXPECT_TRUE(w.api.app->subagent_proposals->list().empty());
}

TEST(SubagentRuns, AcceptMergesIntoTheTargetBranchAndRemovesTheWorktree)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("hello.txt", "hi\n");
    auto commit = w.sync(accept_proposal(w.api.state, p.id));
    ASSERT_TRUE(commit) << commit.error().to_string();

    // The engine keeps the target branch as its own branch reference; the
    // workspace checkout leaves HEAD on the merge.
    EXPECT_EQ(w.repo.rev(kTarget), *commit);
    EXPECT_EQ(w.repo.rev("HEAD"), *commit);
    // The merge subject carries the proposal id and its task. ready_with() spawns with the task
    // "write " plus the path, here "write hello.txt".
    EXPECT_NE(w.repo.git({"log", "--format=%s", kTarget}).find("merge subagent " + p.id + " (write hello.txt)"),
              std::string::npos);
    EXPECT_EQ(w.repo.git({"show", std::string(kTarget) + ":hello.txt"}), "hi\n");
    EXPECT_TRUE(fs::exists(w.repo.path() / "hello.txt"));
    EXPECT_FALSE(fs::exists(p.worktree_path));
    EXPECT_FALSE(w.worktree_listed(p.worktree_path));
    SubagentProposal after = w.proposal(p.id);
    EXPECT_EQ(after.status, ProposalStatus::Accepted);
    EXPECT_FALSE(after.error);

    // Accepting is not repeatable: once the status is accepted, a second call is refused instead
    // of merging again.
    EXPECT_EQ(w.sync(accept_proposal(w.api.state, p.id)).error().message(),
              "proposal '" + p.id + "' is accepted (not ready)");
    EXPECT_EQ(w.repo.fsck(), "");
}

TEST(SubagentRuns, AcceptAndRejectLeaveGitTellingTheTruth)
{
    SubagentWorld w;
    // Taken before any proposal exists, so the later comparison shows that neither the rejection
    // nor the merge moved the user's own branch.
    const std::string user_main = w.repo.rev("main");
    // An untracked file acts as a marker. As long as status prints just this one line, HEAD, the
    // index and the checked-out files agree and the file itself was left alone.
    w.repo.write("scratch.txt", "the user's, never added\n");
    SubagentProposal rejected = w.ready_with("dropped.txt", "no\n");
    SubagentProposal accepted = w.ready_with("hello.txt", "hi\n");

    // Switched only once both proposals are ready, because spawn refuses in linear mode. The
    // rejection then returns an error for the retry it cannot start, so its result is dropped and
    // the status is checked instead.
    w.set_mode("linear");  // a rejection without a retry
    (void)w.sync(reject_proposal(w.api.state, rejected.id, ""));
    EXPECT_EQ(w.proposal(rejected.id).status, ProposalStatus::Rejected);
    EXPECT_EQ(w.repo.git({"status", "--porcelain"}), "?? scratch.txt\n");
    w.set_mode("parallel");

    auto commit = w.sync(accept_proposal(w.api.state, accepted.id));
    ASSERT_TRUE(commit) << commit.error().to_string();
    // The merge lives on the engine's branch; the user's main has not moved,
    // and git's index agrees with the checked-out merge.
    EXPECT_EQ(w.repo.rev("main"), user_main);
    EXPECT_EQ(w.repo.rev("HEAD"), *commit);
    EXPECT_EQ(w.repo.git({"status", "--porcelain"}), "?? scratch.txt\n");
    EXPECT_EQ(test::read_text(w.repo.path() / "scratch.txt"), "the user's, never added\n");
    EXPECT_FALSE(std::filesystem::exists(w.repo.path() / "dropped.txt"));
    EXPECT_EQ(w.repo.fsck(), "");
    EXPECT_EQ(w.repo.run({"fsck", "--full"}).status, 0);

    // git itself carries on: back to the user's branch, then onto the merge.
    EXPECT_EQ(w.repo.run({"checkout", "-q", "main"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(w.repo.path() / "hello.txt"));
    // A fast-forward succeeds only if the merge commit descends from main, so this also proves the
    // engine built it on top of the user's branch.
    EXPECT_EQ(w.repo.run({"merge", "-q", "--ff-only", *commit}).status, 0);
    EXPECT_EQ(test::read_text(w.repo.path() / "hello.txt"), "hi\n");
}

// The model's processes confined as a manager confines them (its data
// folder hidden, outside the temporary folder as a manager's lies), or not
// at all: an accepted and a rejected proposal leave no folder behind, git
// knows no worktree of theirs and has none to prune, and nothing in the log
// says a removal failed.
TEST(SubagentRuns, AcceptAndRejectLeaveNoWorktreeBehindInEveryConfinement)
{
    namespace confine = platform::confine;
    enum class State { Unconfined, Full, NoUserNamespaces, NoLandlock };
    const std::vector<std::pair<State, std::string>> states = {{State::Unconfined, "unconfined"},
                                                               {State::Full, "fully confined"},
                                                               {State::NoUserNamespaces, "without user namespaces"},
                                                               {State::NoLandlock, "without Landlock"}};
    for (const auto& [state, name] : states) {
        SCOPED_TRACE(name);
        // Puts the process-wide confinement settings back at the end of each row, also when the
        // row is left by continue or by a failed ASSERT. It is declared before the world and so
        // destroyed after it, which lets the world's runs settle under the settings they started
        // with.
        struct Unconfined {
            ~Unconfined()
            {
                confine::detail::refuse_landlock_for_tests(false);
                confine::detail::refuse_user_namespaces_for_tests(false);
                confine::configure({});
            }
        } undo;
        SubagentWorld w(test::outside_the_temp_folder());
        if (state != State::Unconfined) {
            // Both switches are set before configure() is called. The full row sets neither, and
            // each reduced row sets exactly one.
            confine::detail::refuse_user_namespaces_for_tests(state == State::NoUserNamespaces);
            confine::detail::refuse_landlock_for_tests(state == State::NoLandlock);
            const auto status =
                confine::configure({{w.api.dir.path}, [] { return std::vector<fs::path>{}; }, {w.api.port()}, true});
            // Only the full row may be left out when confinement is not active. The two reduced
            // rows run whatever status configure() returns.
            if (state == State::Full && !status.active) {
                std::cerr << "the kernel cannot confine here: row " << name << " left out\n";
                continue;
            }
        }
        // Both proposals are made ready before stderr is captured, so the log checked below covers
        // the accept and the reject and not the runs themselves.
        const SubagentProposal accepted = w.ready_with("accepted.txt", "yes\n");
        const SubagentProposal rejected = w.ready_with("rejected.txt", "no\n");
        ASSERT_TRUE(fs::is_directory(accepted.worktree_path));
        ASSERT_TRUE(fs::is_directory(rejected.worktree_path));

        ::testing::internal::CaptureStderr();
        auto commit = w.sync(accept_proposal(w.api.state, accepted.id));
        w.set_mode("linear");  // a rejection without a retry
        auto discarded = w.sync(reject_proposal(w.api.state, rejected.id, ""));
        // Fetched before the first ASSERT that could leave the test, so the capture is always
        // ended.
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(commit) << commit.error().to_string();
        EXPECT_EQ(w.proposal(rejected.id).status, ProposalStatus::Rejected);

        EXPECT_FALSE(fs::exists(accepted.worktree_path));
        EXPECT_FALSE(fs::exists(rejected.worktree_path));
        EXPECT_TRUE(fs::is_empty(w.api.dir.path / "subagents"));
        // The repository's own folder, and nothing else.
        EXPECT_EQ(w.repo.git({"worktree", "list", "--porcelain"}).find("worktree ", 1), std::string::npos)
            << w.repo.git({"worktree", "list", "--porcelain"});
        // With -n git only reports what it would prune. Empty output means no record is left that
        // points to a missing folder.
        EXPECT_EQ(w.repo.git({"worktree", "prune", "-n", "-v"}), "");
        EXPECT_EQ(log.find("could not remove"), std::string::npos) << log;
        EXPECT_EQ(w.repo.git({"show", *commit + ":accepted.txt"}), "yes\n");
        // The rejected work loses its branch reference as well as its folder, while the accepted
        // content is read from the merge commit above.
        EXPECT_FALSE(w.ref_exists("refs/agent/worktrees/" + rejected.worktree_id + "/branches/work"));
        EXPECT_EQ(w.repo.fsck(), "");
    }
}

// A request naming no one worktree ("." names the subagents' folder and
// git's folder of worktrees) removes none: the ready proposal's worktree,
// its branch and git's record of it stay.
TEST(SubagentRuns, ADiscardOfAnIdThatIsNoWorktreesRemovesNone)
{
    SubagentWorld w;
    const SubagentProposal p = w.ready_with("kept.txt", "kept\n");
    const std::string ref = "refs/agent/worktrees/" + p.worktree_id + "/branches/work";
    // The last value is the subtle one: as a path, "./" plus the id leads to the real worktree,
    // yet it is not the id itself. An id must therefore be checked as a name, not by whether the
    // joined path exists.
    for (const std::string& bad : std::vector<std::string>{".", "..", "", "a/b", "./" + p.worktree_id}) {
        // The outcome of the call is ignored on purpose of the checks that follow: they look only
        // at the file, git's worktree list, the prune report and the branch.
        SCOPED_TRACE(bad);
        (void)repository_work(w.api.dir.path, w.parent, w.repo.path().string(),
                              {{"op", "subagent-discard"}, {"id", bad}, {"branch", "work"}});
        EXPECT_EQ(test::read_text(fs::path(p.worktree_path) / "kept.txt"), "kept\n");
        EXPECT_TRUE(w.worktree_listed(p.worktree_path));
        EXPECT_EQ(w.repo.git({"worktree", "prune", "-n", "-v"}), "");
        EXPECT_TRUE(w.ref_exists(ref));
    }
    // The proposal must still be fully usable after the bad requests, so it is accepted and its
    // content is read from the merge.
    auto commit = w.sync(accept_proposal(w.api.state, p.id));
    ASSERT_TRUE(commit) << commit.error().to_string();
    EXPECT_EQ(w.repo.git({"show", *commit + ":kept.txt"}), "kept\n");
}

TEST(SubagentRuns, ConflictingAcceptIsRefusedAndChangesNothing)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("notes.txt", "from the subagent\n");
    // Both sides change notes.txt from the base text "one": the subagent in its worktree, the user
    // in a later commit on main. The merge therefore has no clean result.
    std::string head = w.repo.commit("user edit", {{"notes.txt", "from the user\n"}});

    auto refused = w.sync(accept_proposal(w.api.state, p.id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("merge failed: ", 0), 0u) << refused.error().message();
    EXPECT_NE(refused.error().message().find("notes.txt"), std::string::npos);
    EXPECT_EQ(w.repo.rev("main"), head);
    // No accept has succeeded in this world, so the engine's branch must not exist at all; a
    // half-made merge would show up here.
    EXPECT_FALSE(w.ref_exists(kTarget));
    // The proposal goes back to ready with its worktree kept, so the work is not lost and can
    // still be decided on.
    EXPECT_EQ(w.proposal(p.id).status, ProposalStatus::Ready);
    EXPECT_TRUE(fs::exists(p.worktree_path));
}

TEST(SubagentRuns, AcceptKeepsTheUsersUncommittedEditAndSaysSo)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("added.txt", "new\n");
    // The edit is left uncommitted and touches a file the subagent did not change, so it is no
    // merge conflict but does differ from the commit being checked out.
    w.repo.write("README.md", "edited by the user\n");

    auto commit = w.sync(accept_proposal(w.api.state, p.id));
    ASSERT_TRUE(commit) << commit.error().to_string();
    EXPECT_EQ(w.repo.rev(kTarget), *commit);
    EXPECT_EQ(w.repo.git({"show", std::string(kTarget) + ":added.txt"}), "new\n");
    std::ifstream in(w.repo.path() / "README.md");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "edited by the user\n");
    SubagentProposal after = w.proposal(p.id);
    EXPECT_EQ(after.status, ProposalStatus::Accepted);
    // An accepted proposal can carry an error text. Here it is a note naming the file that kept
    // the user's edit, not a sign that the merge failed.
    ASSERT_TRUE(after.error);
    EXPECT_NE(after.error->find("README.md"), std::string::npos) << *after.error;
}

// While git is in the middle of something, or another git holds the index
// lock, an accept is refused with what is going on, and nothing moves: the
// proposal stays ready, no branch or HEAD changes, the lock stays the
// other's.
TEST(SubagentRuns, AcceptWaitsForGitToFinish)
{
    struct State {
        std::string name;
        std::function<void(const test::GitRepo&)> setup;
        std::string refusal;
    };
    // Leaves two branches that each changed notes.txt, with main checked out. Merging or
    // cherry-picking topic then stops on the conflict and leaves git in the middle of the
    // operation.
    auto conflicting = [](const test::GitRepo& r) {
        r.git({"checkout", "-q", "-b", "topic"});
        r.commit("topic", {{"notes.txt", "topic\n"}});
        r.git({"checkout", "-q", "main"});
        r.commit("main", {{"notes.txt", "main\n"}});
    };
    const std::vector<State> states = {
        {"index.lock held", [](const test::GitRepo& r) { r.write(".git/index.lock", ""); },
         "another git process is working in this repository (.git/index.lock); try again when it ends"},
        {"merge with conflicts",
         [&](const test::GitRepo& r) {
             conflicting(r);
             EXPECT_NE(r.run({"merge", "topic"}).status, 0);
         },
         "a merge is in progress"},
        {"cherry-pick in progress",
         [&](const test::GitRepo& r) {
             conflicting(r);
             EXPECT_NE(r.run({"cherry-pick", "topic"}).status, 0);
         },
         "a cherry-pick is in progress"},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        SubagentWorld w;
        // Made ready before git is disturbed, so the accept is the only step that meets the state
        // under test.
        SubagentProposal p = w.ready_with("added.txt", "new\n");
        state.setup(w.repo);
        // for-each-ref lists every reference, the engine's own included, so comparing it before
        // and after catches a branch that was created as well as one that moved.
        const std::string refs = w.repo.git({"for-each-ref"});
        const std::string head = w.repo.rev("HEAD");
        const std::string status = w.repo.git({"status", "--porcelain"});

        auto refused = w.sync(accept_proposal(w.api.state, p.id));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find(state.refusal), std::string::npos) << refused.error().message();
        EXPECT_EQ(w.proposal(p.id).status, ProposalStatus::Ready);
        EXPECT_EQ(w.repo.git({"for-each-ref"}), refs);
        EXPECT_EQ(w.repo.rev("HEAD"), head);
        EXPECT_EQ(w.repo.git({"status", "--porcelain"}), status);
        // Checks both directions: the foreign lock must survive in the first row, and the refused
        // accept must not leave a lock of its own in the others.
        EXPECT_EQ(fs::exists(w.repo.path() / ".git" / "index.lock"), state.name == "index.lock held");
        EXPECT_TRUE(fs::exists(p.worktree_path));
        EXPECT_EQ(w.repo.run({"fsck", "--full"}).status, 0);
    }
}

// With the user on another branch, the accepted work is merged for that
// branch (on top of its tip), not for the default one.
TEST(SubagentRuns, AcceptMergesForTheBranchCheckedOut)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("added.txt", "new\n");
    // The switch happens after the subagent branched from main, so the accept has to look up the
    // current branch when it merges, not the one from spawn time.
    w.repo.git({"checkout", "-q", "-b", "feature"});
    const std::string feature = w.repo.commit("feature work", {{"feat.txt", "f\n"}});
    auto commit = w.sync(accept_proposal(w.api.state, p.id));
    ASSERT_TRUE(commit) << commit.error().to_string();
    EXPECT_EQ(w.repo.rev("refs/agent/branches/feature"), *commit);
    EXPECT_FALSE(w.ref_exists(kTarget));
    EXPECT_EQ(w.repo.rev("feature"), feature);
    // The first parent is the side merged into. It must be the feature tip, while the feature
    // branch itself stays where the user left it.
    EXPECT_EQ(w.repo.git_line({"rev-parse", *commit + "^1"}), feature);
    EXPECT_EQ(w.repo.git({"show", *commit + ":feat.txt"}), "f\n");
    EXPECT_EQ(w.repo.git({"show", *commit + ":added.txt"}), "new\n");
}

TEST(SubagentRuns, TwoConcurrentAcceptsMergeOnce)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("hello.txt", "hi\n");
    auto a = boost::asio::co_spawn(w.api.io, accept_proposal(w.api.state, p.id), boost::asio::use_future);
    auto b = boost::asio::co_spawn(w.api.io, accept_proposal(w.api.state, p.id), boost::asio::use_future);
    auto ra = a.get();
    auto rb = b.get();
    // Either call may win, so the test only demands that exactly one does. The loser may find the
    // proposal claimed ("is ready (not ready)") or already merged ("is accepted (not ready)"); the
    // search below fits both.
    ASSERT_NE(bool(ra), bool(rb));
    const auto& refused = ra ? rb : ra;
    EXPECT_NE(refused.error().message().find("(not ready)"), std::string::npos);
    std::string log = w.repo.git({"log", "--format=%s", kTarget});
    size_t merges = 0;
    // Counts matching subjects in the log. Searching again from at + 1 steps past the previous
    // hit, so the loop ends when no later one is found.
    for (size_t at = log.find("merge subagent"); at != std::string::npos; at = log.find("merge subagent", at + 1))
        ++merges;
    EXPECT_EQ(merges, 1u);
}

TEST(SubagentRuns, RejectWithFeedbackRetriesTheTask)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("hello.txt", "hi\n");
    // The feedback is trimmed at both ends before use: the padded text is stored as "use a
    // greeting" and appended to the original task in that form.
    auto retry = w.sync(reject_proposal(w.api.state, p.id, "  use a greeting  \n"));
    ASSERT_TRUE(retry) << retry.error().to_string();

    EXPECT_EQ(retry->task,
              "write hello.txt\n\nFeedback from the orchestrator — revise your work accordingly:\nuse a greeting");
    EXPECT_EQ(retry->retry_of, p.id);
    EXPECT_EQ(retry->status, ProposalStatus::Running);
    // The retry gets a worktree of its own. It cannot reuse the old one, whose folder and branch
    // are removed with the rejection.
    EXPECT_NE(retry->worktree_id, p.worktree_id);
    SubagentProposal old = w.proposal(p.id);
    EXPECT_EQ(old.status, ProposalStatus::Rejected);
    EXPECT_EQ(old.feedback, "use a greeting");
    EXPECT_FALSE(fs::exists(p.worktree_path));
    EXPECT_FALSE(w.ref_exists("refs/agent/worktrees/" + p.worktree_id + "/branches/work"));
    EXPECT_EQ(w.settled(retry->id).status, ProposalStatus::Ready);

    // Blank feedback: an empty text and the task unchanged.
    SubagentProposal q = w.ready_with("b.txt", "b\n");
    auto plain = w.sync(reject_proposal(w.api.state, q.id, " \t\n"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->task, "write b.txt");
    EXPECT_EQ(w.proposal(q.id).feedback, "");
    w.settled(plain->id);
}

TEST(SubagentRuns, RejectWhileParallelIsOffStaysRejectedWithoutARetry)
{
    SubagentWorld w;
    SubagentProposal p = w.ready_with("hello.txt", "hi\n");
    w.set_mode("linear");
    // The rejection is recorded before the retry is attempted, so an error from this call does not
    // mean the proposal is still ready. The list size of one shows that no retry was registered.
    auto refused = w.sync(reject_proposal(w.api.state, p.id, "again"));
    EXPECT_EQ(refused.error().message(), "parallel development is disabled (Settings → Development mode)");
    EXPECT_EQ(w.proposal(p.id).status, ProposalStatus::Rejected);
    EXPECT_EQ(w.api.app->subagent_proposals->list().size(), 1u);
}

TEST(SubagentRuns, AbortWhileTheTurnStallsCancelsAndCleansUpAfterTheTurn)
{
    SubagentWorld w;
    w.script_stall();
    auto p = w.spawn("slow");
    ASSERT_TRUE(p);
    // Waits until the provider's step is inside the gate, so the abort is sure to hit a turn in
    // the middle of its model request.
    ASSERT_TRUE(eventually([&] { return w.gate.someone_waits(); }));

    Json answer = w.api.call_json("POST", "/api/sessions/" + w.parent + "/abort");
    EXPECT_EQ(answer, (Json{{"ok", true}, {"cancelled_subagents", 1}}));
    // The record is already failed when the abort answers. Removing the worktree comes later,
    // which is why the checks below have to wait for it.
    SubagentProposal failed = w.proposal(p->id);
    EXPECT_EQ(failed.status, ProposalStatus::Failed);
    EXPECT_EQ(failed.error, "Cancelled by user");

    // The interrupted turn ends without waiting for the model; then the run
    // removes the worktree and its branch, and nothing was committed.
    const std::string ref = "refs/agent/worktrees/" + p->worktree_id + "/branches/work";
    // The gate is still shut, since only the world's destructor opens it. The cleanup therefore
    // cannot have waited for the model's late answer.
    EXPECT_TRUE(eventually([&] { return !fs::exists(p->worktree_path) && !w.worktree_listed(p->worktree_path); }));
    EXPECT_FALSE(w.ref_exists(ref));
    EXPECT_FALSE(w.proposal(p->id).commit);
    EXPECT_EQ(w.proposal(p->id).status, ProposalStatus::Failed);

    // The parent's own next turn is not touched by the abort.
    EXPECT_FALSE(w.api.state.cancel_flags->start(w.parent)->load());
}

TEST(SubagentRuns, AbortBeforeTheTurnStartsNeverRunsIt)
{
    SubagentWorld w;
    std::optional<Result<SubagentProposal>> p;
    {
        // The run waits for the session store, so its turn cannot start.
        auto hold = w.api.app->sessions().lock();
        p = w.spawn("never");
        ASSERT_TRUE(*p);
        // Sent while this test still holds the session store, so the abort has to answer without
        // taking that lock.
        Json answer = w.api.call_json("POST", "/api/sessions/" + w.parent + "/abort");
        EXPECT_EQ(answer["cancelled_subagents"], 1);
    }
    const SubagentProposal& s = **p;
    EXPECT_TRUE(eventually([&] { return !fs::exists(s.worktree_path); }));
    EXPECT_FALSE(w.ref_exists("refs/agent/worktrees/" + s.worktree_id + "/branches/work"));
    SubagentProposal after = w.proposal(s.id);
    EXPECT_EQ(after.error, "Cancelled by user");
    EXPECT_FALSE(after.commit);
    // Zero steps shows the model was never asked, so the cancel was honoured at the start of the
    // turn and not partway through it.
    EXPECT_EQ(w.provider.steps_taken(), 0);

    // A second abort finds nothing running.
    EXPECT_EQ(w.api.call_json("POST", "/api/sessions/" + w.parent + "/abort")["cancelled_subagents"], 0);
}

TEST(SubagentRuns, AProviderErrorGivesAFailedProposal)
{
    SubagentWorld w;
    test::ScriptedServer failing;
    failing.on_request(
        [](const test::Received&) { return test::Reply::json(400, R"({"error":{"message":"bad request here"}})"); });
    {
        // Points the first listed provider at the server that replies 400 to everything. The block
        // ends before the spawn so that the store's lock is free when the run needs it.
        auto store = w.api.app->providers().lock();
        auto id = store->list_providers().front().id;
        ASSERT_TRUE(store->update_provider(id, {{"base_url", failing.url("/v1")}}));
    }
    auto p = w.spawn("fail");
    ASSERT_TRUE(p);
    SubagentProposal done = w.settled(p->id);
    EXPECT_EQ(done.status, ProposalStatus::Failed);
    ASSERT_TRUE(done.error);
    // The wording of the error is left open; it only has to be there, so that the failure can be
    // explained to whoever reads the proposal.
    EXPECT_FALSE(done.error->empty());
    EXPECT_FALSE(done.commit);
    EXPECT_FALSE(w.ref_exists("refs/agent/worktrees/" + p->worktree_id + "/branches/work"));
}

}  // namespace
}  // namespace pelunox::subagent::testing
