#include "agent-core/src/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/blob_cache.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/content_filter.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/ignore.hpp"
#include "agent-core/src/rebase.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/tree_editor.hpp"
#include "agent-core/src/worktree_file.hpp"

namespace pelunox::agent_core::workspace {
namespace {

// A file or link the walk keeps: the open folder holding it, its name there,
// its relative path and its lstat.
using FileVisitor = std::function<Result<void>(const beneath::WalkEntry&)>;
// A nested repository (a submodule's folder): its relative path, the
// commit its gitlink records (a null id for a repository without commits,
// which git never adds) and whether the folder holds the repository itself
// rather than standing for a submodule that is not checked out.
using GitlinkVisitor =
    std::function<Result<void>(const std::string& rel, const ObjectId& commit, bool checked_out)>;

// What HEAD's tree holds at a path, looked up only for the entries an
// ignore rule matches and for submodule folders (usually few), so an
// ordinary snapshot never reads it.
class HeadTreeLookup {
public:
    explicit HeadTreeLookup(const AgentRepo& repo) : repo_(repo) {}

    enum class Kind { Nothing, File, Folder, Gitlink };
    struct Found {
        Kind kind = Kind::Nothing;
        ObjectId id;
    };
    Found at(const std::string& rel)
    {
        if (!loaded_) {
            loaded_ = true;
            ObjectId head = repo_.head_tree_id_or_empty();
            if (head != repo_.empty_tree())
                if (auto tree = lookup_tree(repo_.raw(), head))
                    tree_ = std::move(*tree);
        }
        if (!tree_)
            return {};
        git_tree_entry* entry = nullptr;
        if (git2().tree_entry_bypath(&entry, tree_.get(), rel.c_str()) != 0)
            return {};
        Found found;
        found.id = from_git_oid(git2().tree_entry_id(entry));
        switch (git2().tree_entry_type(entry)) {
        case GIT_OBJECT_TREE:
            found.kind = Kind::Folder;
            break;
        case GIT_OBJECT_COMMIT:
            found.kind = Kind::Gitlink;
            break;
        default:
            found.kind = Kind::File;
        }
        git2().tree_entry_free(entry);
        return found;
    }
    Kind kind_at(const std::string& rel) { return at(rel).kind; }

private:
    const AgentRepo& repo_;
    bool loaded_ = false;
    TreePtr tree_;
};

// The folders ".gitmodules" names ("path = ..."), where a submodule that is
// not checked out still stands for its gitlink.
std::unordered_set<std::string> submodule_paths(int root)
{
    std::unordered_set<std::string> out;
    auto bytes = beneath::read_file_at(root, ".gitmodules");
    if (!bytes)
        return out;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto trim = [](std::string_view t) {
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
                t.remove_suffix(1);
            return t;
        };
        line = trim(line);
        if (!line.starts_with("path"))
            continue;
        std::string_view value = trim(line.substr(4));
        if (!value.starts_with('='))
            continue;
        value = trim(value.substr(1));
        while (value.ends_with('/'))
            value.remove_suffix(1);
        if (!value.empty())
            out.insert(std::string(value));
    }
    return out;
}

// The commit HEAD names in the repository whose working folder is `folder`
// (a submodule or any other nested repository); nothing when the folder
// holds no repository git would take, or one without commits.
std::optional<ObjectId> nested_head(const std::filesystem::path& folder)
{
    git_repository* raw = nullptr;
    if (git2().repository_open(&raw, folder.c_str()) != 0)
        return std::nullopt;
    RepositoryPtr nested(raw);
    git_oid oid;
    if (git2().reference_name_to_id(&oid, raw, "HEAD") != 0)
        return std::nullopt;
    return from_git_oid(&oid);
}

// Whether the folder holds a repository libgit2 can open.
bool git_would_open(const std::filesystem::path& folder)
{
    git_repository* raw = nullptr;
    if (git2().repository_open(&raw, folder.c_str()) != 0)
        return false;
    git2().repository_free(raw);
    return true;
}

// The walk shared by snapshots and file lists: ".git" entries at any depth
// are left out; a folder holding a repository of its own is not entered but
// stands for its gitlink, as in git; an ignored folder is entered only when
// HEAD's tree holds a folder there, and inside it only the files HEAD's
// tree holds are kept.
Result<void> walk_worktree(const AgentRepo& repo, const std::filesystem::path& workdir, beneath::Stat stat,
                           const FileVisitor& on_file, const GitlinkVisitor& on_gitlink,
                           beneath::Listings listings = beneath::Listings::Fresh)
{
    // Each folder's ".gitignore" is read as the walk enters it, before any
    // entry of it is decided, so the folder is listed once. An ignored
    // folder's rules are never read (as in git); a folder holding a ".git"
    // that is no repository is a plain folder, its rules read like any.
    IgnoreFilter filter = repo.base_ignore_rules();
    HeadTreeLookup head(repo);
    std::unordered_set<std::string> ignored_dirs;  // entered only for tracked files
    Fd root = TRY(beneath::open_root(workdir));
    const std::unordered_set<std::string> submodules = submodule_paths(root.get());
    // The gitlink a folder stands for, if any; a null id for a repository
    // git would not add (one without commits): left out with all it holds.
    // `checked_out` tells whether the folder holds a repository at a commit.
    bool checked_out_here = false;
    auto gitlink_of = [&](const beneath::WalkEntry& e) -> std::optional<ObjectId> {
        checked_out_here = false;
        std::string dot_git = std::string(e.name) + "/.git";
        struct stat st{};
        bool has_git = ::fstatat(e.dir, dot_git.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!has_git && !submodules.contains(e.rel))
            return std::nullopt;
        std::optional<ObjectId> checked_out = has_git ? nested_head(workdir / e.rel) : std::nullopt;
        if (checked_out) {
            checked_out_here = true;
            return checked_out;
        }
        if (has_git && !git_would_open(workdir / e.rel))
            return std::nullopt;  // a ".git" folder that is no repository: the folder is plain
        // A submodule not checked out, or not yet at a commit: HEAD's
        // gitlink stands, as git's index keeps it.
        HeadTreeLookup::Found found = head.at(e.rel);
        if (found.kind == HeadTreeLookup::Kind::Gitlink)
            return found.id;
        if (has_git)
            return ObjectId();
        return std::nullopt;
    };
    return beneath::walk(root.get(), beneath::OnUnreadable::Fail, stat,
                         [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                             if (e.name == ".git")
                                 return beneath::Visit::Skip;
                             size_t slash = e.rel.rfind('/');
                             bool in_ignored = !ignored_dirs.empty() && slash != std::string::npos &&
                                               ignored_dirs.contains(e.rel.substr(0, slash));
                             bool folder = S_ISDIR(e.st.st_mode);
                             bool ignored = in_ignored || filter.is_ignored_here(e.rel, folder);
                             if (folder) {
                                 if (auto link = gitlink_of(e)) {
                                     bool kept = !ignored || head.kind_at(e.rel) == HeadTreeLookup::Kind::Gitlink;
                                     if (kept)
                                         TRY(on_gitlink(e.rel, *link, checked_out_here));
                                     return beneath::Visit::Skip;
                                 }
                                 if (!ignored)
                                     return beneath::Visit::Enter;
                                 if (head.kind_at(e.rel) != HeadTreeLookup::Kind::Folder)
                                     return beneath::Visit::Skip;
                                 ignored_dirs.insert(e.rel);
                                 return beneath::Visit::Enter;
                             }
                             if (worktree_mode(e.st) == 0 ||
                                 (ignored && head.kind_at(e.rel) != HeadTreeLookup::Kind::File))
                                 return beneath::Visit::Skip;
                             TRY(on_file(e));
                             return beneath::Visit::Skip;
                         },
                         [&](int dir, const std::string& rel) {
                             if (!ignored_dirs.contains(rel))
                                 filter.add_folder_rules(dir, rel);
                         },
                         listings);
}

// Whether the tree and every tree below it are stored (their files' blobs
// are checked one by one as they are reused).
bool tree_stored_whole(const AgentRepo& repo, const ObjectId& id)
{
    if (id == repo.empty_tree())
        return true;
    auto tree = lookup_tree(repo.raw(), id);
    if (!tree)
        return false;
    for (size_t i = 0, n = git2().tree_entrycount(tree->get()); i < n; ++i) {
        const git_tree_entry* e = git2().tree_entry_byindex(tree->get(), i);
        if (git2().tree_entry_type(e) == GIT_OBJECT_TREE && !tree_stored_whole(repo, from_git_oid(git2().tree_entry_id(e))))
            return false;
    }
    return true;
}

// Whether the object database still holds the blob (a cached id is used
// only then: unreferenced objects can be pruned between two snapshots).
bool blob_stored(git_odb* odb, const ObjectId& id)
{
    git_oid oid = to_git_oid(id);
    return odb && git2().odb_exists_ext(odb, &oid, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
}

}  // namespace

namespace {

// How many threads share per-file work: up to eight, one per thousand files.
size_t worker_count(size_t items)
{
    // Asked once: the C library reads it from /sys at every call.
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min<size_t>({8, cores, items / 1000});
}

// Runs `work(i)` for every i below `count`, split among several threads when
// there are many.
void for_each_index(size_t count, const std::function<void(size_t)>& work)
{
    auto run = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            work(i);
    };
    const size_t threads = worker_count(count);
    const size_t chunk = (count + std::max<size_t>(threads, 1) - 1) / std::max<size_t>(threads, 1);
    std::vector<std::thread> pool;
    size_t done_from = chunk;  // what the threads started here do not take is done below
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(run, std::min(count, t * chunk), std::min(count, (t + 1) * chunk));
            done_from = std::min(count, (t + 1) * chunk);
        } catch (const std::system_error&) {
            break;  // no more threads to be had
        }
    }
    run(0, std::min(count, chunk));
    run(done_from, count);
    for (std::thread& th : pool)
        th.join();
}

