/*
 * Records a working folder as a commit on an agent branch of a SHA-256 repository, leaving the
 * user's own branch where it is. `commit_all` takes an in-process mutex, then git's index lock,
 * and refuses when a git operation is under way. `target_of` picks the branch and parent,
 * `snapshot` writes blobs and trees, and the commit object follows. `update_ref` comes last, so a
 * failure before it leaves at most unreferenced objects. `head_commit` uses the same `target_of`,
 * so it reports the commit that a new one would follow.
 */
#include "git_internal/sha256_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "agent-core/src/change_id.hpp"
#include "agent-core/src/types.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "git_internal/sha256_worktree.hpp"
#include "platform/private_files.hpp"

namespace pelunox::git_internal::sha256 {

namespace fs = std::filesystem;

namespace {

// Longest history searched for whether an agent branch still holds the
// user's branch.
constexpr size_t kDescentLimit = 100000;

// One writer at a time per repository in this process, git's index lock
// against git itself.
std::mutex& writer_mutex(const fs::path& common)
{
    // `registry` guards the map alone and is released on return. Entries are never erased, so the
    // returned reference stays valid for the life of the process.
    static std::mutex registry;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;  // one per repository, kept
    std::lock_guard guard(registry);
    // The caller passes the common git folder, so worktrees that share one also share a mutex.
    auto& slot = mutexes[canonical_or_same(common).native()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// git's own index lock, held while the commit is written so that no git
// command changes the repository under it, and removed after.
class IndexLock {
public:
    static Result<IndexLock> take(const Repository& repo)
    {
        IndexLock lock;
        lock.path_ = (repo.git_dir() / "index.lock").native();
        // O_EXCL makes creation fail when the file exists. The file's existence is the lock, so
        // the descriptor can be closed at once.
        int fd = ::open(lock.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                return fail("another git process holds the index lock (.git/index.lock); wait for it to finish, or "
                            "remove the file if no git process is running");
            return fail(fmt::format("cannot create {}: {}", lock.path_, std::strerror(errno)));
        }
        ::close(fd);
        // Set only after this process created the file; a failed `take` therefore never unlinks a
        // lock that belongs to someone else.
        lock.held_ = true;
        return lock;
    }
    // Clears the source's flag, so that moving the lock into the Result does not delete the file
    // when the moved-from object is destroyed.
    IndexLock(IndexLock&& other) noexcept : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}
    ~IndexLock()
    {
        if (held_)
            ::unlink(path_.c_str());
    }

private:
    IndexLock() = default;
    std::string path_;
    bool held_ = false;
};

// What a write must not run into: git's operations under way, and paths a
// merge left in conflict.
std::optional<std::string> in_progress(const Repository& repo)
{
    struct State {
        const char* entry;
        const char* what;
        const char* finish;
    };
    static constexpr State states[] = {
        {"rebase-merge", "a rebase", "git rebase --continue or git rebase --abort"},
        {"rebase-apply", "a rebase", "git rebase --continue or git rebase --abort"},
        {"MERGE_HEAD", "a merge", "git commit or git merge --abort"},
        {"CHERRY_PICK_HEAD", "a cherry-pick", "git cherry-pick --continue or git cherry-pick --abort"},
        {"REVERT_HEAD", "a revert", "git revert --continue or git revert --abort"},
        {"BISECT_LOG", "a bisect", "git bisect reset"},
    };
    // With an error code, `exists` does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    for (const State& s : states)
        if (fs::exists(repo.git_dir() / s.entry, ec))
            return fmt::format("{} is in progress in this repository (.git/{}); finish it with {} first", s.what,
                               s.entry, s.finish);
    // Stage 0 is a merged entry; git keeps the sides of a conflict under stages 1 to 3.
    if (auto index = repo.index())
        for (const auto& e : index->entries)
            if (e.stage != 0)
                return std::string("git's index has unmerged paths; resolve the conflicts with git and commit first");
    return std::nullopt;
}

// `tip` and `parent` can differ: when the user's branch has moved past the agent branch, the new
// commit follows the user's commit while the reference still moves from the old `tip`.
// `update_ref` needs `tip` to notice another writer.
struct Target {
    std::string ref;                 // the agent branch written
    std::optional<ObjectId> tip;     // where it stands
    std::optional<ObjectId> parent;  // what the new commit follows
};

// Whether `base` is `tip` or one of its ancestors.
bool descends_from(const Repository& repo, const ObjectId& tip, const ObjectId& base)
{
    // Breadth-first walk over all parents. `seen` keeps history shared by merged lines from being
    // queued twice, and its size is what the limit counts.
    std::deque<ObjectId> pending{tip};
    std::unordered_set<ObjectId> seen{tip};
    while (!pending.empty() && seen.size() < kDescentLimit) {
        const ObjectId id = pending.front();
        pending.pop_front();
        if (id == base)
            return true;
        auto commit = repo.read_commit(id);
        // An unreadable commit, like reaching the limit, answers false; `target_of` then falls
        // back to the checked-out commit as parent.
        if (!commit)
            return false;
        for (const ObjectId& parent : commit->parents)
            if (seen.insert(parent).second)
                pending.push_back(parent);
    }
    return false;
}

// The agent branch of what the folder has checked out (its branch's, or
// the detached HEAD's of this worktree) and the commit a new one follows:
// the agent branch's head while it still holds the checked-out commit,
// else that commit.
Result<Target> target_of(const Repository& repo)
{
    Target out;
    const std::optional<ObjectId> base = TRY(repo.head());
    if (auto branch = repo.head_branch(); branch && branch->starts_with("refs/heads/"))
        out.ref = "refs/agent/branches/" + branch->substr(11);
    else
        out.ref = "refs/worktree/agent/detached";
    out.tip = TRY(repo.resolve_ref(out.ref));
    // Say HEAD is at B and the agent tip A descends from B: the parent is A. Once the user commits
    // C, which A does not hold, the parent is C. Without a HEAD commit the tip is used, and with
    // neither the new commit has no parent.
    out.parent = out.tip && (!base || descends_from(repo, *out.tip, *base)) ? out.tip : base;
    return out;
}

std::string hex_of(const ObjectId& id) { return id.hex(); }

// Writes the object as a loose one, as git does: compressed into a
// temporary file beside its place, made read-only, then linked into place
// (an object already there is the same object and stays).
Result<ObjectId> write_object(const Repository& repo, std::string_view type, std::string_view body)
{
    // The id is taken over the header and the body, uncompressed: a blob "hello" is hashed as
    // "blob 5", a NUL, then "hello". The compression level therefore has no effect on the id.
    std::string data = fmt::format("{} {}", type, body.size());
    data.push_back('\0');
    data.append(body);
    const ObjectId id = digest(data);
    if (repo.contains(id))
        return id;
    // `compressBound` gives the worst-case size; `compress2` replaces it with the real one, to
    // which the buffer is cut below.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_SPEED) != Z_OK)
        return fail("cannot compress an object");
    compressed.resize(size);
    // The first two hex digits name the folder and the other 62 the file.
    const std::string hex = id.hex();
    const fs::path folder = repo.objects_dir() / hex.substr(0, 2);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    // The temporary file lies in the target folder because a hard link cannot cross file systems.
    // `mkstemp` fills in the X's in place.
    std::string temp = (folder / "tmp_obj_XXXXXX").native();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(fmt::format("cannot write into {}: {}", folder.string(), std::strerror(errno)));
    size_t written = 0;
    while (written < compressed.size()) {
        // `write` may take only part of the data, so the loop goes on from `written`.
        ssize_t n = ::write(fd, compressed.data() + written, compressed.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved first, since the cleanup calls may overwrite it.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(fmt::format("cannot write an object: {}", std::strerror(err)));
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0444);
    // Some file systems report a failed write only at close, so the object is not linked into
    // place before this succeeds.
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail(fmt::format("cannot write an object: {}", std::strerror(errno)));
    }
    const fs::path final_path = folder / hex.substr(2);
    if (::link(temp.c_str(), final_path.c_str()) != 0 && errno != EEXIST) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(fmt::format("cannot write {}: {}", final_path.string(), std::strerror(err)));
    }
    ::unlink(temp.c_str());
    return id;
}

// A folder of the snapshot: its files and its folders by name.
struct Folder {
    // Names here are single path components; the nesting of `folders` carries the rest of the
    // path.
    std::map<std::string, FlatEntry> files;
    std::map<std::string, Folder> folders;
};

// Subfolders are written first, because a tree entry holds the id of the finished child tree.
Result<ObjectId> write_tree(const Repository& repo, const Folder& folder)
{
    // git orders a tree's entries by name, a folder's as if it ended in "/".
    std::vector<std::pair<std::string, std::pair<uint32_t, ObjectId>>> entries;
    for (const auto& [name, entry] : folder.files)
        entries.push_back({name, {entry.mode, entry.id}});
    for (const auto& [name, sub] : folder.folders) {
        const ObjectId id = TRY(write_tree(repo, sub));
        // The slash is a sort key: "a.txt" goes before a folder "a", since "." sorts before "/",
        // while "a0" goes after it. It is stripped again before the name is written.
        entries.push_back({name + "/", {040000, id}});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string body;
    for (auto& [key, value] : entries) {
        std::string name = key.ends_with('/') ? key.substr(0, key.size() - 1) : key;
        // The mode is octal without a leading zero, so a folder's is written as "40000".
        body += fmt::format("{:o} ", value.first);
        body += name;
        body.push_back('\0');
        // The id goes in as raw bytes, not as hex.
        body.append(reinterpret_cast<const char*>(value.second.data()), value.second.size());
    }
    return write_object(repo, "tree", body);
}

// The working folder as git would store it, over HEAD's tree: the entries
// that did not change stay as they are, the others are written.
Result<ObjectId> snapshot(const Repository& repo)
{
    // The starting point is HEAD's tree, not the agent branch's. `commit_all` compares the
    // finished tree with the parent's, which may be another commit.
    const ObjectId head_tree = TRY(repo.head_tree());
    FlatTree entries = TRY(repo.flatten(head_tree));
    const std::vector<Change> changes = TRY(changes_against(repo, head_tree));
    const Conversions conversions = TRY(conversions_of(repo));
    // Refused before anything is written.
    for (const Change& c : changes)
        if (c.code != Code::Deleted)
            if (auto refused = conversions.refusal(c.path))
                return fail(std::move(*refused));
    const std::string root = repo.workdir().native();
    for (const Change& c : changes) {
        const std::string full = root + "/" + c.path;
        if (c.code == Code::Deleted) {
            entries.erase(c.path);
            continue;
        }
        if (c.path.ends_with('/') || !c.submodule.empty()) {
            // A repository inside: its HEAD, as git records a submodule.
            std::string rel = c.path;
            while (rel.ends_with('/'))
                rel.pop_back();
            auto nested = Repository::find(fs::path(root + "/" + rel));
            // The comparison makes sure that the repository found is the one rooted at this very
            // folder and not one that contains it.
            if (nested && *nested && (*nested)->workdir().native() == root + "/" + rel)
                if (auto head = (*nested)->head(); head && *head)
                    entries[rel] = FlatEntry{**head, 0160000};
            continue;
        }
        struct stat st {};
        // The file may have gone since the changes were listed; it is then recorded as deleted.
        if (::lstat(full.c_str(), &st) != 0) {
            entries.erase(c.path);
            continue;
        }
        std::string bytes;
        uint32_t mode = 0100644;
        if (S_ISLNK(st.st_mode)) {
            // The spare 256 bytes leave room for a link whose reported size is too small.
            // `readlink` adds no terminator, so the count it returns sets the length.
            std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
            const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n < 0)
                return fail(fmt::format("cannot read the link {}: {}", c.path, std::strerror(errno)));
            target.resize(static_cast<size_t>(n));
            bytes = std::move(target);
            // A link's blob is its target path, which goes through no line-ending conversion.
            mode = 0120000;
        } else if (S_ISREG(st.st_mode)) {
            auto file = fs::path(full);
            // O_NOFOLLOW makes the open fail if the file was replaced by a link after `lstat`,
            // instead of reading what the link points to.
            int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return fail(fmt::format("cannot read {}: {}", c.path, std::strerror(errno)));
            char buffer[65536];
            for (;;) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    const int err = errno;
                    ::close(fd);
                    return fail(fmt::format("cannot read {}: {}", c.path, std::strerror(err)));
                }
                if (n == 0)
                    break;
                bytes.append(buffer, static_cast<size_t>(n));
            }
            ::close(fd);
            auto recorded = entries.find(c.path);
            // Where the repository does not track the executable bit, a recorded regular file
            // keeps its mode and a new one gets 0100644. Where it does, the owner's execute bit
            // decides.
            if (repo.file_mode())
                mode = (st.st_mode & 0100) ? 0100755 : 0100644;
            else if (recorded != entries.end() && (recorded->second.mode & 0170000) == 0100000)
                mode = recorded->second.mode;
            const std::optional<ObjectId> before =
                recorded == entries.end() ? std::nullopt : std::optional<ObjectId>(recorded->second.id);
            // The callback reads the blob HEAD's tree holds for this path, and runs only if
            // `clean` asks for it. A new path or an unreadable blob gives nothing, which does not
            // hold back the conversion.
            bytes = TRY(conversions.clean(c.path, std::move(bytes), [&]() -> std::optional<std::string> {
                if (!before)
                    return std::nullopt;
                auto blob = repo.read(*before);
                return blob ? std::optional<std::string>(std::move(blob->bytes)) : std::nullopt;
            }));
        } else {
            // Anything else, such as a socket or a pipe, cannot be stored; the entries stay as
            // they are.
            continue;
        }
        const ObjectId id = TRY(write_object(repo, "blob", bytes));
        entries[c.path] = FlatEntry{id, mode};
    }
    // Rebuilds the nesting from flat paths: "a/b/c.txt" goes down through "a" and "b" and leaves
    // "c.txt" as the file. A folder whose last file was deleted gets no node, so it drops out of
    // the tree.
    Folder top;
    for (const auto& [path, entry] : entries) {
        Folder* at = &top;
        size_t start = 0;
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
            at = &at->folders[path.substr(start, slash - start)];
            start = slash + 1;
        }
        at->files[path.substr(start)] = entry;
    }
    return write_tree(repo, top);
}

