/*
 * Reads trees, blobs and files at a revision through libgit2, and formats the unified diff of two
 * buffers. The revision readers resolve the revision to a root tree, look each path up along that
 * tree, and then take the blob's bytes or the entry's mode. A revision that does not resolve fails
 * the whole call, while a path that cannot be read leaves just its own slot at the empty or zero
 * default. Objects from libgit2 are wrapped in an owning pointer right after lookup, and path
 * entries are freed by hand once their fields are copied out.
 */
#include "agent-core/src/diff.hpp"

#include <git2.h>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/line_diff.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::diff {
namespace {

struct WalkState {
    FlatTree* out;
};

// libgit2 passes `root` as the folder prefix with its trailing slash, so "dir/" plus "file" gives
// "dir/file", and an entry at the top gets an empty prefix. A folder must answer 0 too: in a
// pre-order walk a positive value would skip its contents.
int record_entry(const char* root, const git_tree_entry* entry, void* payload)
{
    if (git2().tree_entry_type(entry) == GIT_OBJECT_TREE)
        return 0;
    auto* state = static_cast<WalkState*>(payload);
    std::string path = root;
    path += git2().tree_entry_name(entry);
    // Id and mode are copied because the entry belongs to the walk. The raw mode is kept, not
    // libgit2's normalised one, so an old 0100664 stays as stored.
    state->out->insert_or_assign(std::move(path), FlatEntry{from_git_oid(git2().tree_entry_id(entry)),
                                                            static_cast<uint32_t>(git2().tree_entry_filemode_raw(entry))});
    return 0;
}

}  // namespace

