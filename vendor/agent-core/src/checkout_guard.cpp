// workspace::refuse_uncommitted: before a branch switch or the workspace
// checkout writes anything, every working file it would overwrite or delete
// is compared with the blobs commits hold for its path.

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "agent-core/src/worktree_file.hpp"

namespace pelunox::agent_core::workspace {
namespace {

class UncommittedScan {
public:
    UncommittedScan(int root, std::vector<const diff::FlatTree*> known) : root_(root), known_(std::move(known)) {}

    // Looks at whatever stands at `rel` or in the way of it.
    void check_path(const std::string& rel)
    {
        if (!beneath::usable_path(rel))
            return;
        auto dup = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
        if (dup < 0)
            return;
        Fd dir(dup);
        size_t start = 0;
        for (;;) {
            size_t slash = rel.find('/', start);
            std::string_view name = std::string_view(rel).substr(start, slash == std::string::npos ? rel.npos : slash - start);
            auto st = beneath::stat_at(dir.get(), name);
            if (!st)
                return;  // nothing there, nothing lost
            std::string here = rel.substr(0, slash == std::string::npos ? rel.size() : slash);
            if (!S_ISDIR(st->st_mode)) {
                check_leaf(dir.get(), name, here, *st);  // the file itself, or a file where a folder goes
                return;
            }
            if (slash == std::string::npos) {
                std::string dot_git = std::string(name) + "/.git";
                struct stat inner{};
                if (::fstatat(dir.get(), dot_git.c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0)
                    return;  // a nested repository: a checkout leaves it as it stands
                check_folder(dir.get(), name, here);
                return;
            }
            auto sub = beneath::open_subdir(dir.get(), name, false);
            if (!sub)
                return;
            dir = std::move(*sub);
            start = slash + 1;
        }
    }

    const std::set<std::string>& dirty() const { return dirty_; }
    // The blob id of a dirty file that could be read.
    std::optional<ObjectId> hashed(const std::string& rel) const
    {
        auto it = hashed_.find(rel);
        return it == hashed_.end() ? std::nullopt : std::optional<ObjectId>(it->second);
    }

private:
    void check_leaf(int dir, std::string_view name, const std::string& rel, const struct stat& st)
    {
        if (!seen_.insert(rel).second)
            return;
        auto file = read_entry_at(dir, name, st);
        git_oid oid{};
        if (!file || git2().odb_hash(&oid, file->bytes.data(), file->bytes.size(), GIT_OBJECT_BLOB) != 0) {
            dirty_.insert(rel);
            return;
        }
        ObjectId id = from_git_oid(&oid);
        for (const diff::FlatTree* tree : known_) {
            auto it = tree->find(rel);
            if (it != tree->end() && it->second.id == id)
                return;
        }
        dirty_.insert(rel);
        hashed_[rel] = id;
    }

    // A folder that would be replaced: everything in it must be known.
    void check_folder(int dir, std::string_view name, const std::string& rel)
    {
        auto sub = beneath::open_subdir(dir, name, false);
        if (!sub) {
            dirty_.insert(rel);
            return;
        }
        auto walked = beneath::walk(sub->get(), beneath::OnUnreadable::Fail, beneath::Stat::Full,
                                    [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                                        if (S_ISDIR(e.st.st_mode))
                                            return beneath::Visit::Enter;
                                        check_leaf(e.dir, e.name, rel + "/" + e.rel, e.st);
                                        return beneath::Visit::Skip;
                                    });
        if (!walked)
            dirty_.insert(rel);
    }

    int root_;
    std::vector<const diff::FlatTree*> known_;
    std::set<std::string> seen_;
    std::set<std::string> dirty_;
    std::map<std::string, ObjectId> hashed_;
};

// Whether some commit of the history (reachable from HEAD, a local branch
// or an agent branch) holds exactly this blob at `rel`: such content is
// never lost by overwriting it. Asked only for files that would otherwise
// block, so the walk is rare.
class HistoryLookup {
public:
    explicit HistoryLookup(const AgentRepo& repo) : repo_(repo) {}

