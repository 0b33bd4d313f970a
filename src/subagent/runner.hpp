#pragma once
// The subagent runner of a turn: the subagent tools' operations on the
// calling session's proposals. Operations "list", "spawn", "accept" and
// "reject" (exact) with a JSON object of arguments:
//   spawn   "task", "agent" (default "build"), "session_id", "working_dir"
//   accept  "proposal_id"
//   reject  "proposal_id", "feedback"
// Answers are compact JSON ({"proposals": [...]}, {"ok": true, "proposal"},
// {"ok": true, "commit", "proposal"}, {"ok": true, "proposal", "retry"}) or
// "Error: " and the failure. list, accept and reject see only the proposals
// of the calling session; another session's proposal is "no proposal".

#include <memory>
#include <string>

#include "chat/delegates.hpp"

namespace pelunox::subagent {

std::shared_ptr<chat::DelegateRunner> subagent_runner(const chat::ChatRuntime& state,
                                                      const chat::DelegateContext& caller);

// One operation of the runner (the runner's arguments carry "op").
std::string run_subagent_op(const chat::ChatRuntime& state, const chat::DelegateContext& caller,
                            const std::string& op, const Json& args);

}  // namespace pelunox::subagent
