#include "git_internal/sha256_views.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <ranges>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "agent-core/src/blob_cache.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/ignore.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"  // short_date
#include "git_internal/sha256_attributes.hpp"
#include "git_internal/sha256_repo.hpp"
#include "git_internal/sha256_worktree.hpp"

namespace pelunox::git_internal::sha256 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kLogLimit = 30;

std::string_view code_text(Code code)
{
    switch (code) {
    case Code::Untracked: return "?";
    case Code::Added: return "A";
    case Code::Modified: return "M";
    case Code::Deleted: return "D";
    case Code::Conflicted: return "U";
    }
    return "?";
}

// git's id of the blob the file holds, read in pieces; nothing when it
// cannot be read.
std::optional<ObjectId> hash_file(const std::string& full, uint64_t size, size_t id_size)
{
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // The id may be remembered for the file's stamp: see settle_pages.
    if (struct stat st{}; ::fstat(fd, &st) == 0)
        agent_core::BlobCache::settle_pages(fd, st);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, id_size == kIdSize ? EVP_sha256() : EVP_sha1(), nullptr);
    const std::string header = fmt::format("blob {}", size);
    EVP_DigestUpdate(ctx, header.data(), header.size() + 1);  // with its NUL
    uint64_t total = 0;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
    }
    ::close(fd);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out, &length);
    EVP_MD_CTX_free(ctx);
    if (!ok || total != size)
        return std::nullopt;  // changed while it was read: not the blob
    return ObjectId::from_bytes(out, length);
}

std::string read_path(const std::string& full)
{
    std::string out;
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return out;
}

// A tree flattened in path order: every non-tree entry by its path (bytes),
// each path held by the index it was read beside or by `names`.
struct FlatList {
    std::vector<std::pair<std::string_view, FlatEntry>> entries;
    std::deque<std::string> names;
};

// The working folder against a flattened tree, with git's index: what the
// status lists, in no particular order.
class WorktreeCompare {
    struct Tracked {
        std::string_view path;
        const FlatEntry* base = nullptr;     // the tree's
        const IndexEntry* staged = nullptr;  // the index's, at stage 0 and not skipped
        bool seen = false;                   // met in the working folder
    };
    // What one walk of part of the working folder holds: the ignore rules
    // of the folders it entered, what it found, the first error.
    struct Lane {
        agent_core::IgnoreFilter ignore;
        std::vector<Change> out;
        std::optional<Error> error;
    };
    // A folder left for a lane to walk, with the ignore rules above it.
    struct Pending {
        std::string folder;
        bool ignored = false;
        agent_core::IgnoreFilter ignore;
    };

public:
    WorktreeCompare(const Repository& repo, const FlatList& base, const Index& index, const Conversions& conversions)
        : repo_(repo),
          base_(base),
          index_(index),
          conversions_(conversions),
          root_(repo.workdir().native())
    {
        std::vector<const IndexEntry*> indexed;
        indexed.reserve(index.entries.size());
        const auto ignore_case = repo.config("core.ignorecase");
        const bool folding = ignore_case && (ascii_lower(*ignore_case) == "true" || ascii_lower(*ignore_case) == "yes" ||
                                             ascii_lower(*ignore_case) == "on" || *ignore_case == "1");
        for (const auto& e : index.entries) {
            if (folding && e.stage == 0)
                folded_.insert(ascii_lower(e.path));
            indexed.push_back(&e);
            if (e.stage != 0) {
                unmerged_.insert(e.path);
            } else if (e.skip_worktree) {
                if ((e.mode & 0170000) == 0040000)
                    sparse_folders_.push_back(e.path + "/");
                else
                    skipped_.insert(e.path);
            }
        }
        const auto by_path = [](const IndexEntry* a, const IndexEntry* b) { return a->path < b->path; };
        if (!std::is_sorted(indexed.begin(), indexed.end(), by_path))
            std::stable_sort(indexed.begin(), indexed.end(), by_path);
        // Every path the tree or the index holds, once, in byte order.
        tracked_.reserve(std::max(base.entries.size(), indexed.size()));
        auto b = base.entries.begin();
        size_t i = 0;
        while (b != base.entries.end() || i < indexed.size()) {
            Tracked t;
            if (i == indexed.size() || (b != base.entries.end() && b->first <= indexed[i]->path)) {
                t.path = b->first;
                t.base = &b->second;
                ++b;
            } else {
                t.path = indexed[i]->path;
            }
            for (; i < indexed.size() && indexed[i]->path == t.path; ++i)
                if (indexed[i]->stage == 0 && !indexed[i]->skip_worktree)
                    t.staged = indexed[i];
            tracked_.push_back(t);
        }
    }

