#include "git_internal/diffs.hpp"
#include "core/text/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/content_filter.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/libgit2_api.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr uint32_t kContext = 3;

std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string committed_text(const AgentRepo& repo, std::string_view revision, std::string_view rel)
{
    auto bytes = ac::diff::file_content_at_commit(repo, revision, rel);
    return bytes ? utf8_lossy(*bytes) : std::string();
}

// The path below `base`, "/"-separated (as text, or as the bytes it has);
// empty when it is not below.
std::string relative_below(const fs::path& path, const fs::path& base, bool as_text = true)
{
    std::string p = path.native();
    std::string b = base.native();
    if (!b.empty() && b.back() != '/')
        b += '/';
    if (!p.starts_with(b))
        return {};
    std::string_view rest = std::string_view(p).substr(b.size());
    return as_text ? utf8_lossy(rest) : std::string(rest);
}

// The paths (as bytes) that differ between the revision and the working
// folder, and against HEAD too for another revision, below the folder the
// path names when that is not the root; in byte order. `checked_out` gets
// the repositories checked out in the working folder (a submodule's among
// them), by path.
std::vector<std::string> candidate_paths(const AgentRepo& repo, std::string_view path, const std::string& revision,
                                         std::vector<std::string>& checked_out)
{
    std::vector<std::string> out;
    auto add_changes = [&](const ac::ObjectId& base) {
        ac::workspace::NestedRepositories nested;
        if (auto changes = ac::workspace::changes_to_worktree(repo, base, checked_out.empty() ? &nested : nullptr))
            for (const auto& c : *changes)
                out.push_back(c.path);
        if (checked_out.empty())
            checked_out = std::move(nested.checked_out);
    };
    const bool head = revision == "HEAD";
    std::optional<ac::ObjectId> base;
    if (head) {
        base = repo.head_tree_id_or_empty();
    } else if (auto id = resolve_revision(repo, revision)) {
        if (auto tree = repo.commit_tree_id(*id))
            base = *tree;
    }
    if (base)
        add_changes(*base);
    if (!head || !base)
        add_changes(repo.head_tree_id_or_empty());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::string below = relative_below(canonical_or_same(fs::path(path)), canonical_or_same(repo_root(repo)), false);
    while (!below.empty() && below.back() == '/')
        below.pop_back();
    if (!below.empty()) {
        std::erase_if(out, [&](const std::string& rel) { return !rel.starts_with(below + "/"); });
        std::erase_if(checked_out, [&](const std::string& rel) { return !rel.starts_with(below + "/"); });
    }
    return out;
}

// The working file's bytes as git compares them with a blob (through the
// repository's filters and line endings); as they are when a filter fails.
std::string cleaned(const ac::ContentFilter& filter, const std::string& rel, std::string bytes)
{
    if (!filter.converts(rel))
        return bytes;
    auto out = filter.clean(rel, bytes);
    return out ? std::move(*out) : bytes;
}

// The commit the gitlink at `rel` of the tree names; nothing when the tree
// holds no gitlink there.
std::optional<ac::ObjectId> gitlink_in_tree(const AgentRepo& repo, const ac::ObjectId& tree_id, const std::string& rel)
{
    git_oid oid = ac::to_git_oid(tree_id);
    git_tree* tree = nullptr;
    if (ac::git2().tree_lookup(&tree, repo.raw(), &oid) != 0)
        return std::nullopt;
    git_tree_entry* entry = nullptr;
    std::optional<ac::ObjectId> out;
    if (ac::git2().tree_entry_bypath(&entry, tree, rel.c_str()) == 0) {
        if (ac::git2().tree_entry_filemode_raw(entry) == 0160000)
            out = ac::from_git_oid(ac::git2().tree_entry_id(entry));
        ac::git2().tree_entry_free(entry);
    }
    ac::git2().tree_free(tree);
    return out;
}

// The commit HEAD names in the repository checked out at `folder` (a
// submodule's working folder, whose ".git" is a folder or a "gitdir:" file
// leading into the superproject's git folder, a linked worktree's one
// included); nothing when none is checked out there.
std::optional<ac::ObjectId> checked_out_commit(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / ".git", ec)))
        return std::nullopt;
    git_repository* raw = nullptr;
    if (ac::git2().repository_open(&raw, folder.c_str()) != 0)
        return std::nullopt;
    std::optional<ac::ObjectId> out;
    git_oid oid;
    if (ac::git2().reference_name_to_id(&oid, raw, "HEAD") == 0)
        out = ac::from_git_oid(&oid);
    ac::git2().repository_free(raw);
    return out;
}

