// workspace::refuse_uncommitted: before a branch switch or the workspace
// checkout writes anything, every working file it would overwrite or delete
// is compared with the blobs commits hold for its path.

#include <fcntl.h>

#include <set>
#include <vector>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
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
};

}  // namespace

Result<void> refuse_uncommitted(const AgentRepo& repo, const ObjectId& target)
{
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    diff::FlatTree target_flat = TRY(diff::flat_tree(repo, target));
    diff::FlatTree head_flat = TRY(diff::flat_tree(repo, repo.head_tree_id_or_empty()));
    diff::FlatTree branch_flat;
    if (auto current = repo.current_branch())
        if (auto head = branch::resolve_branch_head(repo, *current))
            if (auto tree = repo.commit_tree_id(*head))
                branch_flat = TRY(diff::flat_tree(repo, *tree));
    Fd root = TRY(beneath::open_root(*workdir));
    UncommittedScan scan(root.get(), {&target_flat, &head_flat, &branch_flat});
    for (const auto& [path, entry] : target_flat)
        scan.check_path(path);
    for (const std::string& path : snapshot::all_tracked_paths(repo))
        if (!target_flat.contains(path))
            scan.check_path(path);
    if (scan.dirty().empty())
        return ok();
    std::string list;
    for (const std::string& path : scan.dirty())
        list += (list.empty() ? "" : ", ") + path;
    return fail("uncommitted changes in: " + list);
}

}  // namespace pelunox::agent_core::workspace
