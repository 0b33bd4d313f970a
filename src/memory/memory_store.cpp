#include "memory/memory_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "stores/files.hpp"

namespace pelunox::memory {

namespace fs = std::filesystem;

std::filesystem::path memory_file(const fs::path& dir, std::string_view id)
{
    return dir / (sanitize_id(id) + ".md");
}

namespace {

// Every folder's entries as last read, by file name. A file is read again
// when its inode, size or change time differ; a listing replaces the
// folder's whole map, so files that went are forgotten with it.
struct CachedFile {
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    std::shared_ptr<const MemoryEntry> entry;
};

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using FolderCache = std::unordered_map<std::string, CachedFile, NameHash, std::equal_to<>>;

std::mutex g_cache_mu;
std::unordered_map<std::string, FolderCache> g_cache;

bool same_file(const CachedFile& c, const struct stat& st)
{
    return c.inode == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
           c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<std::shared_ptr<const MemoryEntry>> MemoryStore::load_dir_shared(const fs::path& dir)
{
    std::vector<std::shared_ptr<const MemoryEntry>> out;
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing)
        return out;
    const int dir_fd = ::dirfd(listing.get());
    FolderCache before;
    {
        std::lock_guard lock(g_cache_mu);
        if (auto found = g_cache.find(dir.string()); found != g_cache.end())
            before = std::move(found->second);
    }
    FolderCache now;
    now.reserve(before.size());
    out.reserve(before.size());
    while (const dirent* item = ::readdir(listing.get())) {
        // "<id>.md" with a non-empty id (".md" alone is a hidden file).
        std::string_view name = item->d_name;
        if (name.size() <= 3 || !name.ends_with(".md"))
            continue;
        std::string_view id = name.substr(0, name.size() - 3);
        if (!utf8_well_formed(id))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, item->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (auto c = before.find(name); c != before.end() && same_file(c->second, st)) {
            out.push_back(c->second.entry);
            now.insert(before.extract(c));
            continue;
        }
        auto text = stores::read_text_file(dir / name);
        if (!text || !*text || !utf8_well_formed(**text))
            continue;
        out.push_back(std::make_shared<const MemoryEntry>(MemoryEntry::parse(std::string(id), **text)));
        now.insert_or_assign(std::string(name), CachedFile{st.st_ino, st.st_size, st.st_mtim, out.back()});
    }
    std::lock_guard lock(g_cache_mu);
    g_cache[dir.string()] = std::move(now);
    return out;
}

std::vector<MemoryEntry> MemoryStore::load_dir(const fs::path& dir)
{
    std::vector<MemoryEntry> out;
    auto shared = load_dir_shared(dir);
    out.reserve(shared.size());
    for (const auto& e : shared)
        out.push_back(*e);
    return out;
}

Result<void> MemoryStore::save(const fs::path& dir, const MemoryEntry& entry)
{
    return stores::atomic_write_text(memory_file(dir, entry.id), entry.to_markdown());
}

Result<void> MemoryStore::save_new(const fs::path& dir, MemoryEntry& entry)
{
    const std::string base = sanitize_id(entry.id);
    const std::string text = entry.to_markdown();
    for (unsigned n = 1;; ++n) {
        std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
        if (TRY(stores::create_new_text(dir / (id + ".md"), text))) {
            entry.id = std::move(id);
            return ok();
        }
    }
}

bool MemoryStore::remove(const fs::path& dir, std::string_view id)
{
    std::error_code ec;
    return fs::remove(memory_file(dir, id), ec) && !ec;
}

}  // namespace pelunox::memory
