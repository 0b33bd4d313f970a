#pragma once
// What every subagent operation needs from outside: whether parallel
// development is on, the repository of a working directory, the clean-up of
// a subagent's worktree, and git work moved off the asynchronous threads.
// Writing git work holds the repository's lock (RepositoryLock).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent-core/src/repo.hpp"
#include "agent/exec/exec_blocking.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "subagent/handle.hpp"

namespace pelunox::subagent {

// The branch every subagent commits on inside its worktree.
inline constexpr const char* kWorkBranch = "work";

// True exactly when the development mode setting is "parallel".
bool parallel_enabled(const SubagentHandle& app);

// The repository holding `dir` (searched upwards). Fails with
// "parallel subagents need a git repository at '{dir}': no repository
// found at {dir}", the directory as passed.
Result<agent_core::AgentRepo> open_repo(const std::string& dir);

// Removes the worktree and deletes its branch reference, under the
// repository's lock. Failures are logged and otherwise ignored; a working
// directory without a repository leaves the worktree alone.
void discard_worktree(const std::string& working_dir, const std::string& worktree_id, const std::string& branch);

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
