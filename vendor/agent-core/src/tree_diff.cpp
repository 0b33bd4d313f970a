// diff::changes_between_trees: both trees walked side by side, entry by
// entry in git's tree order. Sub-trees with equal ids hold equal files, so
// they are skipped without being read; the answer is the one a comparison
// of the two fully flattened trees gives.

#include <algorithm>

#include <git2.h>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::diff {
namespace {

using types::TreeChange;

// Holds references, so the repository and the output list must outlive it. compare and one_side
// call each other to go down the folders, and both append to the same list, which may be partly
// filled when an error comes back.
class TreeDiff {
public:
    TreeDiff(const AgentRepo& repo, std::vector<TreeChange>& out) : repo_(repo), out_(out) {}

    // Compares two trees (null: no tree) under `prefix` ("" or "dir/").
    Result<void> compare(const ObjectId* old_tree, const ObjectId* new_tree, const std::string& prefix);

private:
    Result<TreePtr> load(const ObjectId* id) const;
    Result<void> one_side(const git_tree_entry* entry, bool added, const std::string& prefix);

    const AgentRepo& repo_;
    std::vector<TreeChange>& out_;
};

bool is_tree(const git_tree_entry* e)
{
    return (git2().tree_entry_filemode_raw(e) & 0170000) == 0040000 || git2().tree_entry_type(e) == GIT_OBJECT_TREE;
}

// Git's tree order: a sub-tree's name sorts as if it ended with "/".
int tree_order(const git_tree_entry* a, const git_tree_entry* b)
{
    std::string_view na = git2().tree_entry_name(a);
    std::string_view nb = git2().tree_entry_name(b);
    size_t common = std::min(na.size(), nb.size());
    // string_view compares chars as unsigned bytes, so a byte above 0x7F sorts after ASCII, as git
    // orders names.
    int cmp = na.substr(0, common).compare(nb.substr(0, common));
    if (cmp != 0)
        return cmp;
    // With file "a.c" and folder "a", one byte is common; next then gives '.' (0x2E) and '/'
    // (0x2F), so "a.c" comes first. A file "a0" (0x30) would come after the folder.
    auto next = [](std::string_view n, size_t at, bool tree) -> unsigned char {
        return at < n.size() ? static_cast<unsigned char>(n[at]) : tree ? '/' : 0;
    };
    unsigned char ca = next(na, common, is_tree(a));
    unsigned char cb = next(nb, common, is_tree(b));
    // A file "a" and a folder "a" do not meet here: their next bytes are 0 and '/', so they count
    // as two entries, and compare reports a deletion and additions rather than a modification.
    if (ca == cb)
        return na.size() == nb.size() ? 0 : na.size() < nb.size() ? -1 : 1;
    return ca < cb ? -1 : 1;
}

types::ChangeState state_of(const git_tree_entry* e)
{
    return {from_git_oid(git2().tree_entry_id(e)).hex(),
            types::entry_kind(static_cast<uint32_t>(git2().tree_entry_filemode_raw(e)))};
}

Result<TreePtr> TreeDiff::load(const ObjectId* id) const
{
    // No tree and the empty tree both become a null handle, which compare counts as zero entries,
    // so the empty tree need not be stored.
    if (!id || *id == repo_.empty_tree())
        return TreePtr();
    git_oid oid = to_git_oid(*id);
    git_object* raw = nullptr;
    if (git2().object_lookup(&raw, repo_.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(git_error_text());
    ObjectPtr object(raw);
    if (git2().object_type(object.get()) != GIT_OBJECT_TREE)
        return fail("object " + id->hex() + " is not a tree");
    // The type was checked above, so the cast holds; release moves ownership, and the object is
    // freed once, by the TreePtr.
    return TreePtr(reinterpret_cast<git_tree*>(object.release()));
}

Result<void> TreeDiff::one_side(const git_tree_entry* entry, bool added, const std::string& prefix)
{
    std::string path = prefix + git2().tree_entry_name(entry);
    if (is_tree(entry)) {
        ObjectId id = from_git_oid(git2().tree_entry_id(entry));
        // A folder is no change itself: compare runs with the other side null, so each entry below
        // comes back here until files and links are reached.
        return added ? compare(nullptr, &id, path + "/") : compare(&id, nullptr, path + "/");
    }
    if (added)
        out_.push_back({std::move(path), types::Addition{state_of(entry)}});
    else
        out_.push_back({std::move(path), types::Deletion{state_of(entry)}});
    return ok();
}

Result<void> TreeDiff::compare(const ObjectId* old_tree, const ObjectId* new_tree, const std::string& prefix)
{
    // Both handles must live through the loop, since the entries read from them are borrowed
    // pointers.
    TreePtr a = TRY(load(old_tree));
    TreePtr b = TRY(load(new_tree));
    size_t na = a ? git2().tree_entrycount(a.get()) : 0;
    size_t nb = b ? git2().tree_entrycount(b.get()) : 0;
    size_t i = 0, j = 0;
    while (i < na || j < nb) {
        const git_tree_entry* ea = i < na ? git2().tree_entry_byindex(a.get(), i) : nullptr;
        const git_tree_entry* eb = j < nb ? git2().tree_entry_byindex(b.get(), j) : nullptr;
        // An exhausted side counts as sorting last: with no old entry left the order is 1, an
        // addition, and with no new one it is -1, a deletion.
        int order = !ea ? 1 : !eb ? -1 : tree_order(ea, eb);
        if (order < 0) {
            TRY(one_side(ea, false, prefix));
            ++i;
            continue;
        }
        if (order > 0) {
            TRY(one_side(eb, true, prefix));
            ++j;
            continue;
        }
        ++i;
        ++j;
        bool same_id = git2().oid_equal(git2().tree_entry_id(ea), git2().tree_entry_id(eb));
        // Checking one side is enough, because order 0 pairs a folder only with a folder.
        if (is_tree(ea)) {
            if (same_id)
                continue;
            ObjectId ida = from_git_oid(git2().tree_entry_id(ea));
            ObjectId idb = from_git_oid(git2().tree_entry_id(eb));
            TRY(compare(&ida, &idb, prefix + git2().tree_entry_name(ea) + "/"));
            continue;
        }
        // The mode counts too: equal content going from 0100644 to 0100755 is still a
        // modification.
        if (same_id && git2().tree_entry_filemode_raw(ea) == git2().tree_entry_filemode_raw(eb))
            continue;
        types::ChangeState old_state = state_of(ea);
        types::ChangeState new_state = state_of(eb);
        auto flags = types::mode_flags(old_state.kind, new_state.kind);
        out_.push_back({prefix + git2().tree_entry_name(eb),
                        types::Modification{std::move(old_state), std::move(new_state), flags}});
    }
    return ok();
}

}  // namespace

Result<std::vector<types::TreeChange>> changes_between_trees(const AgentRepo& repo, const ObjectId& old_tree,
                                                             const ObjectId& new_tree)
{
    std::vector<TreeChange> out;
    TreeDiff diff(repo, out);
    TRY(diff.compare(&old_tree, &new_tree, ""));
    // Trees in git's order already give byte order of the full paths ("a.c" before "a/b"); the
    // sort keeps that promise for a tree stored in another order.
    std::stable_sort(out.begin(), out.end(), [](const TreeChange& a, const TreeChange& b) { return a.path < b.path; });
    return out;
}

}  // namespace pelunox::agent_core::diff
