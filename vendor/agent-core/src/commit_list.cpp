// diff::list_commits: the commits of a history view (every virtual branch,
// HEAD and the local branches), walked only as far as the list reaches.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_set>

#include <git2.h>

#include "agent-core/src/commit.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/graph.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/message.hpp"
#include "agent-core/src/repo.hpp"
#include "core/path_within.hpp"

namespace pelunox::agent_core::diff {
namespace {

using Tip = std::pair<std::string, ObjectId>;

// The whole of a small file; none when it cannot be read.
std::optional<std::string> read_small_file(int dir, const char* name)
{
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[512];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
        if (out.size() > 4096)
            break;
    }
    ::close(fd);
    return out;
}

// The loose references below the open folder `dir` (named `prefix`), each
// with its id, or none for a symbolic one; false where one is not plain.
bool read_loose(int dir, const std::string& prefix, std::vector<std::pair<std::string, std::optional<ObjectId>>>& out)
{
    int listing = ::dup(dir);
    DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!stream) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    bool plain = true;
    while (dirent* e = ::readdir(stream)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || name.ends_with(".lock"))
            continue;
        struct stat st {};
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            plain = false;
            break;
        }
        const std::string full = prefix + std::string(name);
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool read = sub >= 0 && read_loose(sub, full + "/", out);
            if (sub >= 0)
                ::close(sub);
            if (!read) {
                plain = false;
                break;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            plain = false;
            break;
        }
        auto text = read_small_file(dir, e->d_name);
        if (!text) {
            plain = false;
            break;
        }
        if (text->starts_with("ref: ")) {
            out.emplace_back(full, std::nullopt);
            continue;
        }
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' '))
            text->pop_back();
        auto id = text->size() == 40 ? ObjectId::parse(*text) : std::nullopt;
        if (!id) {
            plain = false;
            break;
        }
        out.emplace_back(full, *id);
    }
    ::closedir(stream);
    return plain;
}