// "Name <email> seconds +hhmm", from the repository's user.name and
// user.email, else the agent's own.
std::string signature(const Repository& repo)
{
    auto clean = [](std::string text) {
        // These characters delimit the fields and lines of a commit header; a name holding one
        // would break the format.
        std::erase_if(text, [](char c) { return c == '<' || c == '>' || c == '\n' || c == '\0'; });
        return std::string(unicode_trim(text));
    };
    auto name = repo.config("user.name");
    auto email = repo.config("user.email");
    // Name and email are used as a pair: if either is missing from the config, both defaults
    // apply.
    std::string who = name && email ? clean(*name) : std::string("Agent Git");
    std::string mail = name && email ? clean(*email) : std::string("agent@pelunox.invalid");
    const time_t now = ::time(nullptr);
    struct tm local {};
    const long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    // The sign is written separately so that the division works on a positive number: an offset of
    // -12600 seconds gives 210 minutes, written "-0330".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{} <{}> {} {}{:02}{:02}", who, mail, static_cast<int64_t>(now), offset < 0 ? '-' : '+',
                       minutes / 60, minutes % 60);
}

// Looks at the start of each line: "Fix\n\nChange-Id: I1" has one, "see Change-Id: I1" does not.
// `commit_all` keeps such a message as it is instead of generating a second id.
bool has_change_id(std::string_view message)
{
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string_view::npos)
            end = message.size();
        if (message.substr(start, end - start).starts_with("Change-Id:"))
            return true;
        start = end + 1;
    }
    return false;
}