    Result<std::vector<Change>> run()
    {
        // The library's status tells the repositories inside a SHA-1 one
        // apart its own way: a submodule or nested repository is left to it.
        if (repo_.id_size() != kIdSize) {
            auto gitlink = [](uint32_t mode) { return (mode & 0170000) == 0160000; };
            if (std::any_of(base_.entries.begin(), base_.entries.end(),
                            [&](const auto& e) { return gitlink(e.second.mode); }) ||
                std::any_of(index_.entries.begin(), index_.entries.end(), [&](const auto& e) { return gitlink(e.mode); }))
                return fail("the repository holds a submodule");
        }
        Lane lane;
        lane.ignore = agent_core::IgnoreFilter::load_exclude(
            repo_.common_dir(),
            agent_core::IgnoreFilter::user_file(repo_.config("core.excludesfile"), repo_.workdir()));
        walk_all(lane);
        for (const Tracked& t : tracked_) {
            if (!t.base || t.seen)
                continue;
            const std::string path(t.path);
            const FlatEntry& entry = *t.base;
            if (unmerged_.contains(path) || left_alone(path))
                continue;
            if ((entry.mode & 0170000) == 0160000) {
                struct stat st {};
                if (::lstat(full(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    continue;  // a submodule's folder, checked out or not
            }
            lane.out.push_back({path, Code::Deleted});
        }
        for (const std::string& path : unmerged_)
            lane.out.push_back({path, Code::Conflicted});
        if (lane.error)
            return fail(std::move(*lane.error));
        return std::move(lane.out);
    }

private:
    std::string full(std::string_view rel) const { return rel.empty() ? root_ : root_ + "/" + std::string(rel); }

    bool left_alone(const std::string& path) const
    {
        if (!skipped_.empty() && skipped_.contains(path))
            return true;
        return std::any_of(sparse_folders_.begin(), sparse_folders_.end(),
                           [&](const std::string& f) { return path.starts_with(f); });
    }

    // What the tree and the index hold at the path; nothing when neither does.
    Tracked* tracked(std::string_view path)
    {
        auto it = std::lower_bound(tracked_.begin(), tracked_.end(), path,
                                   [](const Tracked& t, std::string_view p) { return t.path < p; });
        return it != tracked_.end() && it->path == path ? &*it : nullptr;
    }
    bool tracks_below(const std::string& folder) const
    {
        const std::string prefix = folder + "/";
        auto it = std::lower_bound(tracked_.begin(), tracked_.end(), std::string_view(prefix),
                                   [](const Tracked& t, std::string_view p) { return t.path < p; });
        return it != tracked_.end() && it->path.starts_with(prefix);
    }

    // The working folder, its files stated on several threads where it
    // holds many and no conversion is to run: the folders nearest the top
    // are walked here until there are enough to share out, each lane then
    // walks whole folders below them.
    void walk_all(Lane& lane)
    {
        constexpr size_t kPerLane = 2000;
        const size_t lanes = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                               tracked_.size() / kPerLane + 1});
        if (lanes <= 1 || conversions_.active()) {
            walk("", false, lane, nullptr);
            return;
        }
        std::vector<Pending> pending;
        walk("", false, lane, &pending);
        for (int level = 0; level < 4 && !pending.empty() && pending.size() < 4 * lanes; ++level) {
            std::vector<Pending> below;
            for (Pending& p : pending) {
                lane.ignore = std::move(p.ignore);
                walk(p.folder, p.ignored, lane, &below);
            }
            pending = std::move(below);
        }
        std::vector<Lane> others(std::min(lanes, pending.size()));
        std::atomic<size_t> next{0};
        auto work = [&](Lane& mine) {
            for (size_t i; (i = next.fetch_add(1)) < pending.size();) {
                mine.ignore = std::move(pending[i].ignore);
                walk(pending[i].folder, pending[i].ignored, mine, nullptr);
            }
        };
        std::vector<std::thread> running;
        try {
            for (size_t i = 1; i < others.size(); ++i)
                running.emplace_back(work, std::ref(others[i]));
        } catch (const std::system_error&) {
            // No more threads to be had: this one walks what is left.
        }
        if (!others.empty())
            work(others[0]);
        for (std::thread& t : running)
            t.join();
        for (Lane& other : others) {
            lane.out.insert(lane.out.end(), std::make_move_iterator(other.out.begin()),
                            std::make_move_iterator(other.out.end()));
            if (!lane.error && other.error)
                lane.error = std::move(other.error);
        }
    }

    // The folder's files, then its folders: walked in turn, or left in
    // `pending` when given.
    void walk(const std::string& folder, bool ignored, Lane& lane, std::vector<Pending>* pending)
    {
        const std::string path = full(folder);
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        if (!ignored)
            lane.ignore.add_folder_rules(fd, folder);
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        // Files first, while the folder is open to state them in; the
        // folders below after it is closed.
        std::vector<std::string> folders;
        std::string rel = folder.empty() ? std::string() : folder + "/";
        const size_t stem = rel.size();
        while (dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == ".." || (folder.empty() && name == ".git"))
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                folders.emplace_back(name);
            } else if (type == DT_REG || type == DT_LNK) {
                rel.resize(stem);
                rel += name;
                visit_file(rel, ::dirfd(dir), e->d_name, ignored, lane);
            }
        }
        ::closedir(dir);
        for (const std::string& name : folders) {
            rel.resize(stem);
            rel += name;
            visit_folder(rel, ignored, lane, pending);
        }
    }

    void visit_folder(const std::string& rel, bool ignored, Lane& lane, std::vector<Pending>* pending)
    {
        if (Tracked* t = tracked(rel); t && t->base && (t->base->mode & 0170000) == 0160000) {
            t->seen = true;  // a submodule: its own repository says what changed in it
            if (std::string note = submodule_change(rel, t->base->id); !note.empty())
                lane.out.push_back({rel, Code::Modified, std::move(note)});
            return;
        }
        struct stat nested {};
        const bool repository = ::lstat((full(rel) + "/.git").c_str(), &nested) == 0;
        if (repository && repo_.id_size() != kIdSize && !lane.error) {
            lane.error = Error(fmt::format("{} holds a repository of its own", rel));
            return;
        }
        const bool below = tracks_below(rel);
        const bool ignored_here = ignored || agent_core::IgnoreFilter::is_ignored_here(lane.ignore.patterns(), rel, true);
        if (repository && !below) {
            if (!ignored_here)
                lane.out.push_back({rel + "/", Code::Untracked});  // as git lists a repository it does not track
            return;
        }
        if (ignored_here && !below)
            return;
        if (pending)
            pending->push_back({rel, ignored_here, lane.ignore});
        else
            walk(rel, ignored_here, lane, nullptr);
    }

    // What git's status says in brackets after a checked-out submodule:
    // "new commits" (its HEAD is not the recorded one), "modified content"
    // (a tracked file changed), "untracked content"; empty when none holds
    // or it is not checked out.
    std::string submodule_change(const std::string& rel, const ObjectId& recorded) const
    {
        auto sub = Repository::find(fs::path(full(rel)), nullptr, repo_.id_size() != kIdSize);
        if (!sub || !*sub || (*sub)->workdir().native() != full(rel))
            return {};
        auto head = (*sub)->head();
        auto tree = (*sub)->head_tree();
        if (!head || !*head || !tree)
            return {};
        std::vector<std::string> notes;
        if (**head != recorded)
            notes.push_back("new commits");
        bool modified = false, untracked = false;
        if (auto changes = changes_against(**sub, *tree))
            for (const Change& c : *changes)
                (c.code == Code::Untracked ? untracked : modified) = true;
        if (modified)
            notes.push_back("modified content");
        if (untracked)
            notes.push_back("untracked content");
        std::string out;
        for (const std::string& n : notes)
            out += (out.empty() ? "" : ", ") + n;
        return out;
    }

    // A file (or link) of the folder open as `dir`, by its name there.
    void visit_file(const std::string& rel, int dir, const char* name, bool ignored, Lane& lane)
    {
        if (!unmerged_.empty() && unmerged_.contains(rel))
            return;
        if (left_alone(rel))
            return;
        Tracked* t = tracked(rel);
        if (!t || !t->base) {
            if (t && t->staged)
                lane.out.push_back({rel, Code::Added});
            else if (!t && !folded_.empty() && folded_.contains(ascii_lower(rel)))
                ;  // under core.ignoreCase, the tracked file named so but for case
            else if (!ignored && !agent_core::IgnoreFilter::is_ignored_here(lane.ignore.patterns(), rel, false))
                lane.out.push_back({rel, Code::Untracked});
            return;
        }
        // Gone or no longer a file since it was listed: as if never met.
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            return;
        t->seen = true;
        const FlatEntry& entry = *t->base;
        const IndexEntry* cached = t->staged;
        if (!same(rel, st, entry, cached, lane))
            lane.out.push_back({rel, Code::Modified});
    }

    uint32_t disk_mode(const struct stat& st, uint32_t recorded) const
    {
        if (S_ISLNK(st.st_mode))
            return 0120000;
        // Without links, a file at a link's path is that link.
        if (!repo_.symlinks() && recorded == 0120000)
            return 0120000;
        if (!repo_.file_mode())
            return (recorded & 0170000) == 0100000 ? recorded : 0100644;
        return (st.st_mode & 0100) ? 0100755 : 0100644;
    }

    // Whether the file holds the recorded entry: git's index vouches for
    // it when the file's stamp is the one it saw and not too recent to
    // tell; else its bytes are hashed.
    bool same(const std::string& rel, const struct stat& st, const FlatEntry& entry, const IndexEntry* cached,
              Lane& lane) const
    {
        // A file marked assume-unchanged is what the index records, as git
        // takes it without looking at the disk.
        if (cached && cached->assume_unchanged)
            return cached->id == entry.id && cached->mode == entry.mode;
        const uint32_t mode = disk_mode(st, entry.mode);
        if (mode != entry.mode)
            return false;
        if (cached && cached->id == entry.id && stamp_matches(*cached, st, mode))
            return true;
        // A size other than the one the index took for the same blob is a
        // change, as git takes it, unhashed; a size of 0 may be no record.
        if (cached && cached->id == entry.id && !conversions_.active() && cached->size != 0 &&
            cached->size != static_cast<uint32_t>(st.st_size))
            return false;
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlink(full(rel).c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size())
                return false;
            target.resize(static_cast<size_t>(n));
            return blob_id(target, repo_.id_size()) == entry.id;
        }
        if (conversions_.active()) {
            // Compared as git stores it: through its line endings.
            auto cleaned = conversions_.clean(rel, read_path(full(rel)), [&]() -> std::optional<std::string> {
                auto blob = repo_.read(cached ? cached->id : entry.id);
                return blob ? std::optional<std::string>(std::move(blob->bytes)) : std::nullopt;
            });
            if (!cleaned) {
                if (!lane.error)
                    lane.error = cleaned.error();
                return false;
            }
            return blob_id(*cleaned, repo_.id_size()) == entry.id;
        }
        // In a SHA-1 repository, the ids the engine hashed before (its
        // status through the library keeps them too) spare reading a
        // large file again while it stays as it is.
        const bool remembered = repo_.id_size() != kIdSize && S_ISREG(st.st_mode);
        const agent_core::BlobCache::Stamp stamp = agent_core::BlobCache::stamp_of(st);
        if (remembered)
            // Only as the recorded blob: a file's bytes can change without
            // its times moving, and git reads a changed file every time.
            if (auto known = hash_cache().known_ids({rel}, {stamp}).front(); known && *known == entry.id)
                return true;
        const int64_t started = agent_core::wall_clock_ns();
        auto id = hash_file(full(rel), static_cast<uint64_t>(st.st_size), repo_.id_size());
        // Not for a stamp git's index holds but takes for racily clean:
        // git reads that file again until it writes its index anew.
        if (remembered && id)
            hash_cache().remember_hashed({rel}, {stamp}, {id},
                                         {agent_core::BlobCache::Session::settled(stamp, started) &&
                                          !(cached && stamp_recorded(*cached, st, mode) && racy(*cached))});
        return id && *id == entry.id;
    }

    // The engine's cache of the ids it hashed in this working folder,
    // opened when first needed.
    agent_core::BlobCache& hash_cache() const
    {
        std::call_once(hash_cache_opened_, [&] {
            hash_cache_ = agent_core::BlobCache::of(root_ + "/", repo_.git_dir() / "agent" / "blob-cache",
                                                    repo_.config("core.sharedrepository"));
        });
        return *hash_cache_;
    }

    bool stamp_matches(const IndexEntry& e, const struct stat& st, uint32_t mode) const
    {
        return stamp_recorded(e, st, mode) && !racy(e);
    }
    static bool stamp_recorded(const IndexEntry& e, const struct stat& st, uint32_t mode)
    {
        if (e.mode != mode || e.size != static_cast<uint32_t>(st.st_size) ||
            e.ino != static_cast<uint32_t>(st.st_ino) || e.mtime_s != static_cast<uint32_t>(st.st_mtim.tv_sec) ||
            e.mtime_ns != static_cast<uint32_t>(st.st_mtim.tv_nsec) ||
            e.ctime_s != static_cast<uint32_t>(st.st_ctim.tv_sec) ||
            e.ctime_ns != static_cast<uint32_t>(st.st_ctim.tv_nsec) || e.uid != static_cast<uint32_t>(st.st_uid) ||
            e.gid != static_cast<uint32_t>(st.st_gid))
            return false;
        return true;
    }
    // A file changed in the same second the index was written or later may
    // still carry the stamp the index holds (git's "racily clean" entry):
    // git reads such a file again at each look, and so does this.
    bool racy(const IndexEntry& e) const { return int64_t(e.mtime_s) >= index_.file_mtime_ns / 1'000'000'000; }

    const Repository& repo_;
    const FlatList& base_;
    const Index& index_;
    const Conversions& conversions_;
    std::string root_;
    std::set<std::string> unmerged_;
    std::unordered_set<std::string> skipped_;
    std::unordered_set<std::string> folded_;  // the index's paths in lower case, under core.ignoreCase
    std::vector<std::string> sparse_folders_;
    std::vector<Tracked> tracked_;  // by path
    mutable std::once_flag hash_cache_opened_;
    mutable std::shared_ptr<agent_core::BlobCache> hash_cache_;
};