// Whether a tracked file of the repository checked out at `folder` differs
// from its HEAD, staged or not: what git's diff marks "-dirty" after the
// submodule's commit (files it does not track leave the mark off). Read
// through the repository's own index, which nothing here writes.
bool modified_inside(const fs::path& folder)
{
    git_repository* raw = nullptr;
    if (ac::git2().repository_open(&raw, folder.c_str()) != 0)
        return false;
    ac::RepositoryPtr repo(raw);
    if (!ac::load_object_database(raw))
        return false;
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* raw_list = nullptr;
    if (ac::git2().status_list_new(&raw_list, raw, &options) != 0)
        return false;
    ac::GitPtr<git_status_list, &ac::Libgit2::status_list_free> list(raw_list);
    for (size_t i = 0, n = ac::git2().status_list_entrycount(raw_list); i < n; ++i)
        if (ac::git2().status_byindex(raw_list, i)->status & ~(GIT_STATUS_WT_NEW | GIT_STATUS_IGNORED))
            return true;
    return false;
}

// git's entry for a gitlink that changed between the revision's tree and
// the working folder: its "Subproject commit" lines, the working side's
// marked "-dirty" when a tracked file inside changed. Empty when neither
// side holds a gitlink at `rel`, or both the same commit and nothing
// changed inside.
std::string gitlink_entry(const AgentRepo& repo, const std::optional<ac::ObjectId>& tree, const fs::path& root,
                          const std::string& rel, std::string_view text_rel)
{
    const std::optional<ac::ObjectId> before = tree ? gitlink_in_tree(repo, *tree, rel) : std::nullopt;
    std::error_code ec;
    const bool folder = fs::is_directory(fs::symlink_status(root / rel, ec));
    std::optional<ac::ObjectId> after = folder ? checked_out_commit(root / rel) : std::nullopt;
    const bool checked_out = after.has_value();
    if (!after && before && folder)
        after = before;  // a submodule not checked out keeps its gitlink, as git's index does
    if (!before && !after)
        return {};
    const bool dirty = checked_out && modified_inside(root / rel);
    if (before == after && !dirty)
        return {};
    auto abbrev = [](const std::optional<ac::ObjectId>& id) {
        return id ? id->hex().substr(0, 7) : std::string("0000000");
    };
    std::string out = fmt::format("diff --git a/{0} b/{0}\n", text_rel);
    if (!before)
        out += fmt::format("new file mode 160000\nindex {}..{}\n--- /dev/null\n+++ b/{}\n@@ -0,0 +1 @@\n",
                           abbrev(before), abbrev(after), text_rel);
    else if (!after)
        out += fmt::format("deleted file mode 160000\nindex {}..{}\n--- a/{}\n+++ /dev/null\n@@ -1 +0,0 @@\n",
                           abbrev(before), abbrev(after), text_rel);
    else if (before != after)
        out += fmt::format("index {0}..{1} 160000\n--- a/{2}\n+++ b/{2}\n@@ -1 +1 @@\n", abbrev(before), abbrev(after),
                           text_rel);
    else
        out += fmt::format("--- a/{0}\n+++ b/{0}\n@@ -1 +1 @@\n", text_rel);
    if (before)
        out += "-Subproject commit " + before->hex() + "\n";
    if (after)
        out += "+Subproject commit " + after->hex() + (dirty ? "-dirty" : "") + "\n";
    return out;
}

}  // namespace

std::string unified_diff_text(std::string_view old_text, std::string_view new_text, std::string_view rel)
{
    auto d = ac::diff::unified_diff_between_buffers(old_text, new_text, rel, rel, kContext);
    return d ? *d : std::string();
}