// Moves the reference from `expected` to `id` through its lock file, as
// git does; refused when another writer moved it meanwhile.
Result<void> update_ref(const Repository& repo, const std::string& name, const std::optional<ObjectId>& expected,
                        const ObjectId& id)
{
    // References under refs/worktree/ belong to one worktree and live in its own git folder; the
    // others are shared through the common one.
    const fs::path base = name.starts_with("refs/worktree/") ? repo.git_dir() : repo.common_dir();
    const fs::path path = base / name;
    std::error_code ec;
    // A branch name may contain slashes, so "feature/x" needs its "feature" folder first.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    const std::string lock = path.native() + ".lock";
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno == EEXIST ? fmt::format("cannot lock {}: {} exists", name, lock)
                                    : fmt::format("cannot lock {}: {}", name, std::strerror(errno)));
    auto abandon = [&](std::string why) {
        ::close(fd);
        ::unlink(lock.c_str());
        return fail(std::move(why));
    };
    // Read again while the lock is held, so that a writer using the same lock file cannot move the
    // reference between this check and the rename. An empty `expected` demands that the reference
    // still does not exist.
    auto now = repo.resolve_ref(name);
    if (!now)
        return abandon(now.error().message());
    if (*now != expected)
        return abandon(fmt::format("{} moved while the commit was written", name));
    const std::string line = hex_of(id) + "\n";
    // A short write counts as a failure. The sync comes before the rename, so the reference does
    // not come to name a file whose content has not reached the disk.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0)
        return abandon(fmt::format("cannot write {}: {}", lock, std::strerror(errno)));
    ::close(fd);
    // The rename replaces the reference in one step and removes the lock file with it.
    if (::rename(lock.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(lock.c_str());
        return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
    }
    return {};
}