// The ".gitattributes" files git reads: those it tracks.
std::vector<std::string> attribute_files(const FlatList& base, const Index& index)
{
    std::set<std::string> out;
    auto take = [&](std::string_view path) {
        if (path == ".gitattributes" || path.ends_with("/.gitattributes"))
            out.emplace(path);
    };
    for (const auto& [path, entry] : base.entries)
        take(path);
    for (const auto& e : index.entries)
        take(e.path);
    return {out.begin(), out.end()};
}

// The index's entries below the folder ("" for the top), as a range of
// its (sorted) entries.
std::pair<size_t, size_t> entries_below(const std::vector<IndexEntry>& entries, const std::string& folder)
{
    if (folder.empty())
        return {0, entries.size()};
    const std::string prefix = folder + "/";
    auto first = std::lower_bound(entries.begin(), entries.end(), prefix,
                                  [](const IndexEntry& e, const std::string& p) { return e.path < p; });
    auto last = first;
    while (last != entries.end() && last->path.starts_with(prefix))
        ++last;
    return {static_cast<size_t>(first - entries.begin()), static_cast<size_t>(last - entries.begin())};
}

// The tree flattened in path order as `Repository::flatten` flattens it,
// with what git's cached tree vouches for taken from the index unread: a
// folder whose cached tree is still valid and is the tree's own folder
// holds exactly the index's entries below it. Every other folder is read
// from the tree, and its sub-folders looked up in the cached tree again.
// The paths are the index's own or kept in `names`.
Result<FlatList> flatten_with_index(const Repository& repo, const ObjectId& tree, const Index& index)
{
    const auto by_path = [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; };
    const bool cached = index.cached_tree && std::is_sorted(index.entries.begin(), index.entries.end(), by_path);
    FlatList out;
    // Whether the folder's entries came from the index.
    auto from_index = [&](const std::string& folder, const ObjectId& id, const CachedTree& cached) {
        if (cached.entries < 0 || cached.id != id)
            return false;
        const auto [first, last] = entries_below(index.entries, folder);
        if (static_cast<int64_t>(last - first) != cached.entries)
            return false;
        // A conflict, a file only intended to be added or a folder kept
        // whole by a sparse index is not what the tree holds.
        for (size_t i = first; i < last; ++i) {
            const IndexEntry& e = index.entries[i];
            if (e.stage != 0 || e.intent_to_add || (e.mode & 0170000) == 0040000)
                return false;
        }
        for (size_t i = first; i < last; ++i)
            out.entries.emplace_back(index.entries[i].path, FlatEntry{index.entries[i].id, index.entries[i].mode});
        return true;
    };
    // A folder still to read, or a file to take, in the tree's order.
    struct Pending {
        std::string path;
        ObjectId id;
        uint32_t mode;
        const CachedTree* cached;
    };
    std::vector<Pending> pending{{"", tree, 0040000, cached ? &*index.cached_tree : nullptr}};
    size_t trees = 0;
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        if ((at.mode & 0170000) != 0040000) {
            out.names.push_back(std::move(at.path));
            out.entries.emplace_back(out.names.back(), FlatEntry{at.id, at.mode});
            continue;
        }
        if (at.cached && from_index(at.path, at.id, *at.cached))
            continue;
        if (++trees > 10'000'000)
            return fail("a tree holds too many trees");
        const std::vector<TreeEntry> entries = TRY(repo.read_tree(at.id));
        for (const TreeEntry& e : entries | std::views::reverse) {
            std::string path = at.path.empty() ? e.name : at.path + "/" + e.name;
            // No folder holds a path this long; a tree that holds itself
            // would nest without end.
            if (path.size() > 4096)
                return fail(fmt::format("tree {} nests deeper than a path can", tree.hex()));
            const CachedTree* child = nullptr;
            if (at.cached && (e.mode & 0170000) == 0040000)
                for (const CachedTree& c : at.cached->children)
                    if (c.name == e.name)
                        child = &c;
            pending.push_back({std::move(path), e.id, e.mode, child});
        }
    }
    // A tree out of git's order, or naming an entry twice, is taken as
    // `Repository::flatten` takes it: by path, the last one kept.
    const auto path_less = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(out.entries.begin(), out.entries.end(), path_less))
        std::stable_sort(out.entries.begin(), out.entries.end(), path_less);
    if (std::adjacent_find(out.entries.begin(), out.entries.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }) != out.entries.end()) {
        std::vector<std::pair<std::string_view, FlatEntry>> kept;
        for (size_t i = 0; i < out.entries.size(); ++i)
            if (i + 1 == out.entries.size() || out.entries[i + 1].first != out.entries[i].first)
                kept.push_back(out.entries[i]);
        out.entries = std::move(kept);
    }
    return out;
}

}  // namespace

