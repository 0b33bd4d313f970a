#pragma once
// What every subagent operation needs from outside: whether parallel
// development is on, the repository of a working directory, the clean-up of
// a subagent's worktree, the repository work done in the git tool's helper
// command, and that work moved off the asynchronous threads.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/exec/exec_blocking.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "subagent/handle.hpp"

namespace pelunox::subagent {

// The branch every subagent commits on inside its worktree.
inline constexpr const char* kWorkBranch = "work";

// The folder of the subagents' worktrees in the data directory, each named
// by its worktree id.
std::filesystem::path subagents_folder(const std::filesystem::path& data_dir);

// True exactly when the development mode setting is "parallel".
bool parallel_enabled(const SubagentHandle& app);

// The subagents' repository work (the helper's requests "subagent-create",
// "subagent-commit", "subagent-summary", "subagent-merge" and
// "subagent-discard" with `request`'s other fields) for the working
// directory `dir` (its repository is searched upwards), in the git tool's
// helper command inside the model's confinement: the folder, which the
// model can write, opened once and found to be its own (no link at its
// name, not one of the manager's folders) and the helper started there, so
// that a ".git", a ref or the folder made a link into the manager's data
// leads the engine nowhere. The worktree a request names (`worktree`, a
// folder of subagents_folder()) is opened and judged so too. A worktree
// merged or discarded loses git's record of it in the helper, and its
// folder here, once the helper has answered.
// Requests on one working directory run one at a time; the helper's
// temporary folders are those of the chat session `session` (the
// orchestrator's). The answer when it
// is {"ok": true, ...} (its "notes" logged); fails with its "error", with
// "parallel subagents need a git repository at '{dir}': no repository
// found at {dir}" (the directory as passed) for a folder that is not its
// own, or with why the helper gave no answer.
Result<Json> repository_work(const std::filesystem::path& data_dir, const std::string& session, const std::string& dir,
                             Json request, const std::optional<std::filesystem::path>& worktree = std::nullopt);

// Removes the worktree and deletes its branch reference, under the
// repository's lock. Failures are logged and otherwise ignored; a working
// directory without a repository leaves the worktree alone.
void discard_worktree(const std::filesystem::path& data_dir, const std::string& session, const std::string& working_dir,
                      const std::string& worktree_id, const std::string& branch);

// Runs `body` on the blocking pool and resumes on the caller's executor.
template <typename T>
Awaitable<Result<T>> on_blocking(const char* label, std::function<Result<T>()> body)
{
    auto out = std::make_shared<std::optional<Result<T>>>();
    std::string failure = co_await agent::exec::run_blocking(label, [out, body = std::move(body)] {
        out->emplace(body());
        return std::string();
    });
    if (!*out)
        co_return fail(failure);
    co_return std::move(**out);
}

}  // namespace pelunox::subagent
