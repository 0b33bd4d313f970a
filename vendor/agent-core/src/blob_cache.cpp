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

BlobCache::ObjectDirs BlobCache::object_dirs(const std::filesystem::path& objects)
{
    ObjectDirs out{};
    static const char hex[] = "0123456789abcdef";
    std::string path = objects.string() + "/xx";
    for (size_t i = 0; i < 256; ++i) {
        path[path.size() - 2] = hex[i >> 4];
        path[path.size() - 1] = hex[i & 15];
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0)
            out[i] = stamp_of(st);
    }
    struct stat st{};
    if (::stat((objects / "pack").c_str(), &st) == 0)
        out[256] = stamp_of(st);
    return out;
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

BlobCache::Session::Session(BlobCache& cache)
    : cache_(cache), lock_(cache.mutex_), generation_(++cache.generation_)
{
}

std::optional<ObjectId> BlobCache::Session::find(const std::string& rel, const Stamp& stamp)
{
    auto it = cache_.entries_.find(rel);
    if (it == cache_.entries_.end() || !(it->second.stamp == stamp))
        return std::nullopt;
    it->second.generation = generation_;
    return it->second.id;
}

bool BlobCache::Session::object_folders_unchanged(const ObjectDirs& now, const ObjectId& id) const
{
    const auto& dirs = cache_.dirs_;
    return dirs && id.size() > 0 && (*dirs)[id.data()[0]] == now[id.data()[0]] && (*dirs)[256] == now[256];
}

void BlobCache::Session::remember(const std::string& rel, const Stamp& stamp, const ObjectId& id,
                                  int64_t read_started_ns)
{
    if (std::max(stamp.mtime_ns, stamp.ctime_ns) + settle_ns < read_started_ns)
        cache_.entries_.insert_or_assign(rel, Entry{stamp, id, generation_});
    else
        cache_.entries_.erase(rel);
}

void BlobCache::Session::finish(const ObjectDirs& dirs)
{
    std::erase_if(cache_.entries_, [&](const auto& item) { return item.second.generation != generation_; });
    cache_.dirs_ = dirs;
}

}  // namespace pelunox::agent_core