Result<Conversions> conversions_of(const Repository& repo)
{
    const Index index = TRY(repo.index());
    const FlatList base = TRY(flatten_with_index(repo, TRY(repo.head_tree()), index));
    return Conversions::load(repo, attribute_files(base, index));
}

Result<std::vector<Change>> changes_against(const Repository& repo, const ObjectId& tree)
{
    const Index index = TRY(repo.index());
    const FlatList base = TRY(flatten_with_index(repo, tree, index));
    const Conversions conversions = Conversions::load(repo, attribute_files(base, index));
    return WorktreeCompare(repo, base, index, conversions).run();
}

namespace {

std::atomic<bool> sha1_log_served{true}, sha1_status_served{true};

// Whether this reader answers the views of a SHA-1 repository, rather
// than the library the engine writes through. Both give the same answers
// where this reader reads everything the repository holds; it is chosen
// there because it needs no library to be loaded, which costs a view in a
// new process more than the view itself. The status takes HEAD's side
// from git's index wherever the index's cached tree vouches for a folder,
// so it unpacks only the folders a staged change touched, and states the
// files of a large working folder on several threads, as git does. Either
// can be turned off (`serve_sha1_views`). The library keeps whatever this
// reader does not read as git does: a filter to run (configured for the
// repository, or named by an attribute), a format extension other than
// the object format, a working folder set in the config. A repository
// this reader cannot open or read (a split index, an unknown index
// extension, a damaged object) is left to the library too: see
// `own_answer`.
bool serves_sha1(const Repository& repo)
{
    if (repo.config("core.worktree"))
        return false;
    if (auto version = repo.config("core.repositoryformatversion"); version && *version != "0" && *version != "1")
        return false;
    for (const std::string& key : repo.config_keys())
        if ((key.starts_with("extensions.") && key != "extensions.objectformat") || key.starts_with("filter."))
            return false;
    return true;
}

// The repository holding the path, as the views find theirs: at or above
// it, else in its first child folder that holds one. A SHA-1 one only
// where `sha1` (the view's switch) is on and `serves_sha1` takes it;
// nothing otherwise, for the library's views to take it.
std::optional<Result<Repository>> view_repository(std::string_view path, bool nested,
                                                  const std::atomic<bool>* sha1 = nullptr)
{
    auto find = [&](bool sha1_too) -> std::optional<Result<Repository>> {
        bool other = false;
        if (auto repo = Repository::find(fs::path(path), &other, sha1_too))
            return repo;
        // Where another repository holds the path, it is that one's.
        if (!nested || other)
            return std::nullopt;
        return Repository::find_nested(fs::path(path), sha1_too);
    };
    if (auto repo = find(false))
        return repo;
    if (!sha1 || !sha1->load(std::memory_order_relaxed))
        return std::nullopt;
    auto repo = find(true);
    // The library says what is wrong with a SHA-1 repository this reader
    // cannot open.
    if (!repo || !*repo || !serves_sha1(**repo))
        return std::nullopt;
    return repo;
}

// The view's answer, or nothing where a SHA-1 repository's view failed
// here: the library reads it then, and says what is wrong when it fails
// too.
std::optional<Json> own_answer(const Repository& repo, Json answer)
{
    if (repo.id_size() != kIdSize && answer.value("ok", false) == false)
        return std::nullopt;
    return answer;
}

std::string root_of(const Repository& repo) { return path_text(repo.workdir()); }

// The path below the working folder ("" for the folder itself), bytes;
// nothing when it lies outside.
std::optional<std::string> below_root(const Repository& repo, std::string_view path)
{
    const std::string p = canonical_or_same(fs::absolute(fs::path(path))).native();
    std::string root = canonical_or_same(repo.workdir()).native();
    if (p == root)
        return std::string();
    if (!root.empty() && root.back() != '/')
        root += '/';
    if (!p.starts_with(root))
        return std::nullopt;
    std::string rest = p.substr(root.size());
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return rest;
}

Json failed(std::string root, std::string message, std::initializer_list<std::pair<const char*, Json>> empty)
{
    Json j = Json::object();
    j["ok"] = false;
    j["repo"] = true;
    j["root"] = std::move(root);
    j["error"] = std::move(message);
    for (const auto& [key, value] : empty)
        j[key] = value;
    return j;
}

std::string subject_of(std::string_view message)
{
    std::string text = utf8_lossy(message);
    if (size_t nl = text.find('\n'); nl != std::string::npos) {
        text.resize(nl);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

// The entry at the path in the tree (a sub-tree too); nothing when none.
Result<std::optional<TreeEntry>> entry_at(const Repository& repo, ObjectId tree, std::string_view path)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view name =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto found = TRY(repo.tree_entry(tree, name));
        if (!found || slash == std::string_view::npos)
            return found;
        if ((found->mode & 0170000) != 0040000)
            return std::optional<TreeEntry>();
        tree = found->id;
        start = slash + 1;
    }
}

// Whether the commit changed what stands at the path against its first
// parent (none: against nothing).
Result<bool> touches(const Repository& repo, const CommitInfo& commit, const std::string& path)
{
    auto mine = TRY(entry_at(repo, commit.tree, path));
    std::optional<TreeEntry> theirs;
    if (!commit.parents.empty()) {
        const CommitInfo parent = TRY(repo.read_shown_commit(commit.parents.front()));
        theirs = TRY(entry_at(repo, parent.tree, path));
    }
    if (!mine || !theirs)
        return mine.has_value() != theirs.has_value();
    return mine->id != theirs->id || mine->mode != theirs->mode;
}

// The commits of HEAD and every local branch, newest committer date first
// (ties in the order they were reached), as git's log shows them; with a
// path, only those that changed it.
Result<std::vector<std::pair<ObjectId, CommitInfo>>> walk_log(const Repository& repo,
                                                              const std::optional<std::string>& path, size_t limit)
{
    struct Queued {
        int64_t time;
        uint64_t order;
        ObjectId id;
        bool operator<(const Queued& other) const
        {
            return time != other.time ? time < other.time : order > other.order;
        }
    };
    std::priority_queue<Queued> queue;
    std::unordered_map<ObjectId, CommitInfo> read;
    std::unordered_set<ObjectId> queued;
    uint64_t order = 0;
    auto push = [&](const ObjectId& id) -> Result<void> {
        if (!queued.insert(id).second)
            return {};
        CommitInfo info = TRY(repo.read_shown_commit(id));
        queue.push({info.time, order++, id});
        read.emplace(id, std::move(info));
        return {};
    };
    // The agent's branches, HEAD, then the local branches.
    for (const auto& [name, id] : TRY(repo.refs_under("refs/agent/branches/")))
        TRY(push(id));
    if (auto head = TRY(repo.head()))
        TRY(push(*head));
    for (const auto& [name, id] : TRY(repo.local_branches()))
        TRY(push(id));
    std::vector<std::pair<ObjectId, CommitInfo>> out;
    while (!queue.empty() && out.size() < limit) {
        const ObjectId id = queue.top().id;
        queue.pop();
        CommitInfo info = std::move(read.at(id));
        read.erase(id);
        for (const ObjectId& parent : info.parents)
            TRY(push(parent));
        if (path && !TRY(touches(repo, info, *path)))
            continue;
        out.emplace_back(id, std::move(info));
    }
    return out;
}

// A commit as it is recorded, before any replacement, graft or shallow
// boundary.
Result<CommitInfo> recorded_commit(const Repository& repo, const ObjectId& id)
{
    Object object = TRY(repo.read(id));
    if (object.type != ObjectType::Commit)
        return fail(fmt::format("{} is not a commit", id.hex()));
    return parse_commit(object.bytes, repo.id_size());
}

// Whether the recorded commit changes what stands at `path` (a file, or
// anything in a folder) against its recorded first parent.
// A commit at a shallow clone's boundary, whose parents the clone lacks,
// is taken against the empty tree, as git's log shows it.
// What a walk has read already: the commits, and what stands at the path in
// each tree (a commit's tree is its child's parent tree, looked at twice).
struct PathWalkMemo {
    std::unordered_map<ObjectId, CommitInfo> commits;
    std::unordered_map<ObjectId, std::optional<TreeEntry>> at_path;
};

Result<CommitInfo> remembered_commit(const Repository& repo, const ObjectId& id, PathWalkMemo& memo)
{
    if (auto it = memo.commits.find(id); it != memo.commits.end())
        return it->second;
    CommitInfo read = TRY(recorded_commit(repo, id));
    return memo.commits.emplace(id, std::move(read)).first->second;
}

Result<bool> changes_path(const Repository& repo, const ObjectId& id, const CommitInfo& commit, const std::string& path,
                          PathWalkMemo& memo)
{
    ObjectId parent_tree = agent_core::empty_tree_id(repo.hash_kind());
    if (!commit.parents.empty() && !repo.shallow().contains(id))
        parent_tree = TRY(remembered_commit(repo, commit.parents.front(), memo)).tree;
    auto at = [&](const ObjectId& tree) -> Result<std::optional<TreeEntry>> {
        if (auto it = memo.at_path.find(tree); it != memo.at_path.end())
            return it->second;
        auto found = TRY(entry_at(repo, tree, path));
        return memo.at_path.emplace(tree, std::move(found)).first->second;
    };
    const auto before = TRY(at(parent_tree));
    const auto after = TRY(at(commit.tree));
    if (!before || !after)
        return before.has_value() != after.has_value();
    return before->id != after->id || before->mode != after->mode;
}

// The commits of a SHA-1 repository's log in the order the engine's history
// view lists them, as the library's log does: the tips (the agent's
// branches by name, HEAD, the local branches, loose ones by name before
// packed ones), each tip's run along first parents until another tip or a
// commit already listed, then the history below the runs, depth first along
// first parents, from the last run's end back to the first's. Parents are
// those git shows (shallow boundary, grafts, replacements); each commit's
// subject, date and the path it changes are its recorded ones.
Result<std::vector<std::pair<ObjectId, CommitInfo>>> walk_view_order(const Repository& repo,
                                                                     const std::optional<std::string>& path,
                                                                     size_t limit)
{
    std::vector<ObjectId> tips;
    std::unordered_set<ObjectId> tip_ids;
    auto add_tip = [&](const ObjectId& id) {
        if (tip_ids.insert(id).second)
            tips.push_back(id);
    };
    for (const auto& [name, id] : TRY(repo.refs_under("refs/agent/branches/")))
        add_tip(id);
    if (auto head = TRY(repo.head()))
        add_tip(*head);
    std::vector<ObjectId> packed_only;
    std::vector<bool> loose;
    const auto branches = TRY(repo.refs_under("refs/heads/", &loose));
    for (size_t i = 0; i < branches.size(); ++i) {
        if (loose[i])
            add_tip(branches[i].second);
        else
            packed_only.push_back(branches[i].second);
    }
    for (const ObjectId& id : packed_only)
        add_tip(id);

    std::vector<std::pair<ObjectId, CommitInfo>> out;
    std::unordered_map<ObjectId, std::vector<ObjectId>> shown_parents;
    auto parents_of = [&](const ObjectId& id) -> Result<std::vector<ObjectId>> {
        if (auto it = shown_parents.find(id); it != shown_parents.end())
            return it->second;
        CommitInfo shown = TRY(repo.read_shown_commit(id));
        return shown_parents.emplace(id, std::move(shown.parents)).first->second;
    };
    PathWalkMemo memo;
    // Lists the commit unless the path leaves it out; whether the list is full.
    auto visit = [&](const ObjectId& id) -> Result<bool> {
        CommitInfo recorded = TRY(remembered_commit(repo, id, memo));
        memo.commits.erase(id);  // visited once
        // Its parents as the log shows them, without reading it again.
        if (repo.shown_as_recorded(id))
            shown_parents.try_emplace(id, recorded.parents);
        if (path && !TRY(changes_path(repo, id, recorded, *path, memo)))
            return false;
        out.emplace_back(id, std::move(recorded));
        return out.size() >= limit;
    };
    std::unordered_set<ObjectId> seen;
    std::vector<std::vector<ObjectId>> ends;
    for (const ObjectId& tip : tips) {
        ObjectId id = tip;
        if (seen.contains(id))
            continue;
        for (bool first = true;; first = false) {
            if (seen.contains(id) || (!first && tip_ids.contains(id)))
                break;
            seen.insert(id);
            if (TRY(visit(id)))
                return out;
            std::vector<ObjectId> parents = TRY(parents_of(id));
            if (parents.size() != 1 || seen.contains(parents[0]) || tip_ids.contains(parents[0])) {
                ends.push_back(std::move(parents));
                break;
            }
            id = parents[0];
        }
    }
    std::vector<ObjectId> stack;
    for (auto end = ends.rbegin(); end != ends.rend(); ++end)
        for (auto p = end->rbegin(); p != end->rend(); ++p)
            if (!seen.contains(*p))
                stack.push_back(*p);
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second)
            continue;
        if (TRY(visit(id)))
            return out;
        for (const std::vector<ObjectId>& parents = TRY(parents_of(id)); const ObjectId& p : parents | std::views::reverse)
            if (!seen.contains(p))
                stack.push_back(p);
    }
    return out;
}

