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
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/private_files.hpp"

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

// Held by an operation that changes the working folder, git's index, HEAD
// or a branch: the repository lock, then git's own lock of this working
// folder's index ("index.lock" in its git folder, created exclusively as
// git creates it), so that no git process works beside it. Taking it fails,
// with nothing changed, while a merge, rebase, cherry-pick, revert or
// bisect is in progress, while git's index has unmerged entries, or while
// another process holds the index lock. Dropping it removes the lock file
// unless the index was written through it. While it is held, what this
// thread writes takes the user's file mask, and in the git folder the one
// core.sharedRepository gives, as git's own writes do (never the manager's
// private one).
class GitWriteLock {
public:
    static Result<GitWriteLock> acquire(const AgentRepo& repo);

    GitWriteLock(GitWriteLock&& other) noexcept;
    GitWriteLock& operator=(GitWriteLock&&) = delete;
    GitWriteLock(const GitWriteLock&) = delete;
    ~GitWriteLock();

    // Whether this process holds the index lock of that git folder, and if
    // so replaces the index with `next` (a complete index file written
    // elsewhere in the git folder) the way git commits its lock: `next`
    // becomes "index.lock", which is renamed to "index".
    static bool held(const std::filesystem::path& git_dir);
    static Result<void> commit_index(const std::filesystem::path& git_dir, const std::filesystem::path& next);

    // What refuses a write in the repository as it stands: the operation git
    // has in progress, or the unmerged entries of its index; nothing when a
    // write may go ahead. Looked at without taking any lock.
    static std::optional<std::string> refusal(const AgentRepo& repo);

private:
    GitWriteLock(std::unique_ptr<platform::UserFilesScope> files, RepositoryLock lock, std::filesystem::path file)
        : files_(std::move(files)),
          lock_(std::move(lock)),
          file_(std::move(file))
    {}
    std::unique_ptr<platform::UserFilesScope> files_;  // left last
    RepositoryLock lock_;
    std::filesystem::path file_;  // empty once moved from
};

// What a write answers while another git process holds the index lock.
inline constexpr std::string_view index_locked =
    "another git process is working in this repository (.git/index.lock); try again when it ends";

}  // namespace pelunox::agent_core
