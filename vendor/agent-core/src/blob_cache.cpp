#include "agent-core/src/blob_cache.hpp"

#include "agent-core/src/files.hpp"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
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
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec, static_cast<uint32_t>(st.st_mode)};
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

std::shared_ptr<BlobCache> BlobCache::of(const std::string& workdir, const std::filesystem::path& file)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::pair<uint64_t, std::shared_ptr<BlobCache>>> registry;
    static uint64_t uses = 0;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[workdir];
    slot.first = ++uses;
    if (!slot.second) {
        slot.second = std::make_shared<BlobCache>();
        slot.second->file_ = file;
        slot.second->load();
    }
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
    if (std::max(stamp.mtime_ns, stamp.ctime_ns) + settle_ns < read_started_ns) {
        cache_.entries_.insert_or_assign(rel, Entry{stamp, id, generation_});
        cache_.changed_ = true;
    } else if (cache_.entries_.erase(rel) > 0) {
        cache_.changed_ = true;
    }
}

void BlobCache::Session::finish(const ObjectDirs& dirs)
{
    size_t before = cache_.entries_.size();
    std::erase_if(cache_.entries_, [&](const auto& item) { return item.second.generation != generation_; });
    if (cache_.entries_.size() != before || !cache_.dirs_ || *cache_.dirs_ != dirs)
        cache_.changed_ = true;
    cache_.dirs_ = dirs;
    if (cache_.changed_ && !cache_.file_.empty()) {
        cache_.save();
        cache_.changed_ = false;
    }
}

// The file: a header line, the object folders' stamps, then one record per
// file (its path, its stamp and its blob id), all numbers little-endian as
// this machine writes them. Only this machine reads it back.
namespace {

constexpr std::string_view header = "pelunox blob cache 1\n";

void put(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

void put_stamp(std::string& out, const BlobCache::Stamp& s)
{
    put(out, &s.dev, sizeof s.dev);
    put(out, &s.ino, sizeof s.ino);
    put(out, &s.size, sizeof s.size);
    put(out, &s.mtime_ns, sizeof s.mtime_ns);
    put(out, &s.ctime_ns, sizeof s.ctime_ns);
    put(out, &s.mode, sizeof s.mode);
}

struct Reader {
    std::string_view rest;
    bool ok = true;
    template <typename T>
    T take()
    {
        T value{};
        if (rest.size() < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, rest.data(), sizeof value);
        rest.remove_prefix(sizeof value);
        return value;
    }
    std::string_view bytes(size_t n)
    {
        if (rest.size() < n) {
            ok = false;
            return {};
        }
        std::string_view out = rest.substr(0, n);
        rest.remove_prefix(n);
        return out;
    }
    BlobCache::Stamp stamp()
    {
        BlobCache::Stamp s;
        s.dev = take<uint64_t>();
        s.ino = take<uint64_t>();
        s.size = take<uint64_t>();
        s.mtime_ns = take<int64_t>();
        s.ctime_ns = take<int64_t>();
        s.mode = take<uint32_t>();
        return s;
    }
};

}  // namespace

void BlobCache::load()
{
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!std::string_view(bytes).starts_with(header))
        return;
    Reader r{std::string_view(bytes).substr(header.size())};
    ObjectDirs dirs{};
    for (Stamp& d : dirs)
        d = r.stamp();
    std::unordered_map<std::string, Entry> entries;
    auto count = r.take<uint64_t>();
    for (uint64_t i = 0; r.ok && i < count; ++i) {
        auto length = r.take<uint32_t>();
        std::string path(r.bytes(length));
        Stamp stamp = r.stamp();
        auto id_size = r.take<uint8_t>();
        std::string_view id = r.bytes(id_size);
        if (!r.ok || (id_size != 20 && id_size != 32))
            return;
        entries.insert_or_assign(std::move(path),
                                 Entry{stamp, ObjectId::from_bytes(reinterpret_cast<const unsigned char*>(id.data()), id_size), 0});
    }
    if (!r.ok || !r.rest.empty())
        return;
    entries_ = std::move(entries);
    dirs_ = dirs;
}

void BlobCache::save() const
{
    std::string out(header);
    out.reserve(header.size() + 257 * 44 + entries_.size() * 96);
    ObjectDirs dirs = dirs_.value_or(ObjectDirs{});
    for (const Stamp& d : dirs)
        put_stamp(out, d);
    auto count = static_cast<uint64_t>(entries_.size());
    put(out, &count, sizeof count);
    for (const auto& [path, entry] : entries_) {
        auto length = static_cast<uint32_t>(path.size());
        put(out, &length, sizeof length);
        out += path;
        put_stamp(out, entry.stamp);
        auto id_size = static_cast<uint8_t>(entry.id.size());
        put(out, &id_size, sizeof id_size);
        put(out, entry.id.data(), entry.id.size());
    }
    (void)write_file_replacing(file_, out);  // a cache that cannot be saved is rebuilt next time
}

}  // namespace pelunox::agent_core