// The revision's tree: HEAD's for a blank revision or "HEAD".
std::optional<ObjectId> revision_tree(const Repository& repo, std::string_view revision)
{
    std::string text(unicode_trim(revision));
    if (text.empty() || text == "HEAD") {
        auto tree = repo.head_tree();
        return tree ? std::optional<ObjectId>(*tree) : std::nullopt;
    }
    auto id = repo.resolve_revision(text);
    if (!id)
        return std::nullopt;
    auto tree = repo.commit_tree(*id);
    return tree ? std::optional<ObjectId>(*tree) : std::nullopt;
}

// The working file's bytes as git compares them with a blob; as they are
// when they cannot be converted here.
std::string cleaned_or_same(const Repository& repo, const Conversions& conversions, const std::string& rel,
                            std::string bytes)
{
    if (!conversions.active())
        return bytes;
    auto out = conversions.clean(rel, bytes, [&]() -> std::optional<std::string> {
        auto tree = repo.head_tree();
        auto blob = tree ? repo.blob_at(*tree, rel) : Result<std::optional<std::string>>(std::nullopt);
        return blob ? *blob : std::nullopt;
    });
    return out ? std::move(*out) : bytes;
}

}  // namespace

namespace {

Json status_of(const Repository& r, std::string_view path)
{
    const std::string root = root_of(r);
    auto tree = r.head_tree();
    if (!tree)
        return failed(root, "git status failed: " + tree.error().message(), {{"status", Json::array()}});
    auto changes = changes_against(r, *tree);
    if (!changes)
        return failed(root, "git status failed: " + changes.error().message(), {{"status", Json::array()}});

    // Below the folder asked for, when it is one inside the working folder.
    std::string prefix;
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec))
        if (auto below = below_root(r, path); below && !below->empty())
            prefix = *below + "/";
    std::vector<std::string> untracked;
    std::vector<std::tuple<std::string, std::string_view, std::string>> changed;
    for (const Change& c : *changes) {
        if (!prefix.empty() && !c.path.starts_with(prefix))
            continue;
        if (c.code == Code::Untracked)
            untracked.push_back(utf8_lossy(c.path));
        else
            changed.emplace_back(utf8_lossy(c.path), code_text(c.code), c.submodule);
    }
    std::sort(untracked.begin(), untracked.end());
    std::sort(changed.begin(), changed.end());
    Json entries = Json::array();
    auto add = [&](const std::string& rel, std::string_view code, const std::string& submodule) {
        Json e = Json::object();
        e["path"] = root + "/" + rel;
        e["rel"] = rel;
        e["code"] = code;
        e["folder"] = false;
        if (!submodule.empty())
            e["submodule"] = submodule;
        entries.push_back(std::move(e));
    };
    for (const std::string& rel : untracked)
        add(rel, "?", {});
    for (const auto& [rel, code, submodule] : changed)
        add(rel, code, submodule);
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = true;
    j["root"] = root;
    j["status"] = std::move(entries);
    return j;
}