// The SHA-256 repository whose working folder is exactly the folder.
std::optional<Result<Repository>> own_repository(std::string_view folder)
{
    // There are three outcomes: nothing when no such repository is found or it is rooted
    // elsewhere, an error when one is found but cannot be opened, else the repository. The error
    // is passed on without comparing folders.
    auto repo = Repository::find(fs::path(folder));
    if (!repo)
        return std::nullopt;
    if (*repo && canonical_or_same((*repo)->workdir()) != canonical_or_same(fs::path(folder)))
        return std::nullopt;
    return repo;
}

}  // namespace

// The outer optional is empty when the folder is not the root of a SHA-256 repository, and nothing
// has been done then. Inside it, an empty id means that there was nothing to commit.
std::optional<Result<std::optional<std::string>>> commit_all(std::string_view folder, std::string_view message)
{
    auto repo = own_repository(folder);
    if (!repo)
        return std::nullopt;
    if (!*repo)
        return Result<std::optional<std::string>>(fail("git commit failed: " + repo->error().message()));
    const Repository& r = **repo;
    // Taken before the index lock, so a second thread waits here instead of failing on the first
    // one's lock file.
    std::lock_guard writing(writer_mutex(r.common_dir()));
    // What is written in the git folder takes the modes git gives it there,
    // core.sharedRepository's among them.
    const platform::UserFilesScope users_files(r.config("core.sharedrepository"));
    // Checked ahead of the lock too, so an operation under way is named in the error even if it
    // holds index.lock.
    if (auto refused = in_progress(r))
        return Result<std::optional<std::string>>(fail("cannot lock repository: " + *refused));
    auto lock = IndexLock::take(r);
    if (!lock)
        return Result<std::optional<std::string>>(fail("cannot lock repository: " + lock.error().message()));
    // Looked at again under the lock: git may have begun one meanwhile.
    if (auto refused = in_progress(r))
        return Result<std::optional<std::string>>(fail("cannot lock repository: " + *refused));

    // The lambda gives TRY a place to return to, so that errors from all these steps get the same
    // prefix below.
    auto made = [&]() -> Result<std::optional<std::string>> {
        // Read before the snapshot: `target.tip` is the value `update_ref` later expects, so a
        // move of the branch during the slow part is caught.
        const Target target = TRY(target_of(r));
        const ObjectId tree = TRY(snapshot(r));
        // An unchanged tree makes no commit. Without a parent there is nothing to compare with, so
        // the first commit is made even for an empty folder.
        if (target.parent && TRY(r.commit_tree(*target.parent)) == tree)
            return std::optional<std::string>();
        const std::string text =
            has_change_id(message) ? std::string(message)
                                   : agent_core::types::build_commit_message(message, agent_core::ChangeId::generate());
        const std::string who = signature(r);
        std::string body = "tree " + tree.hex() + "\n";
        if (target.parent)
            body += "parent " + target.parent->hex() + "\n";
        body += "author " + who + "\ncommitter " + who + "\n\n" + text;
        if (!body.ends_with('\n'))
            body += '\n';
        const ObjectId commit = TRY(write_object(r, "commit", body));
        // The commit becomes reachable only here, after the objects it needs are in place.
        TRY(update_ref(r, target.ref, target.tip, commit));
        return std::optional<std::string>(commit.hex());
    }();
    if (!made)
        return Result<std::optional<std::string>>(fail("git commit failed: " + made.error().message()));
    return made;
}

// As in `commit_all`, the outer optional is empty when the folder has no SHA-256 repository of its
// own. A repository that cannot be read, or has no commit yet, gives an empty inner one.
std::optional<std::optional<std::string>> head_commit(std::string_view folder)
{
    auto repo = own_repository(folder);
    if (!repo)
        return std::nullopt;
    if (!*repo)
        return std::optional<std::string>();
    auto target = target_of(**repo);
    if (!target || !target->parent)
        return std::optional<std::string>();
    // This is the agent branch's head while it still holds the checked-out commit, else the
    // checked-out commit itself.
    return std::optional<std::string>(target->parent->hex());
}

}  // namespace pelunox::git_internal::sha256
