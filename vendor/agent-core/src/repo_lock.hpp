#pragma once
// RepositoryLock: one lock per repository for the whole process, keyed by
// the repository's canonical common git folder, so a repository and its
// linked worktrees share it. The engine takes none itself; every caller that
// writes (the in-app git operations, the git tool, the subagents) holds it
// around the whole operation.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"

namespace pelunox::agent_core {

class AgentRepo;

class RepositoryLock {
public:
    // Waits until the repository's lock is free and holds it until dropped.
    static Result<RepositoryLock> acquire(const AgentRepo& repo);
    // Holds the lock when it is free at once; nothing when another holds it.
    static Result<std::optional<RepositoryLock>> try_acquire(const AgentRepo& repo);

    // The key: the canonical common git folder.
    static Result<std::filesystem::path> key_of(const AgentRepo& repo);

private:
    RepositoryLock(std::shared_ptr<std::mutex> mutex, std::unique_lock<std::mutex> lock)
        : mutex_(std::move(mutex)), lock_(std::move(lock))
    {
    }
    std::shared_ptr<std::mutex> mutex_;  // declared first: outlives the lock
    std::unique_lock<std::mutex> lock_;
};

}  // namespace pelunox::agent_core
