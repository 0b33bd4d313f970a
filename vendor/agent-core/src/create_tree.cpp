/*
 * Builds a new git tree from a base tree and a list of file changes, taking the contents from the
 * working folder. create_tree wraps each spec in an entry and hands the list to
 * apply_worktree_changes, which edits a copy of the base and writes it. Where a spec names hunks,
 * the base blob is read through read_path_from_tree and select_hunks narrows the current diff to
 * the ranges asked for. A result equal to the base counts as no change, and the specs come back as
 * rejected.
 */
#include "agent-core/src/create_tree.hpp"

#include <algorithm>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_editor.hpp"
#include "agent-core/src/worktree_file.hpp"

namespace pelunox::agent_core::tree {

// Changes an entry only while it still holds a DiffSpec; one already rejected keeps its first
// reason. The spec is moved into a complete temporary Rejected before the assignment replaces the
// variant's contents.
void into_err_spec(SpecEntry& entry, RejectionReason reason)
{
    if (auto* spec = std::get_if<DiffSpec>(&entry))
        entry = Rejected{reason, std::move(*spec)};
}

Result<CreateTreeOutcome> create_tree(const AgentRepo& repo, const ObjectId& base, std::vector<DiffSpec> specs)
{
    CreateTreeOutcome out;
    if (specs.empty()) {
        out.new_tree = base;
        return out;
    }
    std::vector<SpecEntry> entries(std::make_move_iterator(specs.begin()), std::make_move_iterator(specs.end()));
    // One failing spec fails the whole call, so no partly applied tree is returned.
    auto [new_tree, old_tree] = TRY(apply_worktree_changes(repo, base, entries));
    if (new_tree != old_tree) {
        out.new_tree = new_tree;
        return out;
    }
    // Reached only when the tree equals the base; new_tree stays unset, which tells this case from
    // an empty spec list.
    for (SpecEntry& entry : entries) {
        into_err_spec(entry, RejectionReason::NoEffect);
        Rejected& r = std::get<Rejected>(entry);
        out.rejected_specs.emplace_back(r.reason, std::move(r.spec));
    }
    return out;
}

// Gives at most one hunk per request, from the first worktree hunk that fits; a request that fits
// none is dropped. A side given as 0,0 means that only the other side was named.
std::vector<hunks::HunkHeader> select_hunks(const std::vector<hunks::HunkHeader>& requested,
                                            const std::vector<hunks::HunkHeader>& worktree)
{
    std::vector<hunks::HunkHeader> out;
    // Sums in 64 bits: a header near the 32-bit limit must not wrap into a match.
    auto within = [](uint64_t outer_start, uint64_t outer_lines, uint64_t start, uint64_t lines) {
        return outer_start <= start && start + lines <= outer_start + outer_lines;
    };
    for (const hunks::HunkHeader& r : requested) {
        bool old_empty = r.old_start == 0 && r.old_lines == 0;
        bool new_empty = r.new_start == 0 && r.new_lines == 0;
        for (const hunks::HunkHeader& w : worktree) {
            if (!old_empty && !new_empty && w == r) {
                out.push_back(r);
                break;
            }
            // Only the added lines were named: request old 0,0 new 11,2 lies within worktree old
            // 10,3 new 10,5 (10 <= 11 and 13 <= 15), giving old 10,0 new 11,2.
            if (old_empty && within(w.new_start, w.new_lines, r.new_start, r.new_lines)) {
                out.push_back({w.old_start, 0, r.new_start, r.new_lines});
                break;
            }
            // The mirror case for removed lines: request old 11,1 new 0,0 against that same hunk
            // gives old 11,1 new 10,0.
            if (new_empty && !old_empty && within(w.old_start, w.old_lines, r.old_start, r.old_lines)) {
                out.push_back({r.old_start, r.old_lines, w.new_start, 0});
                break;
            }
        }
    }
    return out;
}

// Walks one path component per round: "a/b.txt" looks up "a", then "b.txt" in that subtree. Only
// the last component may be a blob, and the others must be trees.
Result<std::string> read_path_from_tree(const AgentRepo& repo, const ObjectId& tree, std::string_view path)
{
    TreePtr current = TRY(lookup_tree(repo.raw(), tree));
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string name(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        const git_tree_entry* entry = git2().tree_entry_byname(current.get(), name.c_str());
        if (!entry)
            return fail("path " + std::string(path) + " not found in base tree");
        git_object* raw = nullptr;
        if (git2().tree_entry_to_object(&raw, repo.raw(), entry) != 0)
            return fail(git_error_text());
        ObjectPtr object(raw);
        if (end == std::string_view::npos) {
            if (git2().object_type(object.get()) != GIT_OBJECT_BLOB)
                return fail("not a blob");
            const auto* blob = reinterpret_cast<const git_blob*>(object.get());
            // Copied by length, so NUL bytes survive and the string outlives the blob handle.
            return std::string(static_cast<const char*>(git2().blob_rawcontent(blob)),
                               static_cast<size_t>(git2().blob_rawsize(blob)));
        }
        if (git2().object_type(object.get()) != GIT_OBJECT_TREE)
            return fail("the object at " + name + " is not a tree");
        // The entry is borrowed from the current tree, so that tree is replaced only once the
        // entry has been resolved.
        current = TreePtr(reinterpret_cast<git_tree*>(object.release()));
        start = end + 1;
    }
}

Result<std::pair<ObjectId, ObjectId>> apply_worktree_changes(const AgentRepo& repo, const ObjectId& base,
                                                             const std::vector<SpecEntry>& entries)
{
    TRY(lookup_tree(repo.raw(), base));
    TreeEditor editor = TRY_CTX(TreeEditor::start(repo, base), "failed to edit tree");
    auto workdir = repo.workdir();
    if (!workdir)
        return fail("bare repository has no worktree");
    Fd root = TRY(beneath::open_root(*workdir));
    // Old paths go in a pass of their own, before any upsert. With renames a to b and b to c,
    // removing b later could delete the file just written there.
    for (const SpecEntry& entry : entries)
        if (const auto* spec = std::get_if<DiffSpec>(&entry); spec && spec->previous_path)
            (void)editor.remove(*spec->previous_path);  // a rename's old path may well be gone already
    for (const SpecEntry& entry : entries) {
        const auto* spec = std::get_if<DiffSpec>(&entry);
        if (!spec)
            continue;
        WorktreeFile file = TRY(read_worktree_file(root.get(), spec->path));
        // A path missing from the working folder is recorded as a deletion, whatever hunks the
        // spec lists.
        if (!file.present) {
            TRY(editor.remove(spec->path));
            continue;
        }
        std::string bytes = std::move(file.bytes);
        if (!spec->hunk_headers.empty()) {
            std::string old_bytes = TRY(read_path_from_tree(repo, base, spec->path));
            std::vector<hunks::HunkHeader> chosen =
                select_hunks(spec->hunk_headers, line_diff::hunk_ranges(old_bytes, bytes));
            // Requests come in the caller's order, so the hunks are put in file order before they
            // are applied.
            std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
                return std::pair(a.old_start, a.new_start) < std::pair(b.old_start, b.new_start);
            });
            bytes = TRY_CTX(hunks::apply_hunks(old_bytes, bytes, chosen), "failed to apply hunks");
        }
        ObjectId blob = TRY(repo.write_blob(bytes));
        TRY(editor.upsert(spec->path, blob, file.mode));
    }
    ObjectId written = TRY(editor.write());
    return std::pair(written, base);
}

}  // namespace pelunox::agent_core::tree