// The lstat of the files the walk lists, taken while the walk goes on (as
// git refreshes its index, by several threads): the listed paths go out in
// chunks to stamping threads as each chunk fills. A path that vanished
// meanwhile gets st_mode 0. `Path` is a string, or a view of a path that
// stays put (and is followed by a NUL) until the stamps are taken.
template <typename Path = std::string>
class Stamper {
public:
    explicit Stamper(int root) : root_(root) {}
    // The same, each of the first `room` stamps written straight into
    // `direct` (which `take` is then given), so that they are not copied
    // once taken.
    Stamper(int root, struct stat* direct, size_t room) : root_(root), direct_(direct), room_(room) {}
    Stamper(const Stamper&) = delete;
    Stamper& operator=(const Stamper&) = delete;
    ~Stamper() { drain(); }

    void add(const Path& rel) { add(rel, nullptr, 0); }
    // The same for an entry the walk met in the folder `folder` holds open,
    // named by the last `name_size` bytes of `rel`: it is stamped through
    // that folder, a lookup of one name rather than of every folder on the
    // way from the root.
    void add(const Path& rel, const std::shared_ptr<const Fd>* folder, size_t name_size)
    {
        if (!filling_) {
            filling_ = std::make_unique<Chunk>();
            filling_->rels.reserve(chunk_size);
            filling_->at.reserve(chunk_size);
            filling_->first = added_;
        }
        ++added_;
        Chunk& c = *filling_;
        c.rels.push_back(rel);
        const size_t name_at = rel.size() - std::min(name_size, rel.size());
        uint32_t where = 0;  // through the root
        if (folder && *folder && name_size > 0 && name_at <= 0xFFFF) {
            if (!c.folders.empty() && c.folders.back().get() == folder->get()) {
                where = static_cast<uint32_t>(c.folders.size()) << 16 | static_cast<uint32_t>(name_at);
            } else if (folders_held_.load(std::memory_order_relaxed) < folders_at_most) {
                // Each folder a chunk holds stays open until it is stamped:
                // only so many at once, the rest go through the root.
                folders_held_.fetch_add(1, std::memory_order_relaxed);
                c.folders.push_back(*folder);
                where = static_cast<uint32_t>(c.folders.size()) << 16 | static_cast<uint32_t>(name_at);
            }
        }
        c.at.push_back(where);
        if (c.rels.size() == chunk_size)
            publish();
    }

    // Every path added, in that order, and beside each its lstat (in
    // `stats`, which holds the stamps written straight into it already).
    template <typename Stats>
    void take(std::vector<Path>& files, Stats& stats)
    {
        if (filling_)
            publish();
        drain();
        files.reserve(added_);
        if (direct_) {
            stats.resize(added_);
        } else {
            stats.clear();
            stats.reserve(added_);
        }
        for (auto& c : chunks_) {
            std::move(c->rels.begin(), c->rels.end(), std::back_inserter(files));
            if (!direct_) {
                stats.insert(stats.end(), c->stats.begin(), c->stats.end());
            } else if (!c->stats.empty()) {
                std::copy(c->stats.begin(), c->stats.end(), stats.begin() + static_cast<std::ptrdiff_t>(c->first));
            }
        }
        chunks_.clear();
    }

private:
    static constexpr size_t chunk_size = 512;
    // Folders held open by chunks not yet stamped, at most.
    static constexpr size_t folders_at_most = 64;
    struct Chunk {
        std::vector<Path> rels;
        // Beside each path: 0 to stamp it through the root, else the place
        // (from 1) of its folder in `folders` in the upper half and where
        // its name starts in the path in the lower half.
        std::vector<uint32_t> at;
        std::vector<std::shared_ptr<const Fd>> folders;
        std::vector<struct stat> stats;  // when they are not written straight out
        size_t first = 0;                // the place of its first path among all added
    };

    void stamp(Chunk& c) const { stamp(c, root_); }
    void stamp(Chunk& c, int root) const
    {
        struct stat* out = nullptr;
        if (direct_ && c.first + c.rels.size() <= room_) {
            out = direct_ + c.first;
        } else {
            c.stats.resize(c.rels.size());
            out = c.stats.data();
        }
        for (size_t i = 0; i < c.rels.size(); ++i) {
            const uint32_t where = c.at[i];
            const int dir = where == 0 ? root : c.folders[(where >> 16) - 1]->get();
            const char* name = c.rels[i].data() + (where & 0xFFFF);
            if (::fstatat(dir, name, &out[i], AT_SYMLINK_NOFOLLOW) != 0)
                out[i].st_mode = 0;
        }
        folders_held_.fetch_sub(c.folders.size(), std::memory_order_relaxed);
        c.folders.clear();
        c.folders.shrink_to_fit();
        c.at = {};
    }