Json log_of(const Repository& r, std::string_view path)
{
    const std::string root = root_of(r);
    std::optional<std::string> filter;
    if (auto below = below_root(r, path); below && !below->empty())
        filter = *below;
    auto commits = r.id_size() == kIdSize ? walk_log(r, filter, kLogLimit) : walk_view_order(r, filter, kLogLimit);
    if (!commits)
        return failed(root, "git log failed: " + commits.error().message(), {{"commits", Json::array()}});
    Json list = Json::array();
    for (const auto& [id, info] : *commits) {
        Json e = Json::object();
        const std::string hex = id.hex();
        e["hash"] = hex;
        e["short"] = hex.substr(0, 7);
        e["date"] = short_date(info.time);
        e["subject"] = subject_of(info.message);
        list.push_back(std::move(e));
    }
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = true;
    j["root"] = root;
    j["commits"] = std::move(list);
    return j;
}

}  // namespace

void serve_sha1_views(bool log, bool status)
{
    sha1_log_served.store(log, std::memory_order_relaxed);
    sha1_status_served.store(status, std::memory_order_relaxed);
}

std::optional<Json> status_view(std::string_view path)
{
    auto repo = view_repository(path, true, &sha1_status_served);
    if (!repo)
        return std::nullopt;
    if (!*repo)
        return failed("", "git status failed: " + repo->error().message(), {{"status", Json::array()}});
    return own_answer(**repo, status_of(**repo, path));
}