    bool holds(const std::string& rel, const ObjectId& blob)
    {
        if (!walked_)
            walk();
        for (const ObjectId& tree_id : trees_) {
            auto tree = lookup_tree(repo_.raw(), tree_id);
            if (!tree)
                continue;
            git_tree_entry* entry = nullptr;
            if (git2().tree_entry_bypath(&entry, tree->get(), rel.c_str()) != 0)
                continue;
            bool same = from_git_oid(git2().tree_entry_id(entry)) == blob;
            git2().tree_entry_free(entry);
            if (same)
                return true;
        }
        return false;
    }

private:
    void walk()
    {
        walked_ = true;
        std::vector<ObjectId> stack;
        if (auto head = repo_.head_commit_id())
            if (auto id = ObjectId::parse(*head))
                stack.push_back(*id);
        git_reference_iterator* raw = nullptr;
        if (git2().reference_iterator_new(&raw, repo_.raw()) == 0) {
            ReferenceIteratorPtr it(raw);
            git_reference* ref = nullptr;
            while (git2().reference_next(&ref, it.get()) == 0) {
                ReferencePtr owned(ref);
                std::string_view name = git2().reference_name(ref);
                if ((name.starts_with("refs/heads/") || name.starts_with("refs/agent/branches/")) &&
                    git2().reference_type(ref) == GIT_REFERENCE_DIRECT)
                    stack.push_back(from_git_oid(git2().reference_target(ref)));
            }
        }
        std::unordered_set<ObjectId> seen;
        std::unordered_set<ObjectId> trees;
        while (!stack.empty()) {
            ObjectId id = stack.back();
            stack.pop_back();
            if (!seen.insert(id).second)
                continue;
            auto tree = repo_.commit_tree_id(id);
            if (!tree)
                continue;
            if (trees.insert(*tree).second)
                trees_.push_back(*tree);
            if (auto parents = merge::commit_parents(repo_, id))
                stack.insert(stack.end(), parents->begin(), parents->end());
        }
    }

    const AgentRepo& repo_;
    bool walked_ = false;
    std::vector<ObjectId> trees_;
};

}  // namespace

Result<void> refuse_uncommitted(const AgentRepo& repo, const ObjectId& target)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    diff::FlatTree target_flat = TRY(diff::flat_tree(repo, target));
    diff::FlatTree head_flat = TRY(diff::flat_tree(repo, repo.head_tree_id_or_empty()));
    // The current branch's head, and the default branch's (where
    // checkpoints go, also while HEAD names a branch without commits).
    auto branch_tree = [&](const std::optional<std::string>& name) -> Result<diff::FlatTree> {
        if (name)
            if (auto head = branch::resolve_branch_head(repo, *name))
                if (auto tree = repo.commit_tree_id(*head))
                    return diff::flat_tree(repo, *tree);
        return diff::FlatTree{};
    };
    diff::FlatTree branch_flat = TRY(branch_tree(repo.current_branch()));
    diff::FlatTree default_flat = TRY(branch_tree(repo.default_branch()));
    Fd root = TRY(beneath::open_root(*workdir));
    UncommittedScan scan(root.get(), {&target_flat, &head_flat, &branch_flat, &default_flat});
    for (const auto& [path, entry] : target_flat)
        scan.check_path(path);
    for (const std::string& path : snapshot::all_tracked_paths(repo))
        if (!target_flat.contains(path))
            scan.check_path(path);
    if (scan.dirty().empty())
        return ok();
    HistoryLookup history(repo);
    std::string list;
    for (const std::string& path : scan.dirty()) {
        if (auto blob = scan.hashed(path); blob && history.holds(path, *blob))
            continue;
        list += (list.empty() ? "" : ", ") + path;
    }
    if (list.empty())
        return ok();
    return fail("uncommitted changes in: " + list);
}

}  // namespace pelunox::agent_core::workspace