    void publish()
    {
        Chunk* c = filling_.get();
        chunks_.push_back(std::move(filling_));
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(c);
        }
        ready_.notify_one();
        // A thread more for every chunk out, up to the usual number; a small
        // folder (one chunk) is stamped by the walking thread alone.
        if (chunks_.size() > 1 && threads_.size() < worker_count(chunks_.size() * chunk_size)) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // no thread to be had: the walking thread stamps what is left
            }
        }
    }

    // Takes the next chunk out; nothing once the queue is empty and closed
    // (`wait`), or at once when empty (otherwise).
    Chunk* next(bool wait)
    {
        std::unique_lock lock(mutex_);
        if (wait)
            ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty())
            return nullptr;
        Chunk* c = queue_.front();
        queue_.pop_front();
        return c;
    }

    // Each stamping thread reaches the files through a descriptor of the
    // root of its own: threads sharing one would each count references on
    // the same open file at every lookup, which costs more than the lookup.
    void work()
    {
        Fd own(::openat(root_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int root = own.get() >= 0 ? own.get() : root_;
        while (Chunk* c = next(true))
            stamp(*c, root);
    }

    // No more chunks come: this thread stamps what is still queued, and the
    // stamping threads end.
    void drain()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        while (Chunk* c = next(false))
            stamp(*c);
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    const int root_;
    struct stat* const direct_ = nullptr;
    const size_t room_ = 0;
    size_t added_ = 0;
    mutable std::atomic<size_t> folders_held_{0};
    std::unique_ptr<Chunk> filling_;
    std::vector<std::unique_ptr<Chunk>> chunks_;  // in the order they were filled
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk*> queue_;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// git's own index, for the ids of the files it has seen unchanged: an entry
// whose recorded stat matches the file's, and whose file was not written in
// the same second as the index itself or later (git's "racily clean"
// entry), holds the file's id, as git's status takes it.
class GitIndexIds {
public:
    explicit GitIndexIds(const AgentRepo& repo)
    {
        const std::filesystem::path file = repo.git_dir() / "index";
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            return;
        index_mtime_ = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if ((plain_ = snapshot::PlainIndex::read_shared(file)))
            return;
        git_index* raw = nullptr;
        if (git2().repository_index(&raw, repo.raw()) == 0)
            index_.reset(raw);
    }

    // The index file as read, when it was read plainly.
    const snapshot::PlainIndex* plain() const { return plain_.get(); }
    // Whether the index holds the path (merged).
    bool holds(std::string_view rel) const { return recorded_of(rel).has_value(); }

    // The same as `id_of` for the file whose entry starts at that offset of
    // the plainly read index.
    std::optional<ObjectId> id_at_entry(size_t at, const struct stat& st, uint32_t mode) const
    {
        return id_if_unchanged(recorded_at(at), st, mode);
    }

    // The entry of a file git is told to take as it records it, whatever
    // its disk holds: one marked assume-unchanged or skip-worktree.
    std::optional<diff::FlatEntry> marked(std::string_view rel) const
    {
        std::optional<Recorded> r = recorded_of(rel);
        if (!r || !r->marked)
            return std::nullopt;
        return diff::FlatEntry{r->id, r->mode};
    }
    // Every entry so marked, in path order (listed once).
    const std::vector<std::pair<std::string, diff::FlatEntry>>& marked_entries() const
    {
        if (!marked_listed_) {
            marked_listed_ = true;
            if (plain_) {
                for (const snapshot::PlainIndex::Entry& e : plain_->entries())
                    if (e.stage == 0)
                        if (const Recorded r = recorded_at(e.at); r.marked)
                            marked_list_.emplace_back(std::string(e.path), diff::FlatEntry{r.id, r.mode});
            } else if (index_) {
                for (size_t i = 0, n = git2().index_entrycount(index_.get()); i < n; ++i)
                    if (const git_index_entry* e = git2().index_get_byindex(index_.get(), i);
                        e && GIT_INDEX_ENTRY_STAGE(e) == 0)
                        if (const Recorded r = recorded_of_entry(*e); r.marked)
                            marked_list_.emplace_back(e->path, diff::FlatEntry{r.id, r.mode});
            }
        }
        return marked_list_;
    }

    // The tree git's cache of trees records for the whole index, when that
    // tree holds exactly the index's entries: the index read plainly, every
    // entry merged, none an intent to add (which no tree holds) nor a
    // submodule (whose folder the walk may not meet). git drops the cached
    // root as soon as any entry changes, so a valid one is the tree git
    // would write for this index.
    std::optional<ObjectId> whole_tree() const
    {
        if (!plain_ || !plain_->cached_tree())
            return std::nullopt;
        for (const snapshot::PlainIndex::Entry& e : plain_->entries()) {
            if (e.stage != 0)
                return std::nullopt;
            const Recorded r = recorded_at(e.at);
            if (r.intent || (r.mode & 0170000) == 0160000)
                return std::nullopt;
        }
        return plain_->cached_tree();
    }
    // With the index read plainly: how many merged entries it has, the
    // place among them of the path's (looked for where the last was found
    // first), that entry's path, and whether it records that blob and mode.
    size_t merged_count() const
    {
        list_merged();
        return merged_.size();
    }
    std::optional<size_t> merged_place(std::string_view rel) const
    {
        if (!plain_)
            return std::nullopt;
        list_merged();
        const size_t last = last_found_.load(std::memory_order_relaxed);
        for (size_t at = last; at < std::min(last + 2, merged_.size()); ++at)
            if (merged_[at].first == rel) {
                if (at != last)
                    last_found_.store(at, std::memory_order_relaxed);
                return at;
            }
        auto it = std::lower_bound(merged_.begin(), merged_.end(), std::string_view(rel),
                                   [](const auto& e, std::string_view p) { return e.first < p; });
        if (it == merged_.end() || it->first != rel)
            return std::nullopt;
        last_found_.store(size_t(it - merged_.begin()), std::memory_order_relaxed);
        return size_t(it - merged_.begin());
    }
    std::string_view merged_path(size_t place) const { return merged_[place].first; }
    bool records_at_place(size_t place, const ObjectId& id, uint32_t mode) const
    {
        const Recorded r = recorded_at(merged_[place].second);
        return !r.intent && !r.marked && r.id == id && r.mode == mode;
    }

    std::optional<ObjectId> id_of(std::string_view rel, const struct stat& st, uint32_t mode) const
    {
        std::optional<Recorded> r = recorded_of(rel);
        if (!r)
            return std::nullopt;
        return id_if_unchanged(*r, st, mode);
    }

    // Whether git holds the file's stamp as it is now but takes the entry
    // for racily clean: git reads the file again at each look until it
    // writes its index anew, so an id read from it is not to be trusted
    // for that stamp either (it may change without its times moving).
    bool racily_clean(std::string_view rel, const struct stat& st, uint32_t mode) const
    {
        std::optional<Recorded> r = recorded_of(rel);
        return r && !r->intent && !r->marked && stamp_matches(*r, st, mode) && racy(*r);
    }
    // The same for the entry that starts at that offset of the plainly
    // read index.
    bool racily_clean_at(size_t at, const struct stat& st, uint32_t mode) const
    {
        const Recorded r = recorded_at(at);
        return !r.intent && !r.marked && stamp_matches(r, st, mode) && racy(r);
    }

    // Whether git's index records the file, merged, with that blob and mode
    // (not marked, nor an intent to add).
    bool records(std::string_view rel, const ObjectId& id, uint32_t mode) const
    {
        std::optional<Recorded> r = recorded_of(rel);
        return r && !r->intent && !r->marked && r->id == id && r->mode == mode;
    }

    // Whether git's index records the file with the id `id` and a size the
    // file no longer has: then it differs from that blob without a read, as
    // git's own status tells. `at` is where its entry starts in the plainly
    // read index, when known.
    bool size_differs(std::string_view rel, std::optional<size_t> at, const ObjectId& id, const struct stat& st) const
    {
        if (plain_) {
            if (!at) {
                if (merged_.empty())
                    for (const snapshot::PlainIndex::Entry& e : plain_->entries())
                        if (e.stage == 0)
                            merged_.emplace_back(e.path, e.at);
                auto it = std::lower_bound(merged_.begin(), merged_.end(), std::string_view(rel),
                                           [](const auto& e, std::string_view p) { return e.first < p; });
                if (it == merged_.end() || it->first != rel)
                    return false;
                at = it->second;
            }
            const uint32_t size = plain_->field(*at + 36);
            return plain_->id_at(*at + 40) == id && size != 0 && size != static_cast<uint32_t>(st.st_size);
        }
        if (!index_)
            return false;
        // A size of 0 is an entry whose file git has not looked at yet (one
        // a tree was read into), which tells nothing, as in git.
        const git_index_entry* e = git2().index_get_bypath(index_.get(), std::string(rel).c_str(), 0);
        return e && from_git_oid(&e->id) == id && e->file_size != 0 &&
               e->file_size != static_cast<uint32_t>(st.st_size);
    }

private:
    struct Recorded {
        int64_t ctime_s, ctime_ns, mtime_s, mtime_ns;
        uint32_t ino, mode, uid, gid, size;
        ObjectId id;
        bool marked = false;  // assume-unchanged or skip-worktree
        bool intent = false;  // an intent to add, which records no content
    };

    Recorded recorded_at(size_t at) const
    {
        const snapshot::PlainIndex& x = *plain_;
        // The flags, and the extended ones where the entry has them.
        const uint32_t flags = x.field(at + 60);
        const bool extended = (flags & 0x40000000u) != 0;
        return {x.field(at),
                x.field(at + 4),
                x.field(at + 8),
                x.field(at + 12),
                x.field(at + 20),
                x.field(at + 24),
                x.field(at + 28),
                x.field(at + 32),
                x.field(at + 36),
                x.id_at(at + 40),
                (flags & 0x80000000u) || (extended && (flags & 0x4000u)),
                extended && (flags & 0x2000u)};
    }
    static Recorded recorded_of_entry(const git_index_entry& e)
    {
        return {e.ctime.seconds,
                e.ctime.nanoseconds,
                e.mtime.seconds,
                e.mtime.nanoseconds,
                e.ino,
                e.mode,
                e.uid,
                e.gid,
                e.file_size,
                from_git_oid(&e.id),
                (e.flags & GIT_INDEX_ENTRY_VALID) || (e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE),
                (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0};
    }
    void list_merged() const
    {
        if (plain_ && merged_.empty())
            for (const snapshot::PlainIndex::Entry& e : plain_->entries())
                if (e.stage == 0)
                    merged_.emplace_back(e.path, e.at);
    }
    std::optional<Recorded> recorded_of(std::string_view rel) const
    {
        if (plain_) {
            // Paths are asked for in the walk's order, each a few times:
            // mostly the one found last or the next.
            std::optional<size_t> place = merged_place(rel);
            if (!place)
                return std::nullopt;
            return recorded_at(merged_[*place].second);
        }
        if (index_)
            if (const git_index_entry* e = git2().index_get_bypath(index_.get(), std::string(rel).c_str(), 0))
                return recorded_of_entry(*e);
        return std::nullopt;
    }

    std::optional<ObjectId> id_if_unchanged(const Recorded& r, const struct stat& st, uint32_t mode) const
    {
        if (r.intent)
            return std::nullopt;  // no content recorded
        if (r.marked)
            return r.id;  // git takes it as recorded without looking
        if (!stamp_matches(r, st, mode) || racy(r))
            return std::nullopt;
        return r.id;
    }

    static bool stamp_matches(const Recorded& r, const struct stat& st, uint32_t mode)
    {
        return r.mode == mode && r.size == static_cast<uint32_t>(st.st_size) &&
               r.ino == static_cast<uint32_t>(st.st_ino) && r.mtime_s == static_cast<uint32_t>(st.st_mtim.tv_sec) &&
               r.mtime_ns == st.st_mtim.tv_nsec && r.ctime_s == static_cast<uint32_t>(st.st_ctim.tv_sec) &&
               r.ctime_ns == st.st_ctim.tv_nsec && r.uid == static_cast<uint32_t>(st.st_uid) &&
               r.gid == static_cast<uint32_t>(st.st_gid);
    }
    // Racily clean: a file whose time is not older than the index's (in
    // whole seconds, as git compares them) may have changed after git
    // looked, its stamp unmoved (written through a shared mapping, say).
    bool racy(const Recorded& r) const { return r.mtime_s >= index_mtime_.first; }

    std::shared_ptr<const snapshot::PlainIndex> plain_;
    // Path and where its entry starts, for the merged entries; listed at
    // the first lookup by path.
    mutable std::vector<std::pair<std::string_view, size_t>> merged_;
    mutable std::atomic<size_t> last_found_{0};  // a place in merged_
    IndexPtr index_;
    std::pair<int64_t, int64_t> index_mtime_{};
    mutable bool marked_listed_ = false;
    mutable std::vector<std::pair<std::string, diff::FlatEntry>> marked_list_;
};

}  // namespace

std::set<std::string> marked_index_paths(const AgentRepo& repo)
{
    std::set<std::string> out;
    const GitIndexIds indexed(repo);
    for (const auto& [path, recorded] : indexed.marked_entries())
        out.insert(path);
    return out;
}

namespace {

// The largest file read ahead: a larger one is read by the walk alone.
constexpr off_t read_ahead_size = off_t(8) << 20;

// A file read and hashed ahead of the walk that takes it: its mode, its
// blob id, the time its read started, and its bytes when they are kept.
struct ReadAhead {
    bool read = false;   // read whole as a regular file
    bool whole = false;  // its bytes are kept
    uint32_t mode = 0;
    int64_t started_ns = 0;
    ObjectId id;
    std::string bytes;
};

// Reads and hashes the listed files (`files[to_read[k]]`) into `out[k]`, by
// up to eight threads, one per 64 files. Each thread takes its files a
// batch at a time: it opens the batch and starts the write-back of every
// page that may still be dirty in a shared mapping before it waits for the
// first, so that the disk takes a batch's pages together. A file that is
// not a regular one when opened, or cannot be read, is left unread (the
// walk reads it itself and reports what fails).
void read_files_ahead(int root, const std::vector<std::string>& files, const std::vector<size_t>& to_read,
                      std::vector<ReadAhead>& out)
{
    if (to_read.empty())
        return;
    constexpr size_t batch = 32;
    // The bytes kept for the walk to store, at most this many in all; past
    // it only ids are kept (the index's blobs, most of them).
    constexpr size_t kept_bound = size_t(32) << 20;
    std::atomic<size_t> next{0}, kept{0};
    auto work = [&] {
        Fd own(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int from = own.get() >= 0 ? own.get() : root;
        struct Open {
            size_t file;
            int fd;
            struct stat st;
            bool settle;
        };
        std::vector<Open> opened;
        opened.reserve(batch);
        // The folder of the last file, held open: the files come in the
        // walk's order, a folder's files one after the other, so most files
        // are opened beneath a folder already held (opened as the walk
        // opens folders, one name at a time and following no link).
        std::string held_folder;
        Fd held;
        auto folder_of = [&](const std::string& rel) -> int {
            const size_t slash = rel.rfind('/');
            if (slash == std::string::npos)
                return from;
            const std::string_view folder(rel.data(), slash);
            if (held.get() >= 0 && folder == held_folder)
                return held.get();
            held = Fd();
            held_folder.clear();
            auto parent = beneath::open_parent(from, rel, false);
            if (!parent || !*parent)
                return -1;
            held = std::move(**parent);
            held_folder.assign(folder);
            return held.get();
        };
        for (;;) {
            const size_t first = next.fetch_add(batch);
            if (first >= to_read.size())
                return;
            const int64_t started = wall_clock_ns();
            opened.clear();
            for (size_t k = first; k < std::min(to_read.size(), first + batch); ++k) {
                const std::string& rel = files[to_read[k]];
                if (!beneath::usable_path(rel))
                    continue;
                const int parent = folder_of(rel);
                if (parent < 0)
                    continue;
                const size_t slash = rel.rfind('/');
                const char* name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
                const int fd = ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
                if (fd < 0)
                    continue;
                struct stat st {};
                if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                    ::close(fd);
                    continue;
                }
                const bool settle = BlobCache::must_settle(fd, st);
                if (settle)
                    BlobCache::start_settling(fd);
                opened.push_back({k, fd, st, settle});
            }
            for (const Open& o : opened) {
                Fd fd(o.fd);
                try {
                    if (o.settle)
                        BlobCache::wait_settled(fd.get());
                    Result<std::string> read = beneath::read_open_file(fd.get(), o.st);
                    if (!read)
                        continue;
                    std::string bytes = std::move(*read);
                    git_oid oid;
                    if (git2().odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0)
                        continue;
                    ReadAhead& r = out[o.file];
                    r.mode = worktree_mode(o.st);
                    r.started_ns = started;
                    r.id = from_git_oid(&oid);
                    if (kept.fetch_add(bytes.size()) + bytes.size() <= kept_bound) {
                        r.bytes = std::move(bytes);
                        r.whole = true;
                    }
                    r.read = true;
                } catch (const std::bad_alloc&) {
                    // left to the walk, which reads it alone
                }
            }
        }
    };
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({8, cores, (to_read.size() + 63) / 64});
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others take their files
        }
    }
    work();
    for (std::thread& th : pool)
        th.join();
}

}  // namespace