std::optional<FileDiffResult> file_diff_view(std::string_view path, std::string_view revision)
{
    auto repo = view_repository(path, false);
    if (!repo || !*repo)
        return std::nullopt;
    const Repository& r = **repo;
    FileDiffResult out;
    out.commit = std::string(revision);
    out.repo = true;
    out.root = root_of(r);
    auto rel = below_root(r, path);
    if (!rel)
        return out;
    if (auto tree = revision_tree(r, revision))
        if (auto bytes = r.blob_at(*tree, *rel); bytes && *bytes)
            out.original = utf8_lossy(**bytes);
    const std::string text_rel = utf8_lossy(*rel);
    std::string current = read_path(r.workdir().native() + "/" + *rel);
    if (auto conversions = conversions_of(r))
        current = cleaned_or_same(r, *conversions, *rel, std::move(current));
    out.diff = utf8_lossy(unified_diff_text(out.original, utf8_lossy(current), text_rel));
    out.changed = !blank_text(out.diff);
    return out;
}

std::optional<Json> diff_view(std::string_view path, std::string_view revision_text)
{
    auto repo = view_repository(path, false);
    if (!repo)
        return std::nullopt;
    const std::string revision = blank_text(revision_text) ? std::string("HEAD") : std::string(revision_text);
    const std::initializer_list<std::pair<const char*, Json>> empty = {
        {"commit", utf8_lossy(revision)}, {"diff", ""}, {"changed", false}};
    if (!*repo)
        return failed("", "git diff failed: " + repo->error().message(), empty);
    const Repository& r = **repo;
    const std::string root = root_of(r);
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = true;
    j["root"] = root;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec)) {
        auto f = file_diff_view(path, revision);
        j["commit"] = utf8_lossy(f->commit);
        j["diff"] = f->diff;
        j["original"] = f->original;
        j["changed"] = f->changed;
        return j;
    }
    // The paths that differ from the revision, and from HEAD too for
    // another revision, below the folder asked for.
    auto head_tree = r.head_tree();
    if (!head_tree)
        return failed(root, "git diff failed: " + head_tree.error().message(), empty);
    const std::optional<ObjectId> tree = revision_tree(r, revision);
    std::vector<std::string> files;
    for (const ObjectId& base : std::set<ObjectId>{tree.value_or(*head_tree), *head_tree}) {
        auto changes = changes_against(r, base);
        if (!changes)
            return failed(root, "git diff failed: " + changes.error().message(), empty);
        for (const Change& c : *changes)
            files.push_back(c.path);
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (auto below = below_root(r, path); below && !below->empty())
        std::erase_if(files, [&](const std::string& rel) { return !rel.starts_with(*below + "/"); });
    auto conversions = conversions_of(r);
    if (!conversions)
        return failed(root, "git diff failed: " + conversions.error().message(), empty);
    FlatTree recorded;
    if (tree) {
        auto flat = r.flatten(*tree);
        if (!flat)
            return failed(root, "git diff failed: " + flat.error().message(), empty);
        recorded = std::move(*flat);
    }
    FolderDiff folder;
    for (const std::string& rel : files) {
        const std::string text_rel = utf8_lossy(rel);
        const std::string file = r.workdir().native() + "/" + rel;
        std::string committed;
        auto at = recorded.find(rel);
        if (at != recorded.end() && (at->second.mode & 0170000) != 0160000) {
            auto blob = r.read(at->second.id);
            if (!blob)
                return failed(root, "git diff failed: " + blob.error().message(), empty);
            committed = std::move(blob->bytes);
        }
        const std::string current = cleaned_or_same(r, *conversions, rel, read_path(file));
        folder.add(committed == current
                       ? mode_change_lines(at == recorded.end() ? 0 : at->second.mode, file, text_rel)
                       : unified_diff_text(utf8_lossy(committed), utf8_lossy(current), text_rel));
    }
    std::move(folder).put(j, revision, files);
    return j;
}

