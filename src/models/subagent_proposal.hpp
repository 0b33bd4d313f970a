#pragma once
// SubagentProposal: what a subagent's run leaves for review (its task, its
// worktree and branch, the commit, answer and change summary of its work)
// and ProposalStatus, the step of the review it has reached.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::models {

enum class ProposalStatus { Running, Ready, Accepted, Rejected, Failed };

// "running", "ready", "accepted", "rejected" or "failed".
std::string_view to_string(ProposalStatus status);

struct SubagentProposal {
    std::string id;
    std::string task;
    std::string agent;
    std::string parent_session;
    std::string working_dir;
    std::string worktree_id;
    std::string worktree_path;
    std::string branch;
    std::optional<std::string> commit;
    std::optional<std::string> answer;
    std::optional<std::string> diff_summary;
    ProposalStatus status = ProposalStatus::Running;
    std::optional<std::string> error;
    std::optional<std::string> feedback;
    std::optional<std::string> retry_of;
    std::string created_at;
    std::string subagent_session;

    // Every key always present, absent values as null, in declaration order.
    Json to_json() const;
    bool operator==(const SubagentProposal&) const = default;
};

}  // namespace pelunox::models