Result<ObjectId> build_worktree_tree(const AgentRepo& repo, NestedRepositories* nested,
                                     std::vector<snapshot::CheckedFile>* checked)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    // A cache not read yet (the first snapshot since the start) is read
    // while the folder is walked; the session waits for it after the walk.
    std::shared_ptr<BlobCache> cache = BlobCache::of(workdir->string(), repo.git_dir() / "agent" / "blob-cache",
                                                       repo.config_value("core.sharedrepository"));

    // The walk lists the entries from the folders' listings alone; their
    // stamps are taken by other threads meanwhile.
    Fd root = TRY(beneath::open_root(*workdir));
    std::vector<std::string> files;
    std::vector<struct stat> stats;
    std::unordered_map<std::string, ObjectId> gitlinks;
    bool attributes_seen = false;
    {
        Stamper<> stamper(root.get());
        TRY(walk_worktree(repo, *workdir, beneath::Stat::TypeOnly, [&](const beneath::WalkEntry& e) -> Result<void> {
            attributes_seen = attributes_seen || e.name == ".gitattributes";
            stamper.add(e.rel, e.folder, e.name.size());
            return ok();
        }, [&](const std::string& rel, const ObjectId& commit, bool checked_out) -> Result<void> {
            if (nested && commit.is_null())
                nested->without_commits.push_back(rel);
            else if (nested && checked_out)
                nested->checked_out.push_back(rel);
            if (!commit.is_null())
                gitlinks.insert_or_assign(rel, commit);
            return ok();
        }));
        stamper.take(files, stats);
    }

    const std::shared_ptr<const ContentFilter> filter = ContentFilter::load(repo, attributes_seen);
    BlobCache::Session remembered(*cache);
    // Each file's place in the cache, looked up by several threads (lookups
    // only: nothing is recorded until they are done).
    std::vector<BlobCache::Session::Place> places(files.size());
    for_each_index(files.size(), [&](size_t i) { places[i] = remembered.place(files[i]); });
    git_odb* raw_odb = nullptr;
    if (git2().repository_odb(&raw_odb, repo.raw()) != 0)
        raw_odb = nullptr;
    GitPtr<git_odb, &Libgit2::odb_free> odb(raw_odb);
    const char* common = git2().repository_commondir(repo.raw());
    std::filesystem::path objects = std::filesystem::path(common ? common : repo.git_dir().c_str()) / "objects";
    const BlobCache::ObjectDirs dirs_before = BlobCache::object_dirs(objects);

    // The last snapshot's tree is the starting point when all of it is
    // still stored: then only what differs from it is edited and written.
    std::optional<ObjectId> base = remembered.previous_tree();
    if (base && !remembered.object_folders_unchanged_all(dirs_before) && !tree_stored_whole(repo, *base))
        base.reset();
    TreeEditor editor = TRY_CTX(TreeEditor::start(repo, base.value_or(repo.empty_tree())), "failed to edit tree");
    struct Placed {
        size_t file;
        ObjectId id;
        uint32_t mode;
    };
    std::vector<Placed> changed;
    const bool keep_gitlinks = base && remembered.previous_gitlinks() == gitlinks;
    bool wrote = false;  // an object was written, or the tree edited
    // With core.fileMode off the executable bit on disk is not looked at:
    // a file keeps the mode HEAD records for it, a new one is 100644.
    // Without links (core.symlinks off) a file at the path of HEAD's link
    // is that link, holding its target.
    std::optional<diff::FlatTree> head_modes;
    const bool file_mode = file_mode_tracked(repo), symlinks = symlinks_supported(repo);
    if (!file_mode || !symlinks)
        head_modes = diff::flat_tree(repo, repo.head_tree_id_or_empty()).value_or(diff::FlatTree{});
    auto tracked_mode = [&](const std::string& rel, uint32_t mode) -> uint32_t {
        if (!head_modes || (mode & 0170000) != 0100000)
            return mode;
        auto it = head_modes->find(rel);
        if (!symlinks && it != head_modes->end() && it->second.mode == 0120000)
            return 0120000;
        if (file_mode)
            return mode;
        if (it != head_modes->end() && (it->second.mode & 0170000) == 0100000)
            return it->second.mode;
        return 0100644;
    };
    // git's index: a file it marks assume-unchanged or skip-worktree is
    // committed as the index records it (its disk may hold a local
    // override, often a secret), and one whose stamp the index vouches for
    // takes the index's blob without being read or filtered again.
    const GitIndexIds indexed(repo);
    std::set<std::string_view> marked_on_disk;
    // With no snapshot to start from, git's index may vouch for a tree (a
    // clone's does): that tree, when stored whole, is the start instead, and
    // only what differs from the index's entries is edited (a file the
    // index does not record, or records with another blob or mode; an
    // entry whose file is not met).
    std::optional<ObjectId> index_base;
    if (!base)
        if (std::optional<ObjectId> vouched = indexed.whole_tree(); vouched && tree_stored_whole(repo, *vouched))
            if (auto started = TreeEditor::start(repo, *vouched)) {
                editor = std::move(*started);
                index_base = vouched;
            }
    std::vector<uint8_t> index_met(index_base ? indexed.merged_count() : 0, 0);
    // With core.ignoreCase on, a file named as a tracked one but for case
    // is that file to git, never a new one: it is not added.
    const std::optional<std::set<std::string>> folded = index_paths_ignoring_case(repo);
    // The files that must be read (a clone's, most of them) are read and
    // hashed ahead by several threads; the walk below takes what they found.
    // A file a filter converts, and one not read plainly, is read there.
    std::vector<size_t> to_read;  // in the walk's order
    for (size_t i = 0; i < files.size(); ++i) {
        const uint32_t mode = worktree_mode(stats[i]);
        if ((mode & 0170000) == 0100000 && !remembered.find(places[i], BlobCache::stamp_of(stats[i])) &&
            !indexed.id_of(files[i], stats[i], tracked_mode(files[i], mode)) && !indexed.marked(files[i]) &&
            tracked_mode(files[i], mode) != 0120000 && stats[i].st_size <= read_ahead_size &&
            !filter->converts(files[i]))
            to_read.push_back(i);
    }
    std::vector<ReadAhead> read_ahead(to_read.size());
    read_files_ahead(root.get(), files, to_read, read_ahead);
    size_t next_ahead = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& rel = files[i];
        ReadAhead* ahead = nullptr;
        if (next_ahead < to_read.size() && to_read[next_ahead] == i)
            ahead = &read_ahead[next_ahead++];
        uint32_t mode = tracked_mode(rel, worktree_mode(stats[i]));
        if (mode == 0)
            continue;  // gone since the listing, or no longer a file
        if (folded && folded->contains(lower_path(rel)) && !indexed.holds(rel))
            continue;
        BlobCache::Stamp stamp = BlobCache::stamp_of(stats[i]);
        if (!indexed.marked_entries().empty())
            if (std::optional<diff::FlatEntry> recorded = indexed.marked(rel)) {
                marked_on_disk.insert(rel);
                if (!remembered.record(places[i], stamp, recorded->id, recorded->mode, false) || !base)
                    changed.push_back({i, recorded->id, recorded->mode});
                continue;
            }
        std::optional<ObjectId> id;
        if (mode != 0120000)
            id = remembered.find(places[i], stamp);
        if (id && !remembered.object_folders_unchanged(dirs_before, *id) && !blob_stored(odb.get(), *id))
            id.reset();
        if (!id && mode != 0120000)
            if ((id = indexed.id_of(rel, stats[i], mode)) && !blob_stored(odb.get(), *id))
                id.reset();
        bool trusted = id.has_value();
        if (!id) {
            // Read ahead without its bytes (kept only up to a bound): its
            // blob must be stored already, or the file is read again.
            if (ahead && (!ahead->read || (!ahead->whole && !blob_stored(odb.get(), ahead->id))))
                ahead = nullptr;
            int64_t started = ahead ? ahead->started_ns : wall_clock_ns();
            WorktreeFile file;
            if (ahead) {
                file.present = true;
                file.mode = ahead->mode;
                file.bytes = std::move(ahead->bytes);
            } else {
                file = TRY_CTX(read_worktree_file(root.get(), rel), "failed to read " + rel);
            }
            if (!file.present)
                continue;
            if (ahead && (!ahead->whole || blob_stored(odb.get(), ahead->id))) {
                id = ahead->id;
            } else {
                // The blob is what git would store: the file through its
                // filter and line-ending conversion.
                if (file.mode != 0120000 && tracked_mode(rel, file.mode) != 0120000 && filter->converts(rel))
                    file.bytes = TRY(filter->clean_to_store(rel, std::move(file.bytes)));
                id = TRY(repo.write_blob(file.bytes));
            }
            wrote = true;
            // Changed between the stamp and the read: not trusted.
            const bool settled = tracked_mode(rel, file.mode) == mode && mode != 0120000 &&
                                 BlobCache::Session::settled(stamp, started);
            trusted = settled && !indexed.racily_clean(rel, stats[i], mode);
            // Read whole: when git's index records these bytes, its entry
            // can take the file's stat data, as git's own refresh gives it.
            if (checked && settled && indexed.records(rel, *id, mode))
                checked->push_back({rel, stats[i], *id, mode, started / 1'000'000'000});
            mode = tracked_mode(rel, file.mode);
        }
        const bool known = remembered.record(places[i], stamp, *id, mode, trusted);
        if (index_base) {
            if (std::optional<size_t> place = indexed.merged_place(rel)) {
                index_met[*place] = 1;
                if (indexed.records_at_place(*place, *id, mode))
                    continue;
            }
            changed.push_back({i, *id, mode});
        } else if (!known || !base) {
            changed.push_back({i, *id, mode});
        }
    }
    // The index's entries whose files were not met go first, as below.
    for (size_t place = 0; place < index_met.size(); ++place)
        if (!index_met[place])
            TRY_CTX(editor.remove(indexed.merged_path(place)), "tree remove failed");
    // What the last snapshot held and this one does not goes first, so a
    // file that became a folder (or the other way round) is placed after.
    if (base) {
        for (const std::string& rel : remembered.unrecorded()) {
            TRY_CTX(editor.remove(rel), "tree remove failed");
            wrote = true;
        }
        if (!keep_gitlinks)
            for (const auto& [rel, commit] : remembered.previous_gitlinks())
                if (!gitlinks.contains(rel)) {
                    TRY_CTX(editor.remove(rel), "tree remove failed");
                    wrote = true;
                }
    }
    for (const Placed& p : changed)
        TRY_CTX(editor.upsert(files[p.file], p.id, p.mode), "tree upsert failed");
    // A marked file not on disk is kept as the index records it too.
    for (const auto& [path, recorded] : indexed.marked_entries())
        if (!marked_on_disk.contains(path)) {
            TRY_CTX(editor.upsert(path, recorded.id, recorded.mode), "tree upsert failed");
            wrote = true;
        }
    // What a sparse checkout keeps off disk is committed as git's index
    // records it, never as deleted.
    if (auto sparse = snapshot::SparseCheckout::load(repo))
        for (const auto& [path, recorded] : sparse->skipped()) {
            TRY_CTX(editor.upsert(path, recorded.id, recorded.mode), "tree upsert failed");
            wrote = true;
        }
    if (!keep_gitlinks)
        for (const auto& [rel, commit] : gitlinks)
            TRY_CTX(editor.upsert(rel, commit, 0160000), "tree upsert failed");
    wrote = wrote || !base || !changed.empty() || (!keep_gitlinks && !gitlinks.empty());
    ObjectId tree = TRY_CTX(editor.write(), "tree write failed");
    // Nothing written: the object folders' stamps taken before stand (taking
    // them again could hide a removal made meanwhile from the next one).
    remembered.finish(wrote ? BlobCache::object_dirs(objects) : dirs_before, tree, std::move(gitlinks));
    return tree;
}

