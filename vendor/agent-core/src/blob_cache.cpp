#include "agent-core/src/blob_cache.hpp"

#include <chrono>
#include <map>

namespace pelunox::agent_core {
namespace {

// How long a file must have stood unchanged before its id is remembered:
// longer than any file system's timestamp granularity.
constexpr int64_t settle_ns = 2'000'000'000;
// How many working folders keep a cache; past that the oldest is dropped.
constexpr size_t max_folders = 32;

}  // namespace

int64_t wall_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

BlobCache::Stamp BlobCache::stamp_of(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

std::shared_ptr<BlobCache> BlobCache::of(const std::string& workdir)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::pair<uint64_t, std::shared_ptr<BlobCache>>> registry;
    static uint64_t uses = 0;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[workdir];
    slot.first = ++uses;
    if (!slot.second)
        slot.second = std::make_shared<BlobCache>();
    if (registry.size() > max_folders) {
        auto oldest = registry.begin();
        for (auto it = registry.begin(); it != registry.end(); ++it)
            if (it->second.first < oldest->second.first)
                oldest = it;
        registry.erase(oldest);
    }
    return registry[workdir].second;
}

std::optional<ObjectId> BlobCache::find(const std::string& rel, const Stamp& stamp) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rel);
    if (it == entries_.end() || !(it->second.first == stamp))
        return std::nullopt;
    return it->second.second;
}

void BlobCache::Generation::add(std::string rel, const Stamp& stamp, const ObjectId& id, int64_t read_started_ns)
{
    if (std::max(stamp.mtime_ns, stamp.ctime_ns) + settle_ns < read_started_ns)
        entries_.insert_or_assign(std::move(rel), std::pair(stamp, id));
}

void BlobCache::Generation::commit(BlobCache& cache)
{
    std::lock_guard lock(cache.mutex_);
    cache.entries_ = std::move(entries_);
}

}  // namespace pelunox::agent_core
