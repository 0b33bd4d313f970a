#include "memory/memory_store.hpp"

#include <sys/stat.h>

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
    MemoryEntry entry;
};
using FolderCache = std::unordered_map<std::string, CachedFile>;

std::mutex g_cache_mu;
std::unordered_map<std::string, FolderCache> g_cache;

bool same_file(const CachedFile& c, const struct stat& st)
{
    return c.inode == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
           c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

std::vector<MemoryEntry> MemoryStore::load_dir(const fs::path& dir)
{
    std::vector<MemoryEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return out;
    FolderCache before;
    {
        std::lock_guard lock(g_cache_mu);
        if (auto found = g_cache.find(dir.string()); found != g_cache.end())
            before = std::move(found->second);
    }
    FolderCache now;
    for (const auto& item : it) {
        const fs::path& path = item.path();
        if (path.extension() != ".md")
            continue;
        std::string id = path.stem().string();
        if (!utf8_well_formed(id))
            continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string name = path.filename().string();
        if (auto c = before.find(name); c != before.end() && same_file(c->second, st)) {
            out.push_back(c->second.entry);
            now.emplace(std::move(name), std::move(c->second));
            continue;
        }
        auto text = stores::read_text_file(path);
        if (!text || !*text || !utf8_well_formed(**text))
            continue;
        out.push_back(MemoryEntry::parse(std::move(id), **text));
        now.emplace(std::move(name), CachedFile{st.st_ino, st.st_size, st.st_mtim, out.back()});
    }
    std::lock_guard lock(g_cache_mu);
    g_cache[dir.string()] = std::move(now);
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