namespace {

// The blob id of the working file, hashed as a stream and stored nowhere.
std::optional<ObjectId> hash_worktree_file(int root, const std::filesystem::path& workdir, const std::string& rel,
                                           const struct stat& st, const ContentFilter& filter)
{
    git_oid oid;
    if (S_ISREG(st.st_mode) && filter.converts(rel)) {
        // Hashed as git stores it. A filter that cannot run leaves the
        // bytes as they are: the file then shows as changed, and a commit
        // of it is refused with the filter's reason.
        auto file = read_worktree_file(root, rel);
        if (!file || !file->present)
            return std::nullopt;
        std::string bytes = filter.clean(rel, file->bytes).value_or(file->bytes);
        if (git2().odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0)
            return std::nullopt;
        return from_git_oid(&oid);
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(root, rel.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return std::nullopt;
        if (git2().odb_hash(&oid, target.data(), static_cast<size_t>(n), GIT_OBJECT_BLOB) != 0)
            return std::nullopt;
        return from_git_oid(&oid);
    }
    if (git2().odb_hashfile(&oid, (workdir / rel).c_str(), GIT_OBJECT_BLOB) != 0)
        return std::nullopt;
    return from_git_oid(&oid);
}

// The place of each path in a list, found by the path's hash: one flat
// table of the hashes' low bits and places, probed in turn, so that a
// lookup costs a slot or two and one comparison of the path, and making it
// costs no allocation per path (a status looks up every file of the tree).
class PathPlaces {
public:
    template <typename Files>
    void build(const Files& files)
    {
        size_t size = 16;
        while (size < files.size() * 2)
            size *= 2;
        mask_ = size - 1;
        slots_.assign(size, Slot{});
        for (size_t i = 0; i < files.size(); ++i) {
            const size_t hash = std::hash<std::string_view>{}(files[i].first);
            size_t at = hash & mask_;
            while (slots_[at].place != 0)
                at = (at + 1) & mask_;
            slots_[at] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(i + 1)};
        }
    }

    template <typename Files>
    std::optional<size_t> find(const Files& files, std::string_view path) const
    {
        if (slots_.empty())
            return std::nullopt;
        const size_t hash = std::hash<std::string_view>{}(path);
        const auto high = static_cast<uint32_t>(hash >> 32);
        for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.place == 0)
                return std::nullopt;
            if (slot.high == high && files[slot.place - 1].first == path)
                return slot.place - 1;
        }
    }