Result<FlatTree> flat_tree(const AgentRepo& repo, const ObjectId& tree)
{
    FlatTree out;
    // Answered without a lookup, so the empty tree works even when it was never written to the
    // object database.
    if (tree == repo.empty_tree())
        return out;
    git_oid oid = to_git_oid(tree);
    git_object* raw = nullptr;
    // Looking up any type and checking it afterwards gives a wrong kind of object its own message
    // with the id.
    if (git2().object_lookup(&raw, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(git_error_text());
    ObjectPtr object(raw);
    if (git2().object_type(object.get()) != GIT_OBJECT_TREE)
        return fail("object " + tree.hex() + " is not a tree");
    WalkState state{&out};
    if (git2().tree_walk(reinterpret_cast<const git_tree*>(object.get()), GIT_TREEWALK_PRE, record_entry, &state) != 0)
        return fail(git_error_text());
    return out;
}

Result<std::string> read_blob_bytes(const AgentRepo& repo, const ObjectId& id)
{
    git_oid oid = to_git_oid(id);
    git_object* raw = nullptr;
    if (git2().object_lookup(&raw, repo.raw(), &oid, GIT_OBJECT_ANY) != 0)
        return fail(git_error_text());
    ObjectPtr object(raw);
    if (git2().object_type(object.get()) != GIT_OBJECT_BLOB)
        return fail("object is not a blob: " + id.hex() + " is a " + git2().object_type2string(git2().object_type(object.get())));
    const auto* blob = reinterpret_cast<const git_blob*>(object.get());
    // The explicit size keeps NUL bytes in the content, and the copy is made before `object`
    // releases the blob's memory.
    return std::string(static_cast<const char*>(git2().blob_rawcontent(blob)), static_cast<size_t>(git2().blob_rawsize(blob)));
}

namespace {

// Only a path written exactly as the tree's entries join can name a blob.
bool joined_path(std::string_view path)
{
    // "a/b" passes; "", "/a", "a/" and "a//b" do not.
    return !path.empty() && path.front() != '/' && path.back() != '/' && path.find("//") == std::string_view::npos;
}

// The blob at exactly `path` (a joined one) in the open tree, looked up
// along the path alone: a whole listing of a large tree per file would cost
// more than the file.
Result<std::string> blob_at_path(const AgentRepo& repo, const git_tree* root, std::string_view path)
{
    git_tree_entry* raw = nullptr;
    if (git2().tree_entry_bypath(&raw, root, std::string(path).c_str()) != 0)
        return fail("path not found in tree");
    ObjectId id = from_git_oid(git2().tree_entry_id(raw));
    bool folder = git2().tree_entry_type(raw) == GIT_OBJECT_TREE;
    // The entry is the caller's to free. Id and type are already copied, so freeing here covers
    // both exits below.
    git2().tree_entry_free(raw);
    // A folder answers like a missing path. A submodule entry is no folder and goes on to
    // read_blob_bytes, which fails unless it finds a blob.
    if (folder)
        return fail("path not found in tree");
    return read_blob_bytes(repo, id);
}

// The root tree of the commit `revision` names ("" or "HEAD": the default
// branch when it has a head).
Result<ObjectId> revision_tree(const AgentRepo& repo, std::string_view revision)
{
    std::string rev(revision);
    if (rev.empty() || rev == "HEAD") {
        std::string branch = repo.default_branch();
        // Without a head on the default branch, `rev` stays "" or "HEAD" and is resolved as given.
        if (branch::resolve_branch_head(repo, branch))
            rev = branch;
    }
    std::string hex = TRY(commit::resolve_commit_id(repo, rev));
    auto id = ObjectId::parse(hex);
    if (!id)
        return fail("invalid object id " + hex);
    return repo.commit_tree_id(*id);
}

}  // namespace

Result<std::string> read_blob_from_tree(const AgentRepo& repo, const ObjectId& tree, std::string_view path)
{
    if (!joined_path(path))
        return fail("path not found in tree");
    TreePtr root = TRY(lookup_tree(repo.raw(), tree));
    return blob_at_path(repo, root.get(), path);
}

Result<std::string> file_content_at_commit(const AgentRepo& repo, std::string_view revision, std::string_view path)
{
    // One path in means exactly one element out, so front() exists on success.
    auto files = TRY(files_at_commit(repo, revision, {std::string(path)}));
    return std::move(files.front());
}

Result<std::vector<std::string>> files_at_commit(const AgentRepo& repo, std::string_view revision,
                                                 const std::vector<std::string>& paths)
{
    ObjectId tree = TRY(revision_tree(repo, revision));
    std::vector<std::string> out(paths.size());
    auto root = lookup_tree(repo.raw(), tree);
    if (!root)
        return out;  // no file can be read from it: each is empty, as a missing one
    // Slot i belongs to paths[i]. Errors are dropped here, so a malformed path, a folder and a
    // failed read all look like an empty file.
    for (size_t i = 0; i < paths.size(); ++i)
        if (joined_path(paths[i]))
            if (auto content = blob_at_path(repo, root->get(), paths[i]))
                out[i] = std::move(*content);
    return out;
}

Result<std::vector<uint32_t>> modes_at_commit(const AgentRepo& repo, std::string_view revision,
                                              const std::vector<std::string>& paths)
{
    ObjectId tree = TRY(revision_tree(repo, revision));
    std::vector<uint32_t> out(paths.size(), 0);
    auto root = lookup_tree(repo.raw(), tree);
    if (!root)
        return out;
    for (size_t i = 0; i < paths.size(); ++i) {
        git_tree_entry* raw = nullptr;
        // When the path is malformed the lookup is not run at all, so there is no entry to free on
        // this exit. Folders are not filtered out here: one answers its own mode, 040000.
        if (!joined_path(paths[i]) || git2().tree_entry_bypath(&raw, root->get(), paths[i].c_str()) != 0)
            continue;
        out[i] = static_cast<uint32_t>(git2().tree_entry_filemode_raw(raw));
        git2().tree_entry_free(raw);
    }
    return out;
}

Result<std::string> unified_diff_between_buffers(std::string_view old_bytes, std::string_view new_bytes,
                                                 std::string_view old_path, std::string_view new_path,
                                                 uint32_t context)
{
    std::string hunks = line_diff::unified_hunks(old_bytes, new_bytes, context);
    // Blank hunks mean no change; returning here keeps the header lines from ever standing alone.
    if (hunks.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
        return std::string();
    std::string out;
    // Each path is written twice and the fixed header text takes 31 bytes, so this covers the
    // whole result in one allocation.
    out.reserve(hunks.size() + 3 * (old_path.size() + new_path.size()) + 32);
    out.append("diff --git a/").append(old_path).append(" b/").append(new_path).append("\n");
    out.append("--- a/").append(old_path).append("\n");
    out.append("+++ b/").append(new_path).append("\n");
    out += hunks;
    return out;
}

}  // namespace pelunox::agent_core::diff
