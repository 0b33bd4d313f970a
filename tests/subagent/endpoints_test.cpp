// The proposal endpoints over a real socket: answers, refusals and the
// record's keys, beside the agent catalogue's own /api/subagents.

#include "subagent/subagent_fixture.hpp"

namespace pelunox::subagent::testing {
namespace {

// Calls the proposal endpoints through a SubagentWorld and compares status codes, bodies and the
// proposals behind them. A proposal is decided once, when ready: accepting answers with a commit,
// rejecting starts a retry, and in another state both are refused. The list fixes the names and
// the order of a record's keys; that order is not alphabetical, so Json has to keep insertion
// order.
const std::vector<std::string> kProposalKeys = {
    "id",           "task",   "agent", "parent_session", "working_dir", "worktree_id",
    "worktree_path", "branch", "commit", "answer",        "diff_summary", "status",
    "error",        "feedback", "retry_of", "created_at", "subagent_session"};

// Returned as a vector so that a missing, extra or moved key makes the comparison fail.
std::vector<std::string> keys_of(const Json& j)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items())
        out.push_back(k);
    return out;
}

TEST(SubagentEndpoints, ListIsEmptyAndKeptApartFromTheCatalogue)
{
    SubagentWorld w;
    auto list = w.api.call("GET", "/api/subagents/proposals");
    EXPECT_EQ(list.status, 200u);
    EXPECT_EQ(list.body, R"({"proposals":[]})");
    // The catalogue's path is a prefix of the proposals' path, so each must reach its own handler.
    Json catalogue = w.api.call_json("GET", "/api/subagents");
    ASSERT_TRUE(catalogue.contains("agents"));
    EXPECT_FALSE(catalogue.contains("proposals"));
}

TEST(SubagentEndpoints, RefusalsAnswer400WithTheOperationsText)
{
    SubagentWorld w;
    // Scripted before the spawn, so that the proposal is still running while the rows are tried.
    w.script_stall();
    auto running = w.spawn("slow");
    ASSERT_TRUE(running);
    const std::string base = "/api/subagents/proposals/";
    struct Row {
        std::string path;
        std::string body;
        std::string error;
    };
    // An unknown id and a proposal that is not ready are refused with different texts. Valid
    // feedback does not help the last row, since the state decides.
    const std::vector<Row> rows = {
        {base + "nope/accept", "", "no proposal 'nope'"},
        {base + "nope/reject", "{}", "no proposal 'nope'"},
        {base + running->id + "/accept", "", "proposal '" + running->id + "' is running (not ready)"},
        {base + running->id + "/reject", R"({"feedback":"x"})",
         "proposal '" + running->id + "' is running (not ready)"},
    };
    for (const auto& row : rows) {
        auto r = w.api.call("POST", row.path, row.body);
        EXPECT_EQ(r.status, 400u) << row.path;
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", row.error}})) << row.path;
    }
    // A body that is not a JSON object with a text feedback never reaches
    // the operation.
    EXPECT_EQ(w.api.call("POST", base + running->id + "/reject", R"({"feedback":3})").status, 422u);
    // None of the refused calls may have changed the proposal.
    EXPECT_EQ(w.proposal(running->id).status, ProposalStatus::Running);
}

TEST(SubagentEndpoints, AcceptAndRejectAnswerTheProposals)
{
    SubagentWorld w;
    SubagentProposal first = w.ready_with("a.txt", "a\n");

    Json listed = w.api.call_json("GET", "/api/subagents/proposals");
    ASSERT_EQ(listed["proposals"].size(), 1u);
    EXPECT_EQ(keys_of(listed["proposals"][0]), kProposalKeys);
    EXPECT_EQ(listed["proposals"][0], first.to_json());

    auto accepted = w.api.call("POST", "/api/subagents/proposals/" + first.id + "/accept");
    ASSERT_EQ(accepted.status, 200u) << accepted.body;
    Json a = Json::parse(accepted.body);
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"ok", "commit", "proposal"}));
    // The commit in the answer is the one the agent's main branch now points to.
    EXPECT_EQ(a["commit"], w.repo.rev("refs/agent/branches/main"));
    EXPECT_EQ(a["proposal"]["status"], "accepted");
    EXPECT_EQ(keys_of(a["proposal"]), kProposalKeys);

    // The first accept took the proposal out of ready, so a repeat is refused and not applied
    // twice.
    auto again = w.api.call("POST", "/api/subagents/proposals/" + first.id + "/accept");
    EXPECT_EQ(again.status, 400u);
    EXPECT_EQ(Json::parse(again.body)["error"], "proposal '" + first.id + "' is accepted (not ready)");

    SubagentProposal second = w.ready_with("b.txt", "b\n");
    // Feedback is optional in the body and is stored as empty text when left out.
    auto rejected = w.api.call("POST", "/api/subagents/proposals/" + second.id + "/reject", "{}");
    ASSERT_EQ(rejected.status, 200u) << rejected.body;
    Json r = Json::parse(rejected.body);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"ok", "retry", "proposal"}));
    EXPECT_EQ(r["proposal"]["status"], "rejected");
    EXPECT_EQ(r["proposal"]["feedback"], "");
    EXPECT_EQ(r["retry"]["status"], "running");
    EXPECT_EQ(r["retry"]["retry_of"], second.id);
    EXPECT_EQ(r["retry"]["task"], second.task);
    EXPECT_EQ(keys_of(r["retry"]), kProposalKeys);

    // Newest first: the retry, then the two decided ones.
    Json after = w.api.call_json("GET", "/api/subagents/proposals");
    ASSERT_EQ(after["proposals"].size(), 3u);
    EXPECT_EQ(after["proposals"][0]["id"], r["retry"]["id"]);
    // The retry was running when the reject was answered, so it is settled before w goes out of
    // scope.
    w.settled(r["retry"]["id"].get<std::string>());
}

}  // namespace
}  // namespace pelunox::subagent::testing