private:
    struct Slot {
        uint32_t high = 0;   // the hash's upper half
        uint32_t place = 0;  // the place plus one; 0 for an empty slot
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// A tree's files, by path and also looked up by hash. Trees never change,
// so the last few flattened are kept for the next comparison with them.
struct FlatIndex {
    // In path order, each path pointing into `paths_from` or `tree_files`.
    std::vector<std::pair<std::string_view, diff::FlatEntry>> files;
    // The paths of a tree read from its objects, which `files` points to.
    std::vector<std::pair<std::string, diff::FlatEntry>> tree_files;
    // The index the paths of `files` point into, when read from one.
    std::shared_ptr<const snapshot::PlainIndex> paths_from;
    // The place of each path in `files`.
    PathPlaces by_path;
    // When `files` was read from git's index: that index, and where each
    // file's entry starts in it.
    std::shared_ptr<const snapshot::PlainIndex> index;
    std::vector<size_t> index_at;
};

// Every entry below the tree that is not a tree itself, in the tree's order,
// each path "/"-joined below `prefix`.
Result<void> append_tree_files(const AgentRepo& repo, const git_tree* tree, const std::string& prefix,
                               std::vector<std::pair<std::string, diff::FlatEntry>>& out)
{
    for (size_t i = 0, n = git2().tree_entrycount(tree); i < n; ++i) {
        const git_tree_entry* e = git2().tree_entry_byindex(tree, i);
        std::string path = prefix + git2().tree_entry_name(e);
        if (git2().tree_entry_type(e) == GIT_OBJECT_TREE) {
            TreePtr sub = TRY(lookup_tree(repo.raw(), from_git_oid(git2().tree_entry_id(e))));
            TRY(append_tree_files(repo, sub.get(), path + "/", out));
            continue;
        }
        out.emplace_back(std::move(path), diff::FlatEntry{from_git_oid(git2().tree_entry_id(e)),
                                                          static_cast<uint32_t>(git2().tree_entry_filemode_raw(e))});
    }
    return ok();
}

// The tree's files as git's index lists them, when the index says (in its
// cache of trees) that its entries are exactly that tree: git keeps it so
// after a commit or a checkout, and then no tree object needs reading.
// Nothing when the index is of another form or says otherwise.
bool files_from_index(const AgentRepo& repo, const ObjectId& tree, FlatIndex& out)
{
    std::shared_ptr<const snapshot::PlainIndex> index = snapshot::PlainIndex::read_shared(repo.git_dir() / "index");
    if (!index || index->cached_tree() != tree)
        return false;
    out.files.reserve(index->entries().size());
    out.index_at.reserve(index->entries().size());
    for (const snapshot::PlainIndex::Entry& e : index->entries()) {
        if (e.stage != 0) {
            out.files.clear();
            out.index_at.clear();
            return false;  // a conflict: the entries are no tree
        }
        // The index is kept with the listing: its paths are not copied.
        out.files.emplace_back(e.path, diff::FlatEntry{index->id_at(e.at + 40), index->field(e.at + 24)});
        out.index_at.push_back(e.at);
    }
    out.paths_from = index;
    out.index = std::move(index);
    return true;
}

Result<std::shared_ptr<const FlatIndex>> flat_index(const AgentRepo& repo, const ObjectId& tree)
{
    static std::mutex mutex;
    static std::vector<std::pair<ObjectId, std::shared_ptr<const FlatIndex>>> kept;  // the latest last
    constexpr size_t kept_at_most = 4;
    {
        std::lock_guard lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->first == tree) {
                auto found = it->second;
                kept.erase(it);
                kept.emplace_back(tree, found);
                return found;
            }
    }
    auto made = std::make_shared<FlatIndex>();
    if (files_from_index(repo, tree, *made)) {
    } else if (tree != repo.empty_tree()) {
        TreePtr root = TRY(lookup_tree(repo.raw(), tree));
        TRY(append_tree_files(repo, root.get(), "", made->tree_files));
        made->files.reserve(made->tree_files.size());
        for (const auto& [path, entry] : made->tree_files)
            made->files.emplace_back(path, entry);
    }
    // git's tree order lists a folder as its name and "/": the files come
    // out in path order already, but a tree git would not write may not.
    auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(made->files.begin(), made->files.end(), by_name)) {
        std::sort(made->files.begin(), made->files.end(), by_name);
        made->index.reset();
        made->index_at.clear();
    }
    made->by_path.build(made->files);
    std::lock_guard lock(mutex);
    if (kept.size() >= kept_at_most)
        kept.erase(kept.begin());
    kept.emplace_back(tree, made);
    return std::shared_ptr<const FlatIndex>(made);
}

