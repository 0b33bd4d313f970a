#pragma once
// Subagent runs: a spawn makes a git worktree of the orchestrator's
// repository under "subagents" in the data directory, registers a running
// proposal and starts the background task that runs the subagent's one turn
// in a session of its own, commits the worktree on its branch and marks the
// proposal ready (or failed). A cancelled proposal's worktree and branch
// reference are removed by that task once the turn has ended.

#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "models/subagent_proposal.hpp"

namespace pelunox::subagent {

// What a finished run leaves on its proposal.
struct RunResult {
    std::string commit;
    std::string answer;
    std::string diff_summary;
};

// Starts a subagent and answers its running proposal without waiting for it.
// Fails (and registers nothing) with the disabled text, the repository text
// of open_repo, "repository has no commits to branch subagents from" or
// "failed to create subagent worktree: " and the engine's error.
Awaitable<Result<models::SubagentProposal>> spawn_subagent_retry(chat::ChatRuntime state, std::string parent_session,
                                                                 std::string working_dir, std::string task,
                                                                 std::string agent,
                                                                 std::optional<std::string> retry_of);

// The subagent's turn and commit (the background task's body). A turn that
// ends in an error or is interrupted fails with its error; a proposal that is
// no longer running when the turn ends fails with "cancelled".
Awaitable<Result<RunResult>> run_subagent(chat::ChatRuntime state, models::SubagentProposal proposal);

}  // namespace pelunox::subagent
