// The proposal record, the registry's order, changes and claims, and the
// pending cancel a subagent's turn honours when it starts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "stores/subagent_registry.hpp"

namespace pelunox::subagent::testing {
namespace {

using models::ProposalStatus;
using models::SubagentProposal;

// Builds a proposal with fixed fields apart from the id and creation time. The worktree id, path
// and session all derive from the id: "a1" gives "sub-a1", "/d/subagents/sub-a1" and
// "subagent:x:sub-a1". The status is left at its default, which the tests below rely on being
// running.
SubagentProposal made(const std::string& id, const std::string& created_at)
{
    SubagentProposal p;
    p.id = id;
    p.task = "t";
    p.agent = "build";
    p.parent_session = "parent";
    p.working_dir = "/w";
    p.worktree_id = "sub-" + id;
    p.worktree_path = "/d/subagents/sub-" + id;
    p.branch = "work";
    p.created_at = created_at;
    p.subagent_session = "subagent:x:sub-" + id;
    return p;
}

TEST(SubagentProposal, NewProposalSerialisesEveryKeyInOrderWithNulls)
{
    Json j = made("a1", "2026-01-01T00:00:00+00:00").to_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    // Vectors compare element by element, so a key added, dropped or moved in to_json fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "task", "agent", "parent_session", "working_dir", "worktree_id",
                                              "worktree_path", "branch", "commit", "answer", "diff_summary",
                                              "status", "error", "feedback", "retry_of", "created_at",
                                              "subagent_session"}));
    // These optionals are never set by made(). The key list above proves they are present; this
    // loop proves they are written as null.
    for (const char* k : {"commit", "answer", "diff_summary", "error", "feedback", "retry_of"})
        EXPECT_TRUE(j[k].is_null()) << k;
    EXPECT_EQ(j["status"], "running");
}

TEST(SubagentRegistry, ListsNewestFirstAndIgnoresUnknownIds)
{
    stores::SubagentRegistry r;
    EXPECT_TRUE(r.list().empty());
    // Inserted as old, new, mid, which matches neither sort direction, so the expected new, mid,
    // old can only come from ordering by created_at.
    r.insert(made("old", "2026-01-01T00:00:00+00:00"));
    r.insert(made("new", "2026-01-02T00:00:00+00:00"));
    r.insert(made("mid", "2026-01-01T12:00:00+00:00"));
    std::vector<std::string> order;
    for (const auto& p : r.list())
        order.push_back(p.id);
    EXPECT_EQ(order, (std::vector<std::string>{"new", "mid", "old"}));

    // An update of an unknown id reports false and must not create an entry, hence the count of
    // three afterwards.
    EXPECT_FALSE(r.update("missing", [](SubagentProposal& p) { p.task = "changed"; }));
    EXPECT_EQ(r.list().size(), 3u);
}

TEST(SubagentRegistry, CompletionOnlyMovesARunningProposal)
{
    SubagentProposal p = made("a", "t");
    EXPECT_TRUE(stores::complete_proposal(p, std::nullopt, std::nullopt, std::nullopt, "boom"));
    EXPECT_EQ(p.status, ProposalStatus::Failed);
    EXPECT_EQ(p.error, "boom");
    EXPECT_FALSE(p.commit || p.answer || p.diff_summary);

    SubagentProposal cancelled = made("b", "t");
    stores::cancel_proposal(cancelled);
    // A turn may finish after its proposal was cancelled. The late result is refused as a whole:
    // the status and the cancel message stay, and the commit is not recorded.
    EXPECT_FALSE(stores::complete_proposal(cancelled, "c0ffee", "answer", "A  x", std::nullopt));
    EXPECT_EQ(cancelled.status, ProposalStatus::Failed);
    EXPECT_EQ(cancelled.error, "Cancelled by user");
    EXPECT_FALSE(cancelled.commit);
}

TEST(SubagentRegistry, OneClaimPerReadyProposal)
{
    stores::SubagentRegistry r;
    r.insert(made("run", "t"));
    SubagentProposal ready = made("rdy", "t");
    ready.status = ProposalStatus::Ready;
    r.insert(ready);

    EXPECT_EQ(r.claim("nope").error().message(), "no proposal 'nope'");
    EXPECT_EQ(r.claim("run").error().message(), "proposal 'run' is running (not ready)");
    ASSERT_TRUE(r.claim("rdy"));
    // A claim does not change the status, so the second refusal still names "ready". What blocks
    // it is the claim already held, and release() below gives that back.
    EXPECT_EQ(r.claim("rdy").error().message(), "proposal 'rdy' is ready (not ready)");
    r.release("rdy");
    EXPECT_TRUE(r.claim("rdy"));
}

TEST(CancelFlags, PendingCancelStartsTheNextTurnCancelledOnce)
{
    chat::CancelFlags flags;
    // Without a running turn cancel finds nothing; the mark waits for one.
    EXPECT_FALSE(flags.cancel("s"));
    flags.mark_pending_cancel("s");
    auto [flag, token] = flags.start_with_token("s");
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(token.cancelled());
    // Consumed: the following turn starts clean, and other sessions never
    // see a mark.
    EXPECT_FALSE(flags.start("s")->load());
    EXPECT_FALSE(flags.start("other")->load());

    // A mark withdrawn before any turn starts must leave no trace on the next one.
    flags.mark_pending_cancel("t");
    flags.clear_pending_cancel("t");
    EXPECT_FALSE(flags.start("t")->load());
}

}  // namespace
}  // namespace pelunox::subagent::testing