types::ChangeState change_state(const ObjectId& id, uint32_t mode)
{
    return {id.is_null() ? std::string() : id.hex(), types::entry_kind(mode)};
}

}  // namespace

Result<std::vector<types::TreeChange>> changes_to_worktree(const AgentRepo& repo, const ObjectId& base,
                                                           NestedRepositories* nested)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    const std::shared_ptr<const FlatIndex> flat = TRY(flat_index(repo, base));
    const auto& recorded = flat->files;
    auto place_of = [&](const std::string& rel) -> std::optional<size_t> {
        return flat->by_path.find(flat->files, rel);
    };
    std::shared_ptr<BlobCache> cache = BlobCache::of(workdir->string(), repo.git_dir() / "agent" / "blob-cache",
                                                       repo.config_value("core.sharedrepository"));
    Fd root = TRY(beneath::open_root(*workdir));

    // Only the files `base` holds need a stamp and an id; every other file
    // is an addition whatever it holds, so it is never read.
    // Views of the paths `recorded` holds, each followed by a NUL there.
    std::vector<std::string_view> tracked;
    std::vector<size_t> places;  // of each tracked file in `recorded`
    places.reserve(recorded.size());
    // At most one stamp for each file of `base`, written there by the
    // stamping threads.
    std::vector<struct stat, snapshot::Unfilled<struct stat>> stats(recorded.size());
    std::vector<std::pair<std::string, diff::FlatEntry>> added;            // null ids but for gitlinks
    std::vector<std::optional<diff::FlatEntry>> present(recorded.size());  // what `base` holds, as it is now
    bool attributes_seen = false;
    {
        Stamper<std::string_view> stamper(root.get(), stats.data(), stats.size());
        TRY(walk_worktree(
            repo, *workdir, beneath::Stat::TypeOnly,
            [&](const beneath::WalkEntry& e) -> Result<void> {
                attributes_seen = attributes_seen || e.name == ".gitattributes";
                // A folder listed in name order meets its files in the
                // order `recorded` holds them: the one after the last found
                // is tried first.
                std::optional<size_t> at;
                if (const size_t next = places.empty() ? 0 : places.back() + 1;
                    next < recorded.size() && recorded[next].first == e.rel)
                    at = next;
                else
                    at = place_of(e.rel);
                if (at) {
                    stamper.add(recorded[*at].first, e.folder, e.name.size());
                    places.push_back(*at);
                } else {
                    added.emplace_back(e.rel, diff::FlatEntry{ObjectId(), S_ISLNK(e.st.st_mode) ? 0120000u : 0100644u});
                }
                return ok();
            },
            [&](const std::string& rel, const ObjectId& commit, bool checked_out) -> Result<void> {
                if (nested && commit.is_null())
                    nested->without_commits.push_back(rel);
                else if (nested && checked_out)
                    nested->checked_out.push_back(rel);
                if (commit.is_null())
                    return ok();
                if (auto at = place_of(rel))
                    present[*at] = diff::FlatEntry{commit, 0160000};
                else
                    added.emplace_back(rel, diff::FlatEntry{commit, 0160000});
                return ok();
            },
            // A comparison writes nothing: the folders' listings of the last
            // one stand while their stamps do.
            beneath::Listings::Remembered));
        stamper.take(tracked, stats);
    }

    // The cache's stamps, made only for the files the cache is asked about.
    auto stamp = [&](size_t i) { return BlobCache::stamp_of(stats[i]); };
    std::vector<std::optional<ObjectId>> ids(tracked.size());
    std::vector<bool> learned(tracked.size(), false);  // ids to remember for the next comparison
    const int64_t started = wall_clock_ns();
    auto trusted = [&](size_t i) {
        // A link is read again every time; a file only once it has settled.
        return !S_ISLNK(stats[i].st_mode) && BlobCache::Session::settled(stamp(i), started);
    };
    // git's index answers first: it holds the id of nearly every file a
    // status meets, and the base tree's files listed from this same index
    // give each file's entry at once. Its ids are not remembered: it
    // answers again as long as it stands. The cache is asked only for the
    // rest (files git has not seen as they are now), so a status of 50,000
    // files looks up a few paths there rather than all of them.
    std::optional<GitIndexIds> indexed;  // used by this thread alone
    if (!tracked.empty())
        indexed.emplace(repo);
    const bool same_index = indexed && flat->index && indexed->plain() == flat->index.get();
    std::vector<size_t> asked;  // of the cache
    for (size_t i = 0; i < tracked.size(); ++i) {
        const uint32_t mode = worktree_mode(stats[i]);
        if (mode == 0)
            continue;
        if (same_index)
            ids[i] = indexed->id_at_entry(flat->index_at[places[i]], stats[i], mode);
        else
            ids[i] = indexed->id_of(tracked[i], stats[i], mode);
        if (!ids[i])
            asked.push_back(i);
    }
    if (!asked.empty()) {
        std::vector<std::string> rels;
        std::vector<BlobCache::Stamp> asked_stamps;
        rels.reserve(asked.size());
        asked_stamps.reserve(asked.size());
        for (size_t i : asked) {
            rels.emplace_back(tracked[i]);
            asked_stamps.push_back(stamp(i));
        }
        std::vector<std::optional<ObjectId>> known = cache->known_ids(rels, asked_stamps);
        // A remembered id stands only where it is the one `base` records,
        // as git's index keeps the stamp of a file only while it holds the
        // recorded content: a file's bytes can change without its times
        // moving (written through a shared mapping, say), and a changed
        // file is read again each time, as git reads it.
        for (size_t k = 0; k < asked.size(); ++k)
            if (known[k] && *known[k] == recorded[places[asked[k]]].second.id)
                ids[asked[k]] = known[k];
    }
    const std::shared_ptr<const ContentFilter> filter = ContentFilter::load(repo, attributes_seen);
    // A regular file whose size is no longer the one git's index records
    // with the recorded blob has changed: it is not read (a large file
    // would cost its whole hash), and its new id stays unknown (null).
    std::vector<bool> changed_by_size(tracked.size(), false);
    if (indexed)
        for (size_t i = 0; i < tracked.size(); ++i) {
            if (ids[i] || !S_ISREG(stats[i].st_mode) || filter->converts(std::string(tracked[i])))
                continue;
            std::optional<size_t> at = same_index ? std::optional<size_t>(flat->index_at[places[i]]) : std::nullopt;
            if (indexed->size_differs(tracked[i], at, recorded[places[i]].second.id, stats[i]))
                changed_by_size[i] = true;
        }
    std::vector<size_t> unknown;  // hashed, by several threads when there are many
    for (size_t i = 0; i < tracked.size(); ++i)
        if (worktree_mode(stats[i]) != 0 && !ids[i] && !changed_by_size[i])
            unknown.push_back(i);
    for_each_index(unknown.size(), [&](size_t k) {
        const size_t i = unknown[k];
        ids[i] = hash_worktree_file(root.get(), *workdir, std::string(tracked[i]), stats[i], *filter);
        learned[i] = ids[i] && trusted(i) && *ids[i] == recorded[places[i]].second.id;
    });
    {
        // Only the ids hashed here are remembered.
        std::vector<std::string> rels;
        std::vector<BlobCache::Stamp> hashed_stamps;
        std::vector<std::optional<ObjectId>> hashed_ids;
        for (size_t k : unknown)
            if (learned[k] && !(same_index ? indexed->racily_clean_at(flat->index_at[places[k]], stats[k],
                                                                      worktree_mode(stats[k]))
                                           : indexed && indexed->racily_clean(tracked[k], stats[k],
                                                                              worktree_mode(stats[k])))) {
                rels.emplace_back(tracked[k]);
                hashed_stamps.push_back(stamp(k));
                hashed_ids.push_back(ids[k]);
            }
        if (!rels.empty())
            cache->remember_hashed(rels, hashed_stamps, hashed_ids, std::vector<bool>(rels.size(), true));
    }
    const bool file_mode = file_mode_tracked(repo), symlinks = symlinks_supported(repo);
    for (size_t i = 0; i < tracked.size(); ++i) {
        uint32_t mode = worktree_mode(stats[i]);
        if (mode == 0)
            continue;  // gone since the listing, or no longer a file
        if (changed_by_size[i])
            ids[i] = ObjectId();
        if (!ids[i])
            return fail("failed to read " + std::string(tracked[i]));
        // With core.fileMode off a file keeps the mode recorded for it;
        // without links, a file at a link's path is that link.
        const uint32_t was = recorded[places[i]].second.mode;
        if (!file_mode && (mode & 0170000) == 0100000 && (was & 0170000) == 0100000)
            mode = was;
        if (!symlinks && (mode & 0170000) == 0100000 && was == 0120000)
            mode = was;
        present[places[i]] = diff::FlatEntry{*ids[i], mode};
    }

    // A sparse checkout's skipped paths are as git's index records them,
    // whatever is (or is not) on disk there.
    if (auto sparse = snapshot::SparseCheckout::load(repo))
        for (const auto& [path, kept] : sparse->skipped())
            if (auto at = place_of(path))
                present[*at] = diff::FlatEntry{kept.id, kept.mode};

    // The changes of what `base` holds come in its path order; the additions
    // are sorted once and merged in.
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<types::TreeChange> out;
    out.reserve(added.size() + 16);
    auto next_added = added.begin();
    auto add_until = [&](const std::string_view* before) {
        for (; next_added != added.end() && (!before || next_added->first < *before); ++next_added)
            out.push_back({std::move(next_added->first),
                           types::Addition{change_state(next_added->second.id, next_added->second.mode)}});
    };
    for (size_t i = 0; i < recorded.size(); ++i) {
        const auto& [path, was] = recorded[i];
        if (present[i] && was == *present[i])
            continue;
        add_until(&path);
        if (!present[i]) {
            out.push_back({std::string(path), types::Deletion{change_state(was.id, was.mode)}});
        } else {
            types::ChangeState before = change_state(was.id, was.mode);
            types::ChangeState after = change_state(present[i]->id, present[i]->mode);
            auto flags = types::mode_flags(before.kind, after.kind);
            out.push_back({std::string(path), types::Modification{std::move(before), std::move(after), flags}});
        }
    }
    add_until(nullptr);
    return out;
}

