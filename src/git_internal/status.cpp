#include "git_internal/status.hpp"
#include "core/path_within.hpp"
#include "core/text/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "git_internal/common.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/sha256_views.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

Json status_answer(bool repo, std::string root, Json entries)
{
    Json j = Json::object();
    j["ok"] = true;
    j["repo"] = repo;
    j["root"] = std::move(root);
    j["status"] = std::move(entries);
    return j;
}

// The tree the working folder is compared with.
ac::ObjectId status_base_tree(const AgentRepo& repo)
{
    if (repo.head_commit_id())
        return repo.head_tree_id_or_empty();
    if (auto head = ac::branch::resolve_branch_head(repo, repo.default_branch()))
        if (auto tree = repo.commit_tree_id(*head))
            return *tree;
    return repo.empty_tree();
}

struct StatusReporter {
    fs::path root;
    std::string root_native;  // without a trailing separator
    std::string root_as_text;
    std::optional<fs::path> restriction;
    bool restriction_is_root = false;  // the restriction is the canonical root
    std::string canonical_root;
    Json entries = Json::array();

    // Canonical folders by their path as reported, so that each folder is
    // resolved once rather than once per entry in it.
    std::unordered_map<std::string, std::optional<std::string>> canonical_folders;

    void set_root(fs::path r)
    {
        root = std::move(r);
        root_native = root.native();
        while (root_native.size() > 1 && root_native.back() == '/')
            root_native.pop_back();
        root_as_text = utf8_lossy(root_native);
    }

    // The entry's canonical path; nothing when it cannot be resolved: its
    // folder's canonical path and its own name. A link is an entry where it
    // stands, as git lists it, wherever it points.
    std::optional<std::string> resolved(const std::string& full)
    {
        size_t slash = full.rfind('/');
        std::string folder = full.substr(0, slash == 0 ? 1 : slash);
        auto [slot, fresh] = canonical_folders.try_emplace(folder);
        if (fresh) {
            std::error_code ec;
            fs::path canonical = fs::canonical(fs::path(folder), ec);
            if (!ec)
                slot->second = canonical.native();
        }
        if (!slot->second)
            return std::nullopt;
        std::string out = *slot->second;
        if (out.empty() || out.back() != '/')
            out += '/';
        out.append(full, slash + 1);
        return out;
    }

    void report(const std::string& rel, std::string_view code, std::string_view submodule = {})
    {
        const char* separator = root_native.ends_with('/') ? "" : "/";
        // Below the canonical root itself every entry lies inside it: the
        // walk enters real folders only. A deletion whose path is gone lies
        // where its path names, below the canonical root.
        if (restriction && !restriction_is_root) {
            std::string full = root_native + separator + rel;
            struct stat st {};
            std::optional<std::string> at;
            if (code == "D" && ::lstat(full.c_str(), &st) != 0) {
                at = canonical_root;
                if (at->empty() || at->back() != '/')
                    *at += '/';
                *at += rel;
            } else {
                at = resolved(full);
            }
            if (!at || !path_text_is_under(restriction->native(), *at))
                return;
        }
        // Filled in key order without a lookup per key: a status beside
        // thousands of new files spends most of its time here otherwise.
        Json e = Json::object();
        auto& fields = e.get_ref<Json::object_t&>();
        fields.reserve(submodule.empty() ? 4 : 5);
        fields.emplace_back("path", root_as_text + separator + rel);
        fields.emplace_back("rel", rel);
        fields.emplace_back("code", code);
        fields.emplace_back("folder", false);
        if (!submodule.empty())
            fields.emplace_back("submodule", submodule);
        entries.get_ref<Json::array_t&>().push_back(std::move(e));
    }
};

// What git's status says in brackets after a submodule whose own working
// folder differs from its HEAD: "modified content" (a tracked file changed,
// staged or not), "untracked content" (a file its ignore rules leave in),
// or both. Empty when the folder is clean or cannot be opened. Read through
// the submodule's own index, which nothing here writes.
std::string submodule_content(const fs::path& folder)
{
    git_repository* raw = nullptr;
    if (ac::git2().repository_open(&raw, folder.c_str()) != 0)
        return {};
    ac::RepositoryPtr repo(raw);
    if (!ac::load_object_database(raw))
        return {};
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    git_status_list* raw_list = nullptr;
    if (ac::git2().status_list_new(&raw_list, raw, &options) != 0)
        return {};
    ac::GitPtr<git_status_list, &ac::Libgit2::status_list_free> list(raw_list);
    bool modified = false, untracked = false;
    for (size_t i = 0, n = ac::git2().status_list_entrycount(raw_list); i < n; ++i) {
        unsigned flags = ac::git2().status_byindex(raw_list, i)->status;
        if (flags & GIT_STATUS_WT_NEW)
            untracked = true;
        if (flags & ~(GIT_STATUS_WT_NEW | GIT_STATUS_IGNORED))
            modified = true;
    }
    if (modified && untracked)
        return "modified content, untracked content";
    return modified ? "modified content" : untracked ? "untracked content" : "";
}

