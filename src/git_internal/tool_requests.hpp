#pragma once
// The repository work of the model's git tool, one request at a time: what
// the tool does once the guard has let the call through, as the helper
// command (pelunox-git) runs it inside the model's confinement. A request
// is one JSON object:
//   {"op": "status", "folder": "/abs/folder", ...}
// with the operation's own fields (see answer_request); the answer is the
// tool's text, secrets not yet hidden (the manager hides them).

#include <string>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

// The tool's answer to one request: "status", "diff" (commit), "log",
// "branch" (name, base), "checkout" (branch, create, base), "stash" (word,
// message), "commit" (message, paths: [{"given", "full"}]), "restore"
// (commit), "init"; `folder` is the folder the guard judged. And
// "checkpoint" (message): commit_all of the folder, answered as
// {"ok": true, "commit": id or null} (with "head": the latest checkpoint's
// id when nothing changed and there is one) or {"ok": false, "error": ...};
// "checkpoint-restore" (commit): restore_commit_exact of the folder,
// answered as {"ok": true} or {"ok": false, "error": ...}. And the
// subagents' "subagent-create", "subagent-commit", "subagent-summary",
// "subagent-merge" and "subagent-discard" (see subagent_work.hpp).
std::string answer_request(const Json& request);

}  // namespace pelunox::git_internal