std::optional<Json> log_view(std::string_view path)
{
    auto repo = view_repository(path, true, &sha1_log_served);
    if (!repo)
        return std::nullopt;
    if (!*repo)
        return failed("", "git log failed: " + repo->error().message(), {{"commits", Json::array()}});
    return own_answer(**repo, log_of(**repo, path));
}

std::optional<Json> commit_files_view(std::string_view path, std::string_view commit)
{
    auto repo = view_repository(path, true);
    if (!repo)
        return std::nullopt;
    if (!*repo)
        return failed("", "git commit files failed: " + repo->error().message(), {{"files", Json::array()}});
    const Repository& r = **repo;
    const std::string root = root_of(r);
    const std::string trimmed(unicode_trim(commit));
    auto fail_with = [&](std::string message) { return failed(root, std::move(message), {{"files", Json::array()}}); };
    auto id = trimmed.size() == 2 * kIdSize ? ObjectId::parse(trimmed) : std::nullopt;
    if (!id) {
        if (r.resolve_revision(trimmed))
            return fail_with("'" + trimmed + "' is not a commit hash \u2014 pass the full hash");
        return fail_with("cannot resolve commit '" + trimmed + "'");
    }
    auto info = r.read_commit(*id);
    if (!info)
        return fail_with("'" + trimmed + "' is not a commit");
    ObjectId parent_tree = agent_core::empty_tree_id(agent_core::HashKind::Sha256);
    if (!info->parents.empty()) {
        auto parent = r.read_commit(info->parents.front());
        if (!parent)
            return fail_with("git commit files failed: " + parent.error().message());
        parent_tree = parent->tree;
    }
    auto before = r.flatten(parent_tree);
    auto after = r.flatten(info->tree);
    if (!before || !after)
        return fail_with("git commit files failed: " + (before ? after : before).error().message());
    std::set<std::string> paths;
    for (const auto& [p, e] : *before)
        paths.insert(p);
    for (const auto& [p, e] : *after)
        paths.insert(p);
    Json files = Json::array();
    for (const std::string& p : paths) {
        auto was = before->find(p);
        auto now = after->find(p);
        std::string_view code;
        if (was == before->end())
            code = "A";
        else if (now == after->end())
            code = "D";
        else if (was->second.id != now->second.id || was->second.mode != now->second.mode)
            code = "M";
        else
            continue;
        Json e = Json::object();
        const std::string rel = utf8_lossy(p);
        e["rel"] = rel;
        e["path"] = root + "/" + rel;
        e["code"] = code;
        files.push_back(std::move(e));
    }
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = true;
    j["root"] = root;
    j["commit"] = id->hex();
    j["files"] = std::move(files);
    return j;
}

}  // namespace pelunox::git_internal::sha256