std::string_view change_code(const ac::types::TreeStatus& status)
{
    switch (status.index()) {
    case 0:
        return "A";
    case 1:
        return "D";
    case 2:
        return "M";
    default:
        return "R";
    }
}

}  // namespace

Json git_status(std::string_view path)
{
    if (auto answer = sha256::status_view(path))
        return std::move(*answer);
    auto repo = open_view_repo(path);
    if (!repo) {
        Json j = status_answer(false, "", Json::array());
        return mark_refused(j, path, "git status");
    }

    StatusReporter out;
    out.set_root(repo_root(*repo));
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec))
        out.restriction = canonical_or_same(fs::path(path));
    out.canonical_root = canonical_or_same(out.root).native();
    out.restriction_is_root = out.restriction && *out.restriction == canonical_or_same(out.root);

    // The working folder compared with the base tree, as a snapshot would
    // see it (ignored files left out, tracked ones kept, nested repositories
    // as their gitlinks) but without storing anything: what it adds to the
    // base tree is untracked, the rest is the changes. Untracked entries
    // come first.
    if (repo->workdir()) {
        ac::ObjectId base = status_base_tree(*repo);
        ac::workspace::NestedRepositories nested;
        std::vector<std::string> untracked;
        std::vector<std::pair<std::string, std::string_view>> changed;
        // git's index tells a new file it was told of ("A") from an untracked
        // one, and holds the paths a merge left in conflict ("U").
        const ac::snapshot::IndexLookup indexed(*repo);
        std::set<std::string> conflicted;
        auto note_change = [&](const std::string& bytes, std::string rel, std::string_view code) {
            if (indexed.unmerged().contains(bytes)) {
                conflicted.insert(bytes);
                code = "U";
            }
            changed.emplace_back(std::move(rel), code);
        };
        // With core.ignoreCase on, a file named as a tracked one but for
        // case is that file to git, not an untracked one.
        const auto folded = ac::workspace::index_paths_ignoring_case(*repo);
        auto tracked_in_other_case = [&](const std::string& path) {
            return folded && folded->contains(ac::workspace::lower_path(path)) && !indexed.holds(path);
        };
        if (auto changes = ac::workspace::changes_to_worktree(*repo, base, &nested))
            for (const auto& change : *changes) {
                std::string rel = utf8_lossy(change.path);
                if (std::holds_alternative<ac::types::Addition>(change.status)) {
                    if (indexed.holds(change.path))
                        note_change(change.path, std::move(rel), "A");
                    else if (!tracked_in_other_case(change.path))
                        untracked.push_back(std::move(rel));
                    continue;
                }
                if (const auto* moved = std::get_if<ac::types::Rename>(&change.status)) {
                    if (!tracked_in_other_case(change.path))
                        untracked.push_back(std::move(rel));  // as git shows a move it was not told of
                    changed.emplace_back(utf8_lossy(moved->old_path), "D");
                    continue;
                }
                note_change(change.path, std::move(rel), change_code(change.status));
            }
        for (const std::string& path : indexed.unmerged())
            if (!conflicted.contains(path))
                changed.emplace_back(utf8_lossy(path), "U");
        // A repository without commits is an untracked folder to git.
        for (const std::string& rel : nested.without_commits)
            untracked.push_back(utf8_lossy(rel));
        std::sort(untracked.begin(), untracked.end());
        out.entries.get_ref<Json::array_t&>().reserve(untracked.size() + changed.size() + nested.checked_out.size());
        for (const std::string& rel : untracked)
            out.report(rel, "?");

        // A tracked submodule whose own files changed shows as modified, as
        // in git, with what changed in it.
        std::vector<std::pair<std::string, std::string>> notes;
        for (const std::string& rel : nested.checked_out) {
            std::string text = utf8_lossy(rel);
            if (std::binary_search(untracked.begin(), untracked.end(), text))
                continue;  // an embedded repository git does not track
            std::string content = submodule_content(out.root / rel);
            auto it = std::find_if(changed.begin(), changed.end(), [&](const auto& c) { return c.first == text; });
            if (it != changed.end()) {
                notes.emplace_back(text, content.empty() ? "new commits" : "new commits, " + content);
            } else if (!content.empty()) {
                changed.emplace_back(text, "M");
                notes.emplace_back(text, std::move(content));
            }
        }
        std::sort(changed.begin(), changed.end());
        for (const auto& [rel, code] : changed) {
            auto note = std::find_if(notes.begin(), notes.end(), [&](const auto& n) { return n.first == rel; });
            out.report(rel, code, note == notes.end() ? std::string_view() : std::string_view(note->second));
        }
    }
    return status_answer(true, path_text(out.root), std::move(out.entries));
}

}  // namespace pelunox::git_internal