std::string mode_change_lines(uint32_t before, const fs::path& file, std::string_view rel)
{
    struct stat st {};
    if ((before & 0170000) != 0100000 || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const uint32_t now = (st.st_mode & 0100) ? 0100755 : 0100644;
    if (now == before)
        return {};
    return fmt::format("diff --git a/{0} b/{0}\nold mode {1:o}\nnew mode {2:o}\n", rel, before, now);
}

bool blank_text(std::string_view text) { return unicode_trim(text).empty(); }

void FolderDiff::add(const std::string& entry)
{
    if (blank_text(entry))
        return;
    if (changed)
        combined += '\n';
    combined += entry;
    changed = true;
}

void FolderDiff::put(Json& j, std::string_view revision, const std::vector<std::string>& files) &&
{
    j["commit"] = utf8_lossy(revision);
    j["diff"] = utf8_lossy(cut_folder_diff(std::move(combined)));
    j["changed"] = changed;
    Json list = Json::array();
    for (const std::string& f : files)
        list.push_back(utf8_lossy(f));
    j["files"] = std::move(list);
}

std::string cut_folder_diff(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "\n... (diff truncated to 50 KB; use git_diff on a single file for full output)";
    return text;
}

FileDiffResult file_diff(std::string_view path, std::string_view revision)
{
    if (auto answer = sha256::file_diff_view(path, revision))
        return std::move(*answer);
    FileDiffResult r;
    r.commit = std::string(revision);
    auto repo = open_repo_at(path);
    if (!repo)
        return r;
    r.repo = true;
    auto workdir = repo->workdir();
    r.root = workdir ? root_text(*repo) : std::string();
    std::string rel = relative_below(fs::path(path), repo_root(*repo), false);
    r.original = committed_text(*repo, revision, rel);
    std::string current = cleaned(*ac::ContentFilter::load(*repo), rel, read_bytes(fs::path(path)));
    rel = utf8_lossy(rel);
    r.diff = utf8_lossy(unified_diff_text(r.original, current, rel));
    r.changed = !blank_text(r.diff);
    return r;
}

Json git_diff(std::string_view path, std::string_view revision_text)
{
    if (auto answer = sha256::diff_view(path, revision_text))
        return std::move(*answer);
    Json j = Json::object();
    j["ok"] = true;
    auto repo = open_repo_at(path);
    if (!repo) {
        j["repo"] = false;
        j["root"] = "";
        j["commit"] = utf8_lossy(revision_text);
        j["diff"] = "";
        j["changed"] = false;
        return mark_refused(j, path, "git diff");
    }
    std::string root = root_text(*repo);
    std::string revision = blank_text(revision_text) ? std::string("HEAD") : std::string(revision_text);
    j["repo"] = true;
    j["root"] = root;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec)) {
        FileDiffResult f = file_diff(path, revision);
        j["commit"] = utf8_lossy(f.commit);
        j["diff"] = f.diff;
        j["original"] = f.original;
        j["changed"] = f.changed;
        return j;
    }
    std::vector<std::string> checked_out;
    std::vector<std::string> files = candidate_paths(*repo, path, revision, checked_out);
    // A submodule at the commit recorded for it is among the changes when
    // a tracked file inside it changed, as in git's diff.
    if (!checked_out.empty()) {
        fs::path root_path = repo_root(*repo);
        for (const std::string& rel : checked_out)
            if (!std::binary_search(files.begin(), files.end(), rel) && modified_inside(root_path / rel))
                files.insert(std::lower_bound(files.begin(), files.end(), rel), rel);
    }
    // The revision's tree is opened once for all the files.
    std::vector<std::string> committed =
        ac::diff::files_at_commit(*repo, revision, files).value_or(std::vector<std::string>(files.size()));
    std::optional<std::vector<uint32_t>> modes;  // read for the first file whose bytes did not change
    FolderDiff folder;
    fs::path root_path = repo_root(*repo);
    const auto filter = ac::ContentFilter::load(*repo);
    std::optional<std::optional<ac::ObjectId>> tree;  // the revision's, found for the first gitlink
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& rel = files[i];
        const std::string text_rel = utf8_lossy(rel);
        std::error_code dir_ec;
        const bool is_folder = fs::is_directory(fs::symlink_status(root_path / rel, dir_ec));
        if (is_folder || (committed[i].empty() && !fs::exists(fs::symlink_status(root_path / rel, dir_ec)))) {
            // A folder the comparison lists is a gitlink's (a submodule or
            // another repository checked out there); so may be a path gone
            // from the disk.
            if (!tree) {
                if (revision == "HEAD")
                    tree = repo->head_tree_id_or_empty();
                else if (auto id = resolve_revision(*repo, revision); id && repo->commit_tree_id(*id))
                    tree = *repo->commit_tree_id(*id);
                else
                    tree = std::optional<ac::ObjectId>();
            }
            if (std::string entry = gitlink_entry(*repo, *tree, root_path, rel, text_rel);
                !entry.empty() || is_folder) {
                folder.add(entry);
                continue;
            }
        }
        std::string current = cleaned(*filter, rel, read_bytes(root_path / rel));
        std::string entry;
        if (committed[i] == current) {
            if (!modes)
                modes =
                    ac::diff::modes_at_commit(*repo, revision, files).value_or(std::vector<uint32_t>(files.size(), 0));
            entry = mode_change_lines((*modes)[i], root_path / rel, text_rel);
        } else {
            entry = unified_diff_text(utf8_lossy(committed[i]), utf8_lossy(current), text_rel);
        }
        folder.add(entry);
    }
    std::move(folder).put(j, revision, files);
    return j;
}

}  // namespace pelunox::git_internal
