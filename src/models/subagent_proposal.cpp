/*
 * Writes a proposal and its status as JSON. Optional texts share one helper that turns an absent
 * value into null, so an absent answer stays distinct from an empty one.
 */
#include "models/subagent_proposal.hpp"

namespace pelunox::models {

std::string_view to_string(ProposalStatus status)
{
    // There is no default label, so compilers that check switches can point out an enumerator
    // without a case. The return after the switch covers values outside the enumeration.
    switch (status) {
    case ProposalStatus::Running:
        return "running";
    case ProposalStatus::Ready:
        return "ready";
    case ProposalStatus::Accepted:
        return "accepted";
    case ProposalStatus::Rejected:
        return "rejected";
    case ProposalStatus::Failed:
        return "failed";
    }
    return "failed";
}

namespace {

Json proposal_text_or_null(const std::optional<std::string>& value)
{
    // Both branches are wrapped in `Json` to give the conditional one type. A present but empty
    // string is written as "".
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json SubagentProposal::to_json() const
{
    Json out = Json::object();
    out["id"] = id;
    out["task"] = task;
    out["agent"] = agent;
    out["parent_session"] = parent_session;
    out["working_dir"] = working_dir;
    out["worktree_id"] = worktree_id;
    out["worktree_path"] = worktree_path;
    out["branch"] = branch;
    out["commit"] = proposal_text_or_null(commit);
    out["answer"] = proposal_text_or_null(answer);
    out["diff_summary"] = proposal_text_or_null(diff_summary);
    out["status"] = std::string(to_string(status));
    out["error"] = proposal_text_or_null(error);
    out["feedback"] = proposal_text_or_null(feedback);
    out["retry_of"] = proposal_text_or_null(retry_of);
    out["created_at"] = created_at;
    out["subagent_session"] = subagent_session;
    return out;
}

}  // namespace pelunox::models
