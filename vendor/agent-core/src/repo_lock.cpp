/*
 * Serialises writers to a repository, first between threads through a mutex looked up by canonical
 * path, then against other git processes through an exclusively created index.lock.
 * GitWriteLock::acquire takes both and asks refusal before and after creating the file;
 * commit_index may then swap in a new index. The process-wide set of held lock files tells the
 * destructor whether there is still a file to remove.
 */
#include "agent-core/src/repo_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <git2.h>

#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"

namespace pelunox::agent_core {
namespace {

// The mutex of a key, made on first use; entries no lock holds are dropped.
std::shared_ptr<std::mutex> mutex_for(const std::string& key)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard guard(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    // A new key gets an empty weak_ptr, whose lock() gives null just as an expired one's does, so
    // first use and reuse share the branch below.
    auto& slot = registry[key];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

}  // namespace

Result<std::filesystem::path> RepositoryLock::key_of(const AgentRepo& repo)
{
    const char* common = git2().repository_commondir(repo.raw());
    std::filesystem::path dir = common ? std::filesystem::path(common) : repo.git_dir();
    std::error_code ec;
    // Links are resolved so that two spellings of one folder give one key; a folder that does not
    // exist fails here, before any lock is taken.
    std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to resolve " + dir.string()));
    return canonical;
}

Result<RepositoryLock> RepositoryLock::acquire(const AgentRepo& repo)
{
    std::filesystem::path key = TRY(key_of(repo));
    std::shared_ptr<std::mutex> mutex = mutex_for(key.string());
    // The local shared_ptr keeps the registry entry alive during the wait, so later callers find
    // the same mutex. It is not recursive: a thread already holding this repository's lock, also
    // through a GitWriteLock, must not come here again.
    std::unique_lock lock(*mutex);
    return RepositoryLock(std::move(mutex), std::move(lock));
}

Result<std::optional<RepositoryLock>> RepositoryLock::try_acquire(const AgentRepo& repo)
{
    std::filesystem::path key = TRY(key_of(repo));
    std::shared_ptr<std::mutex> mutex = mutex_for(key.string());
    std::unique_lock lock(*mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::optional<RepositoryLock>();
    return std::optional<RepositoryLock>(RepositoryLock(std::move(mutex), std::move(lock)));
}

namespace {

// The index lock files this process holds.
std::mutex held_mutex;
// Compared as text, without resolving links, so held and commit_index need the git folder spelled
// as repo.git_dir() gave it to acquire.
std::set<std::string> held_files;

std::string lock_file_of(const std::filesystem::path& git_dir) { return (git_dir / "index.lock").string(); }

bool path_exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether git's index holds an entry of a merge stage. A plain index is
// looked through as read once for every reader (each write here looks
// before and after it takes the lock); any other through the library.
bool index_has_conflicts(const AgentRepo& repo)
{
    if (auto plain = snapshot::PlainIndex::read_shared(repo.git_dir() / "index"))
        return std::any_of(plain->entries().begin(), plain->entries().end(),
                           [](const snapshot::PlainIndex::Entry& e) { return e.stage != 0; });
    git_index* raw = nullptr;
    if (git2().repository_index(&raw, repo.raw()) != 0)
        return false;
    IndexPtr index(raw);
    return git2().index_has_conflicts(index.get()) != 0;
}

}  // namespace

std::optional<std::string> GitWriteLock::refusal(const AgentRepo& repo)
{
    const std::filesystem::path dir = repo.git_dir();
    struct InProgress {
        const char* entry;
        const char* what;
        const char* finish;
    };
    // The first entry found decides the message, ahead of the index checks, so a rebase stopped on
    // conflicts is reported as a rebase, not as unmerged paths.
    static constexpr InProgress states[] = {
        {"rebase-merge", "a rebase", "git rebase --continue or git rebase --abort"},
        {"rebase-apply", "a rebase", "git rebase --continue or git rebase --abort"},
        {"MERGE_HEAD", "a merge", "git commit or git merge --abort"},
        {"CHERRY_PICK_HEAD", "a cherry-pick", "git cherry-pick --continue or git cherry-pick --abort"},
        {"REVERT_HEAD", "a revert", "git revert --continue or git revert --abort"},
        {"BISECT_LOG", "a bisect", "git bisect reset"},
    };
    for (const InProgress& s : states)
        if (path_exists(dir / s.entry))
            return std::string(s.what) + " is in progress in this repository (.git/" + s.entry + "); finish it with " +
                   s.finish + " first";
    if (!repo.workdir())
        return std::nullopt;
    // Checked before anything is written: every write here ends in a full
    // index, which would drop the folders a sparse one keeps.
    if (snapshot::index_is_sparse(repo))
        return std::string("git's index is a sparse index (index.sparse=true), which this engine does not write; "
                           "nothing was changed");
    if (index_has_conflicts(repo))
        return std::string("git's index has unmerged paths; resolve the conflicts with git and commit first");
    return std::nullopt;
}

Result<GitWriteLock> GitWriteLock::acquire(const AgentRepo& repo)
{
    // Taken first so that threads of this process queue here instead of failing on each other's
    // index.lock.
    RepositoryLock lock = TRY(RepositoryLock::acquire(repo));
    if (auto refused = refusal(repo))
        return fail(*refused);
    auto files = std::make_unique<platform::UserFilesScope>(repo.config_value("core.sharedrepository"));
    std::string file = lock_file_of(repo.git_dir());
    // O_EXCL makes the test and the creation one step; the descriptor is closed at once because
    // the file's existence is the lock.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return fail(std::string(index_locked));
        return fail(
            Error(std::error_code(errno, std::generic_category()).message()).with_context("cannot create " + file));
    }
    ::close(fd);
    {
        std::lock_guard guard(held_mutex);
        held_files.insert(file);
    }
    // Built before the second look, so that a refusal there runs the destructor, which removes
    // index.lock and frees the repository.
    GitWriteLock out(std::move(files), std::move(lock), file);
    // Taken now, the lock also covers what another git may have begun
    // between the first look and the lock.
    if (auto refused = refusal(repo))
        return fail(*refused);
    return out;
}

// A moved-from path has unspecified content, so file_ is emptied explicitly for the destructor's
// test.
GitWriteLock::GitWriteLock(GitWriteLock&& other) noexcept
    : files_(std::move(other.files_)),
      lock_(std::move(other.lock_)),
      file_(std::exchange(other.file_, {}))
{}

// The body runs before the members are destroyed, so index.lock is gone before lock_ lets in the
// next waiting thread, whose exclusive create would otherwise fail.
GitWriteLock::~GitWriteLock()
{
    if (file_.empty())
        return;
    std::lock_guard guard(held_mutex);
    // Still ours only while it is listed: a committed lock became the index.
    if (held_files.erase(file_.string()))
        ::unlink(file_.c_str());
}

bool GitWriteLock::held(const std::filesystem::path& git_dir)
{
    std::lock_guard guard(held_mutex);
    return held_files.contains(lock_file_of(git_dir));
}

Result<void> GitWriteLock::commit_index(const std::filesystem::path& git_dir, const std::filesystem::path& next)
{
    std::lock_guard guard(held_mutex);
    std::string file = lock_file_of(git_dir);
    if (!held_files.contains(file))
        return fail("the index lock is not held");
    // index.lock is replaced in one step and never missing, so other git processes stay out;
    // rename cannot cross file systems, hence a `next` inside the git folder.
    if (std::rename(next.c_str(), file.c_str()) != 0)
        return fail(
            Error(std::error_code(errno, std::generic_category()).message()).with_context("cannot write " + file));
    if (std::rename(file.c_str(), (git_dir / "index").c_str()) != 0)
        return fail(Error(std::error_code(errno, std::generic_category()).message())
                        .with_context("cannot replace " + (git_dir / "index").string()));
    // Unlisted only after both renames: on a failure the destructor still removes index.lock, and
    // on success it leaves alone one that another git has created since. A second commit_index
    // under the same GitWriteLock is then refused.
    held_files.erase(file);
    return ok();
}

}  // namespace pelunox::agent_core