// The local branches that point directly at an object, read from the
// repository's files as the library lists them (the loose ones in name
// order, then the packed ones no loose one stands for), which costs far
// less than the library's reading of every reference; none where anything
// there is not plain, for the library to read instead.
std::optional<std::vector<Tip>> plain_local_branches(const AgentRepo& repo)
{
    const char* common = git2().repository_commondir(repo.raw());
    if (!common)
        return std::nullopt;
    const std::string root(common);
    std::vector<std::pair<std::string, std::optional<ObjectId>>> loose;
    int heads = ::open((root + "/refs/heads").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (heads < 0)
        return std::nullopt;
    const bool plain = read_loose(heads, "refs/heads/", loose);
    ::close(heads);
    if (!plain)
        return std::nullopt;
    std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Tip> out;
    std::set<std::string> named;
    for (auto& [name, id] : loose) {
        named.insert(name);
        if (id)
            out.emplace_back(name, *id);
    }
    std::ifstream packed(root + "/packed-refs", std::ios::binary);
    if (!packed.is_open()) {
        struct stat st {};
        if (::stat((root + "/packed-refs").c_str(), &st) == 0)
            return std::nullopt;  // there, but not readable
        return out;
    }
    for (std::string line; std::getline(packed, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '^')
            continue;
        if (line.size() < 42 || line[40] != ' ')
            return std::nullopt;
        auto id = ObjectId::parse(line.substr(0, 40));
        if (!id)
            return std::nullopt;
        std::string name = line.substr(41);
        if (name.starts_with("refs/heads/") && !named.contains(name))
            out.emplace_back(std::move(name), *id);
    }
    return out;
}

// Virtual branches, then HEAD, then every local branch pointing directly at
// an object; a commit that is already a tip is not added again.
Result<std::vector<Tip>> history_tips(const AgentRepo& repo)
{
    std::vector<Tip> tips = TRY(merge::list_agent_branches(repo));
    std::unordered_set<ObjectId> seen;
    for (const auto& tip : tips)
        seen.insert(tip.second);
    if (auto head = repo.head_commit_id()) {
        if (auto id = ObjectId::parse(*head); id && seen.insert(*id).second)
            tips.emplace_back("HEAD", *id);
    }
    if (auto branches = plain_local_branches(repo)) {
        for (auto& [name, id] : *branches)
            if (seen.insert(id).second)
                tips.emplace_back(std::move(name), id);
        return tips;
    }
    git_reference_iterator* raw_iter = nullptr;
    if (git2().reference_iterator_new(&raw_iter, repo.raw()) != 0)
        return tips;
    ReferenceIteratorPtr iter(raw_iter);
    git_reference* raw_ref = nullptr;
    while (git2().reference_next(&raw_ref, iter.get()) == 0) {
        ReferencePtr ref(raw_ref);
        std::string_view name = git2().reference_name(ref.get());
        if (!name.starts_with("refs/heads/") || git2().reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
            continue;
        ObjectId id = from_git_oid(git2().reference_target(ref.get()));
        if (seen.insert(id).second)
            tips.emplace_back(std::string(name), id);
    }
    return tips;
}

// The commits at a shallow clone's boundary, whose parents the clone lacks.
std::unordered_set<ObjectId> shallow_boundary(const AgentRepo& repo)
{
    std::unordered_set<ObjectId> out;
    const char* common = git2().repository_commondir(repo.raw());
    std::ifstream in(std::filesystem::path(common ? common : repo.git_dir().c_str()) / "shallow");
    for (std::string line; std::getline(in, line);)
        if (auto id = ObjectId::parse(line))
            out.insert(*id);
    return out;
}

// Whether the commit's diff against its first parent touches `path`: the
// file, or any file in the folder. A commit at the shallow boundary is
// taken against the empty tree, as git's log shows it.
Result<bool> touches(const AgentRepo& repo, const ObjectId& id, const std::string& path,
                     const std::unordered_set<ObjectId>& shallow)
{
    types::Commit commit = TRY(commit::read_commit(repo, id.hex()));
    ObjectId parent_tree = repo.empty_tree();
    if (!commit.parent_ids.empty() && !shallow.contains(id)) {
        auto parent = ObjectId::parse(commit.parent_ids.front());
        if (!parent)
            return fail("invalid object id " + commit.parent_ids.front());
        parent_tree = TRY(repo.commit_tree_id(*parent));
    }
    auto tree = ObjectId::parse(commit.tree_id);
    if (!tree)
        return fail("invalid object id " + commit.tree_id);
    auto changes = TRY(changes_between_trees(repo, parent_tree, *tree));
    for (const auto& change : changes)
        if (path_text_is_under(path, change.path))
            return true;
    return false;
}

std::string subject_of(std::string_view message)
{
    std::string text = lossy_text(message);
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        text.resize(nl);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

}  // namespace

Result<std::vector<CommitSummary>> list_commits(const AgentRepo& repo, const std::optional<std::string>& path,
                                                size_t limit)
{
    if (limit == 0)
        return fail("the commit limit must be at least 1");
    std::vector<Tip> tips = TRY(history_tips(repo));
    std::vector<CommitSummary> out;
    const std::unordered_set<ObjectId> shallow = path ? shallow_boundary(repo) : std::unordered_set<ObjectId>{};
    // Adds the commit unless the path filter drops it; answers whether the
    // list is full. The walk reads no commit past the last one listed.
    auto visit = [&](const ObjectId& id) -> Result<bool> {
        if (path && !TRY(touches(repo, id, *path, shallow)))
            return false;
        types::Commit commit = TRY(commit::read_commit(repo, id.hex()));
        out.push_back({commit.id, commit.id.substr(0, 7), subject_of(commit.message), commit.timestamp});
        return out.size() == limit;
    };
    TRY(graph::walk_in_log_order(repo, tips, visit));
    return out;
}

}  // namespace pelunox::agent_core::diff
