/*
 * Lists the published files of every workspace folder under a root and avoids parsing again those
 * whose version has not changed. A listing takes the root's previous snapshot under the mutex,
 * scans the disk without the lock, builds a fresh snapshot from what it finds, and swaps that in
 * at the end. Snapshots are not changed once stored, so threads can share them. The stored roots
 * are bounded by count, with a tick counter telling which was listed longest ago.
 */
#include "workflows/published_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "stores/file_version.hpp"

namespace pelunox::workflows {

namespace {

// A published file; null when it does not parse as a published workflow.
using KeptPublished = stores::Kept<PublishedPtr>;
using KeptPublishedFolder = std::unordered_map<std::string, KeptPublished>;

// The null for unparsable text is cached like any other value, so a bad file is not parsed again
// while its version holds.
PublishedPtr pc_parse(std::string_view text)
{
    auto p = models::PublishedWorkflow::parse(text);
    return p ? std::make_shared<const models::PublishedWorkflow>(std::move(*p)) : nullptr;
}

bool pc_is_dot(std::string_view name) { return name == "." || name == ".."; }

// Whether the entry of `dir_fd` is a folder, following links.
bool pc_is_folder(int dir_fd, const struct dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    // Some file systems report no entry type, and a link's type says nothing of its target; both
    // cases need the stat below.
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
    struct stat st {};
    return ::fstatat(dir_fd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder opened as `fd` (taken over and closed).
std::vector<std::string> pc_names(int fd)
{
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(fd);
    // fdopendir owns the descriptor only when it succeeds, so the failure path has to close it
    // here.
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (struct dirent* entry = ::readdir(dir))
        if (!pc_is_dot(entry->d_name))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

// What one listing found worth keeping. `files` is the total over all workspaces and includes
// files whose parsed value is null.
struct PublishedCache::Root {
    std::unordered_map<std::string, KeptPublishedFolder> workspaces;
    std::size_t files = 0;
};

PublishedCache::PublishedCache(std::chrono::nanoseconds settle) : settle_(settle) {}

PublishedCache::~PublishedCache() = default;

std::vector<std::pair<std::string, PublishedPtr>> PublishedCache::list(const std::filesystem::path& workflows_root)
{
    const std::string key = workflows_root.string();
    // This share keeps the old snapshot alive during the scan, even if another thread replaces or
    // evicts it meanwhile.
    std::shared_ptr<const Root> before;
    {
        std::lock_guard lock(mutex_);
        if (auto it = roots_.find(key); it != roots_.end())
            before = it->second.root;
    }
    std::vector<std::pair<std::string, PublishedPtr>> out;
    int root_fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        keep(key, nullptr);
        return out;
    }
    DIR* root_dir = ::fdopendir(root_fd);
    if (!root_dir) {
        ::close(root_fd);
        return out;
    }
    std::vector<std::string> workspaces;
    while (struct dirent* entry = ::readdir(root_dir))
        if (!pc_is_dot(entry->d_name) && pc_is_folder(root_fd, *entry))
            workspaces.emplace_back(entry->d_name);

    // Taken before any file is read, so a file modified during the scan looks too recent to be
    // kept.
    const auto now = std::chrono::system_clock::now();
    auto after = std::make_shared<Root>();
    for (const std::string& workspace : workspaces) {
        int fd = ::openat(root_fd, (workspace + "/.published").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const KeptPublishedFolder* kept_folder = nullptr;
        if (before)
            if (auto it = before->workspaces.find(workspace); it != before->workspaces.end())
                kept_folder = &it->second;
        KeptPublishedFolder folder;
        // pc_names closes the descriptor it gets, and `fd` is still needed to open the files, so
        // it receives a duplicate.
        for (const std::string& name : pc_names(::dup(fd))) {
            const KeptPublished* kept = nullptr;
            if (kept_folder)
                if (auto it = kept_folder->find(name); it != kept_folder->end())
                    kept = &it->second;
            auto file = stores::current_version(fd, name.c_str(), kept, pc_parse);
            if (!file)
                continue;
            // Must come before the move below, which empties `file`. A null value is kept but not
            // listed.
            if (file->value)
                out.emplace_back(workspace, file->value);
            if (file->version.settled(settle_, now))
                folder.emplace(name, std::move(*file));
        }
        ::close(fd);
        if (!folder.empty()) {
            // The size is counted before the folder is moved away.
            after->files += folder.size();
            after->workspaces.emplace(workspace, std::move(folder));
        }
    }
    ::closedir(root_dir);
    // The new snapshot holds only files met in this scan, so entries of deleted files and
    // workspaces vanish with the old one.
    keep(key, std::move(after));
    return out;
}

void PublishedCache::keep(const std::string& root, std::shared_ptr<const Root> kept)
{
    std::lock_guard lock(mutex_);
    roots_.erase(root);
    if (!kept || kept->files == 0)
        return;
    // The new slot gets the highest tick, so the eviction below never picks it: a ninth root
    // pushes out the one with the lowest tick.
    roots_[root] = Slot{std::move(kept), ++tick_};
    while (roots_.size() > kMaxRoots) {
        auto oldest = std::min_element(roots_.begin(), roots_.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        });
        roots_.erase(oldest);
    }
}

void PublishedCache::clear()
{
    std::lock_guard lock(mutex_);
    roots_.clear();
}

std::size_t PublishedCache::kept_files() const
{
    std::lock_guard lock(mutex_);
    std::size_t files = 0;
    for (const auto& [name, slot] : roots_)
        files += slot.root->files;
    return files;
}

}  // namespace pelunox::workflows
