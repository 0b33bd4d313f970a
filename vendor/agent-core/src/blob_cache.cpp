#include "agent-core/src/blob_cache.hpp"

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/files.hpp"
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

namespace pelunox::agent_core {
namespace {

// How long a file must have stood unchanged before its id is remembered:
// longer than any file system's timestamp granularity.
constexpr int64_t settle_ns = 2'000'000'000;

// How long a page of a shared mapping can stay dirty: a write through a
// mapping to a page already dirty moves neither time, and the kernel writes
// the page back at the latest its dirty expiry and one writeback interval
// after it was first dirtied (which moved the times).
int64_t dirty_window_ns()
{
    static const int64_t ns = [] {
        auto centiseconds = [](const char* file, int64_t otherwise) {
            std::ifstream in(file);
            int64_t value = 0;
            return in >> value && value >= 0 ? value : otherwise;
        };
        // The kernel's defaults where the settings cannot be read.
        const int64_t dirty = centiseconds("/proc/sys/vm/dirty_expire_centisecs", 3000) +
                              centiseconds("/proc/sys/vm/dirty_writeback_centisecs", 500);
        return dirty * 10'000'000 + 1'000'000'000;
    }();
    return ns;
}
// From this size on a comparison's hashed id is kept on disk.
constexpr uint64_t large_file_bytes = 1 << 20;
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

std::shared_ptr<BlobCache> BlobCache::of(const std::string& workdir, const std::filesystem::path& file,
                                         std::optional<std::string> shared_repository)
{
    static std::mutex registry_mutex;
    static std::map<std::string, std::pair<uint64_t, std::shared_ptr<BlobCache>>> registry;
    static uint64_t uses = 0;
    std::lock_guard lock(registry_mutex);
    // One cache per working folder and repository: a folder can be the
    // working folder of more than one git folder.
    const std::string key = workdir + '\0' + file.string();
    auto& slot = registry[key];
    slot.first = ++uses;
    if (!slot.second) {
        slot.second = std::make_shared<BlobCache>();
        BlobCache* cache = slot.second.get();
        cache->file_ = file;
        try {
            cache->loading_ = std::async(std::launch::async, [cache] { cache->load(); });
        } catch (const std::system_error&) {
            cache->load();  // no thread to be had: read it here
        }
    }
    {
        std::lock_guard shared(slot.second->shared_mutex_);
        slot.second->shared_repository_ = std::move(shared_repository);
    }
    if (registry.size() > max_folders) {
        auto oldest = registry.begin();
        for (auto it = registry.begin(); it != registry.end(); ++it)
            if (it->second.first < oldest->second.first)
                oldest = it;
        registry.erase(oldest);
    }
    return registry[key].second;
}

BlobCache::~BlobCache()
{
    if (loading_.valid())
        loading_.wait();  // the load writes into this cache
}

std::vector<std::optional<ObjectId>> BlobCache::known_ids(const std::vector<std::string>& rels,
                                                          const std::vector<Stamp>& stamps)
{
    std::vector<std::optional<ObjectId>> out(rels.size());
    std::lock_guard lock(mutex_);
    if (loading_.valid())
        loading_.get();
    for (size_t i = 0; i < rels.size(); ++i) {
        if (auto it = entries_.find(rels[i]);
            it != entries_.end() && it->second.trusted && it->second.stamp == stamps[i])
            out[i] = it->second.id;
        else if (auto h = hashed_.find(rels[i]); h != hashed_.end() && h->second.first == stamps[i])
            out[i] = h->second.second;
    }
    return out;
}

void BlobCache::remember_hashed(const std::vector<std::string>& rels, const std::vector<Stamp>& stamps,
                                const std::vector<std::optional<ObjectId>>& ids, const std::vector<bool>& trusted)
{
    std::lock_guard lock(mutex_);
    if (loading_.valid())
        loading_.get();
    bool large = false;
    for (size_t i = 0; i < rels.size(); ++i)
        if (ids[i] && trusted[i]) {
            auto [it, fresh] = hashed_.try_emplace(rels[i], std::pair{stamps[i], *ids[i]});
            const bool changed = fresh || !(it->second.first == stamps[i]);
            it->second = {stamps[i], *ids[i]};
            large = large || (changed && stamps[i].size >= large_file_bytes);
        }
    // A large file's id is kept on disk too, so that a new process does not
    // read the whole file again while it stays as it is (git's index keeps
    // only the ids of files it has committed or staged).
    if (large)
        save_hashed();
}

BlobCache::Session::Session(BlobCache& cache) : cache_(cache), lock_(cache.mutex_)
{
    if (cache_.loading_.valid())
        cache_.loading_.get();
    generation_ = ++cache_.generation_;
    started_from_ = cache_.tree_;
}

BlobCache::Session::Place BlobCache::Session::place(const std::string& rel) const
{
    Place place;
    place.rel_ = &rel;
    if (auto it = cache_.entries_.find(rel); it != cache_.entries_.end())
        place.entry_ = &it->second;
    return place;
}

std::optional<ObjectId> BlobCache::Session::find(const Place& place, const Stamp& stamp) const
{
    const Entry* e = place.entry_;
    if (!e || !e->trusted || !(e->stamp == stamp))
        return std::nullopt;
    return e->id;
}

std::optional<ObjectId> BlobCache::Session::previous_tree() const { return cache_.tree_; }

bool BlobCache::Session::settled(const Stamp& stamp, int64_t read_started_ns)
{
    return std::max(stamp.mtime_ns, stamp.ctime_ns) + settle_ns < read_started_ns;
}

namespace {

// Whether a file so stamped changed within the window a mapping's page may
// stay dirty, long enough ago for its id to be remembered.
bool changed_within_dirty_window(const struct stat& st)
{
    const int64_t changed = std::max(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                     int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
    const int64_t now = wall_clock_ns();
    return S_ISREG(st.st_mode) && changed + settle_ns < now && changed + dirty_window_ns() >= now;
}

}  // namespace

bool BlobCache::open_for_writing(int fd)
{
    // The kernel grants a read lease only while no one has the file open
    // for writing; it is let go at once. A writer opening the file in that
    // moment breaks it, which signals the holder: with SIGURG, which does
    // nothing unless handled, rather than SIGIO, which ends the process.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return true;  // held for writing, or no lease to be had (not the owner's, say)
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

bool BlobCache::must_settle(int fd, const struct stat& st)
{
    return changed_within_dirty_window(st) && open_for_writing(fd);
}

void BlobCache::start_settling(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void BlobCache::wait_settled(int fd)
{
    // Written back, each page of a mapping is write protected again, so the
    // next write through it moves the file's times; a file with no dirty
    // page costs a look.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

void BlobCache::settle_pages(int fd, const struct stat& st)
{
    if (must_settle(fd, st))
        wait_settled(fd);
}

bool BlobCache::Session::record(Place& place, const Stamp& stamp, const ObjectId& id, uint32_t mode, bool trusted)
{
    // From here until finish the entries no longer describe that tree (the
    // file on disk still does: it changes only when this snapshot saves).
    cache_.tree_.reset();
    bool added = !place.entry_;
    if (added)  // a map's elements stay where they are as others are added
        place.entry_ = &cache_.entries_.try_emplace(*place.rel_).first->second;
    Entry& e = *place.entry_;
    bool same = !added && e.generation + 1 == generation_ && e.id == id && e.mode == mode;
    if (added || !(e.stamp == stamp) || e.id != id || e.mode != mode || e.trusted != trusted)
        cache_.changed_ = true;
    e.stamp = stamp;
    e.id = id;
    e.mode = mode;
    e.trusted = trusted;
    if (e.generation != generation_)
        ++recorded_;
    e.generation = generation_;
    return same;
}

std::vector<std::string> BlobCache::Session::unrecorded() const
{
    std::vector<std::string> out;
    if (recorded_ == cache_.entries_.size())
        return out;  // every entry is this snapshot's
    for (const auto& [rel, e] : cache_.entries_)
        if (e.generation != generation_)
            out.push_back(rel);
    return out;
}

bool BlobCache::Session::object_folders_unchanged(const ObjectDirs& now, const ObjectId& id) const
{
    const auto& dirs = cache_.dirs_;
    return dirs && id.size() > 0 && (*dirs)[id.data()[0]] == now[id.data()[0]] && (*dirs)[256] == now[256];
}

bool BlobCache::Session::object_folders_unchanged_all(const ObjectDirs& now) const
{
    return cache_.dirs_ && *cache_.dirs_ == now;
}

void BlobCache::Session::finish(const ObjectDirs& dirs, const ObjectId& tree,
                                std::unordered_map<std::string, ObjectId> gitlinks)
{
    size_t before = cache_.entries_.size();
    if (recorded_ != cache_.entries_.size())
        std::erase_if(cache_.entries_, [&](const auto& item) { return item.second.generation != generation_; });
    if (cache_.entries_.size() != before || !cache_.dirs_ || *cache_.dirs_ != dirs || cache_.gitlinks_ != gitlinks ||
        started_from_ != tree)
        cache_.changed_ = true;
    cache_.dirs_ = dirs;
    cache_.tree_ = tree;
    cache_.gitlinks_ = std::move(gitlinks);
    // Generations count finished snapshots from here: an entry recorded by
    // this one is "the last snapshot's" for the next.
    cache_.generation_ = generation_;
    if (cache_.changed_ && !cache_.file_.empty()) {
        cache_.save();
        cache_.changed_ = false;
    }
}

// The file: a header line, the object folders' stamps, then one record per
// file (its path, its stamp and its blob id), all numbers little-endian as
// this machine writes them. Only this machine reads it back.
namespace {

constexpr std::string_view header = "pelunox blob cache 2\n";

void put(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

void put_id(std::string& out, const ObjectId& id)
{
    auto size = static_cast<uint8_t>(id.size());
    put(out, &size, sizeof size);
    put(out, id.data(), id.size());
}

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
    // An id; a null one for size 0; `ok` false for any other size.
    ObjectId id()
    {
        auto size = take<uint8_t>();
        std::string_view bytes = this->bytes(size);
        if (size == 0)
            return ObjectId();
        if (size != 20 && size != 32)
            ok = false;
        if (!ok)
            return ObjectId();
        return ObjectId::from_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), size);
    }
};

}  // namespace

void BlobCache::load()
{
    load_hashed();
    std::string bytes;
    {
        Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st{};
        if (!fd || ::fstat(fd.get(), &st) != 0)
            return;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                return;
            got += static_cast<size_t>(n);
        }
    }
    if (!std::string_view(bytes).starts_with(header))
        return;
    Reader r{std::string_view(bytes).substr(header.size())};
    ObjectDirs dirs{};
    for (Stamp& d : dirs)
        d = r.stamp();
    ObjectId tree = r.id();
    std::unordered_map<std::string, ObjectId> gitlinks;
    auto links = r.take<uint64_t>();
    for (uint64_t i = 0; r.ok && i < links; ++i) {
        auto length = r.take<uint32_t>();
        std::string path(r.bytes(length));
        ObjectId id = r.id();
        gitlinks.insert_or_assign(std::move(path), id);
    }
    std::unordered_map<std::string, Entry> entries;
    auto count = r.take<uint64_t>();
    if (r.ok && count <= r.rest.size())
        entries.reserve(count);
    for (uint64_t i = 0; r.ok && i < count; ++i) {
        auto length = r.take<uint32_t>();
        std::string path(r.bytes(length));
        Entry e;
        e.stamp = r.stamp();
        e.id = r.id();
        e.mode = r.take<uint32_t>();
        e.trusted = r.take<uint8_t>() != 0;
        if (!r.ok || e.id.is_null())
            return;
        entries.insert_or_assign(std::move(path), std::move(e));
    }
    if (!r.ok || !r.rest.empty())
        return;
    entries_ = std::move(entries);
    dirs_ = dirs;
    if (!tree.is_null())
        tree_ = tree;
    gitlinks_ = std::move(gitlinks);
}

// The file of the large files' ids a comparison hashed: a header line, then
// for each its path, stamp and id.
constexpr std::string_view hashed_header = "pelunox hashed ids 1\n";

std::filesystem::path BlobCache::hashed_file() const
{
    return file_.parent_path() / (file_.filename().string() + "-hashed");
}

void BlobCache::load_hashed()
{
    std::string bytes;
    {
        Fd fd(::open(hashed_file().c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st{};
        if (!fd || ::fstat(fd.get(), &st) != 0)
            return;
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                return;
            got += static_cast<size_t>(n);
        }
    }
    if (!std::string_view(bytes).starts_with(hashed_header))
        return;
    Reader r{std::string_view(bytes).substr(hashed_header.size())};
    std::unordered_map<std::string, std::pair<Stamp, ObjectId>> read;
    auto count = r.take<uint64_t>();
    for (uint64_t i = 0; r.ok && i < count; ++i) {
        auto length = r.take<uint32_t>();
        std::string path(r.bytes(length));
        Stamp stamp = r.stamp();
        ObjectId id = r.id();
        if (!r.ok || id.is_null())
            return;
        read.insert_or_assign(std::move(path), std::pair{stamp, id});
    }
    if (r.ok && r.rest.empty())
        hashed_ = std::move(read);
}

void BlobCache::save_hashed() const
{
    std::string out(hashed_header);
    uint64_t count = 0;
    for (const auto& [path, known] : hashed_)
        count += known.first.size >= large_file_bytes ? 1 : 0;
    put(out, &count, sizeof count);
    for (const auto& [path, known] : hashed_) {
        if (known.first.size < large_file_bytes)
            continue;
        auto length = static_cast<uint32_t>(path.size());
        put(out, &length, sizeof length);
        out += path;
        put_stamp(out, known.first);
        put_id(out, known.second);
    }
    const platform::UserFilesScope users_files(shared_repository());
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    (void)write_file_replacing(hashed_file(), out);  // one that cannot be saved is hashed again next time
}

void BlobCache::save() const
{
    std::string out(header);
    out.reserve(header.size() + 257 * 44 + 64 + entries_.size() * 104);
    ObjectDirs dirs = dirs_.value_or(ObjectDirs{});
    for (const Stamp& d : dirs)
        put_stamp(out, d);
    put_id(out, tree_.value_or(ObjectId()));
    auto links = static_cast<uint64_t>(gitlinks_.size());
    put(out, &links, sizeof links);
    for (const auto& [path, id] : gitlinks_) {
        auto length = static_cast<uint32_t>(path.size());
        put(out, &length, sizeof length);
        out += path;
        put_id(out, id);
    }
    auto count = static_cast<uint64_t>(entries_.size());
    put(out, &count, sizeof count);
    for (const auto& [path, entry] : entries_) {
        auto length = static_cast<uint32_t>(path.size());
        put(out, &length, sizeof length);
        out += path;
        put_stamp(out, entry.stamp);
        put_id(out, entry.id);
        put(out, &entry.mode, sizeof entry.mode);
        uint8_t trusted = entry.trusted ? 1 : 0;
        put(out, &trusted, sizeof trusted);
    }
    const platform::UserFilesScope users_files(shared_repository());
    (void)write_file_replacing(file_, out);  // a cache that cannot be saved is rebuilt next time
}

std::optional<std::string> BlobCache::shared_repository() const
{
    std::lock_guard shared(shared_mutex_);
    return shared_repository_;
}

}  // namespace pelunox::agent_core
