#pragma once
// Deciding on a ready proposal. Accept merges the subagent's branch into the
// repository's target branch, moves the workspace to the new head, checks
// it out when that loses no uncommitted work (a refused checkout is recorded
// in the proposal's "error"), removes the worktree and marks the proposal
// accepted. Reject removes the worktree and its branch, marks the proposal
// rejected with the trimmed feedback and starts a retry of the task. Each
// decision claims its proposal first, so one proposal is decided once.

#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "models/subagent_proposal.hpp"

namespace pelunox::subagent {

// The line that introduces the reviewer's feedback in a retry's task.
inline constexpr const char* kFeedbackIntro =
    "\n\nFeedback from the orchestrator — revise your work accordingly:\n";

// The merge commit's id. Fails with "no proposal '{id}'", "proposal '{id}' is
// {status} (not ready)", the repository text or "merge failed: " and the
// engine's error; the proposal then stays as it was.
Awaitable<Result<std::string>> accept_proposal(chat::ChatRuntime state, std::string id);

// The retry proposal. Fails like accept before any change; a retry that
// cannot start fails with its spawn text after the rejection.
Awaitable<Result<models::SubagentProposal>> reject_proposal(chat::ChatRuntime state, std::string id,
                                                            std::string feedback);

}  // namespace pelunox::subagent
