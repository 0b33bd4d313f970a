#include "agent-core/src/repo_lock.hpp"

#include <map>
#include <string>

#include <git2.h>

#include "agent-core/src/repo.hpp"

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
    std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    if (ec)
        return fail(Error(ec.message()).with_context("failed to resolve " + dir.string()));
    return canonical;
}

Result<RepositoryLock> RepositoryLock::acquire(const AgentRepo& repo)
{
    std::filesystem::path key = TRY(key_of(repo));
    std::shared_ptr<std::mutex> mutex = mutex_for(key.string());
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

}  // namespace pelunox::agent_core