Result<std::vector<std::string>> list_worktree_files(const AgentRepo& repo)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    std::vector<std::string> out;
    TRY(walk_worktree(repo, *workdir, beneath::Stat::TypeOnly, [&](const beneath::WalkEntry& e) -> Result<void> {
        out.push_back(e.rel);
        return ok();
    }, [&](const std::string& rel, const ObjectId& commit, bool) -> Result<void> {
        if (!commit.is_null())
            out.push_back(rel);
        return ok();
    }));
    std::stable_sort(out.begin(), out.end());
    return out;
}

Result<CreateCommitOutcome> commit_worktree_to_branch(const AgentRepo& repo, std::string_view branch,
                                                      std::string_view message, std::vector<tree::DiffSpec> specs)
{
    // On top of the branch's head, else HEAD's commit.
    CommitTarget target{std::string(branch), "refs/agent/branches/" + std::string(branch),
                        branch::resolve_branch_head(repo, branch)};
    if (!target.parent)
        if (auto head = repo.head_commit_id())
            target.parent = ObjectId::parse(*head);
    return commit_worktree_to_target(repo, target, message, std::move(specs));
}

std::string CommitTarget::label() const { return branch ? "'" + *branch + "'" : std::string("detached HEAD"); }

namespace {

std::optional<ObjectId> direct_ref(const AgentRepo& repo, const std::string& name)
{
    return commit::direct_reference(repo, name);
}

// Whether `ancestor` is `commit` or lies below it.
bool descends_from(const AgentRepo& repo, const ObjectId& commit, const ObjectId& ancestor)
{
    if (commit == ancestor)
        return true;
    auto base = repo.merge_base(commit, ancestor);
    return base && *base && **base == ancestor;
}

}  // namespace

CommitTarget commit_target(const AgentRepo& repo)
{
    CommitTarget out;
    std::optional<ObjectId> base;  // what the user has checked out
    git_reference* raw = nullptr;
    if (git2().reference_lookup(&raw, repo.raw(), "HEAD") == 0) {
        ReferencePtr head(raw);
        if (git2().reference_type(raw) == GIT_REFERENCE_SYMBOLIC) {
            std::string_view target = git2().reference_symbolic_target(raw);
            if (target.starts_with("refs/heads/"))
                out.branch = std::string(target.substr(11));
        }
    }
    if (auto hex = repo.head_commit_id())
        base = ObjectId::parse(*hex);
    if (!base)
        out.branch = repo.default_branch();  // no commit yet: the agent's history is the default branch's
    if (!out.branch && base) {
        // An agent branch of its own is checked out detached at its head.
        if (auto active = branch::active_branch(repo); active && !direct_ref(repo, "refs/heads/" + *active))
            if (auto tip = direct_ref(repo, "refs/agent/branches/" + *active); tip && descends_from(repo, *tip, *base))
                out.branch = *active;
    }
    out.ref = out.branch ? "refs/agent/branches/" + *out.branch : std::string("refs/worktree/agent/detached");
    std::optional<ObjectId> tip = direct_ref(repo, out.ref);
    if (out.branch)
        if (auto local = direct_ref(repo, "refs/heads/" + *out.branch))
            base = local;
    out.parent = tip && (!base || descends_from(repo, *tip, *base)) ? tip : base;
    return out;
}

Result<CreateCommitOutcome> commit_worktree_to_target(const AgentRepo& repo, const CommitTarget& target,
                                                      std::string_view message, std::vector<tree::DiffSpec> specs)
{
    ObjectId tree;
    std::vector<std::string> files;
    if (!specs.empty()) {
        // The paths are applied to the parent's tree, so that the new
        // commit changes those paths only.
        ObjectId base = repo.empty_tree();
        if (target.parent)
            base = TRY(repo.commit_tree_id(*target.parent));
        for (const tree::DiffSpec& spec : specs)
            files.push_back(spec.path);
        tree::CreateTreeOutcome made = TRY(tree::create_tree(repo, base, std::move(specs)));
        if (!made.new_tree)
            return fail("no changes to commit");
        tree = *made.new_tree;
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
    } else {
        tree = TRY(build_worktree_tree(repo));
    }
    std::string commit = TRY(commit::create_commit_on_ref(repo, target.ref, target.parent, tree, message));
    if (target.branch)
        (void)rebase::rebase_dependents(repo, *target.branch);  // stacked branches follow when they can
    if (files.empty()) {
        // The commit exists: a listing that fails now must not report it as
        // failed (a retry would commit twice), so the list is left empty.
        if (auto listed = list_worktree_files(repo))
            files = std::move(*listed);
    }
    return CreateCommitOutcome{std::move(commit), std::move(files), target.branch};
}

Result<void> checkout_tree(const AgentRepo& repo, const ObjectId& tree) { return snapshot::checkout_tree(repo, tree); }

Result<SwitchOutcome> switch_branch(const AgentRepo& repo, std::string_view branch)
{
    std::optional<std::string> previous = repo.current_branch();
    auto head = branch::resolve_branch_head(repo, branch);
    if (!head)
        return fail("branch '" + std::string(branch) + "' not found");
    ObjectId tree = TRY(repo.commit_tree_id(*head));
    // What the index holds staged is kept where the branches agree, as in
    // git; a staged change the branch would replace stops the switch
    // before anything is written.
    const diff::FlatTree from = TRY(diff::flat_tree(repo, repo.head_tree_id_or_empty()));
    const diff::FlatTree to = TRY(diff::flat_tree(repo, tree));
    snapshot::CarriedIndex carried = TRY(snapshot::CarriedIndex::plan(repo, from, to));
    TRY(checkout_keeping_work(repo, tree));
    TRY(branch::set_active_branch(repo, branch));
    TRY(snapshot::reset_index_carrying(repo, carried));
    return SwitchOutcome{std::string(branch), std::move(previous)};
}

Result<void> advance_workspace(const AgentRepo& repo, const ObjectId& commit)
{
    return commit::set_reference(repo, workspace_ref, commit);
}

Result<void> checkout_workspace(const AgentRepo& repo)
{
    git_reference* raw = nullptr;
    if (git2().reference_lookup(&raw, repo.raw(), std::string(workspace_ref).c_str()) != 0)
        return fail("no workspace commit exists; create one first");
    ReferencePtr ref(raw);
    if (git2().reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
        return fail("workspace reference is symbolic");
    ObjectId commit = from_git_oid(git2().reference_target(ref.get()));
    ObjectId tree = TRY(repo.commit_tree_id(commit));
    TRY(checkout_keeping_work(repo, tree, false));
    TRY(commit::set_reference(repo, "HEAD", commit));
    return snapshot::reset_index_to_head(repo);
}

}  // namespace pelunox::agent_core::workspace
