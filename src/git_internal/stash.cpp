#include "git_internal/stash.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <git2.h>

#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr std::string_view kStashRefPrefix = "refs/agent/stash/";

Json read_stack(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Json::array();
    std::stringstream buf;
    buf << in.rdbuf();
    Json j = Json::parse(buf.str(), nullptr, false);
    return j.is_array() ? j : Json::array();
}

// Writes the stack through a temporary file and a rename.
Result<void> write_stack(const fs::path& folder, const Json& stack)
{
    fs::path target = folder / "stack.json";
    fs::path tmp = folder / ".stack.json.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << stack.dump(2, ' ', false, Json::error_handler_t::replace);
        out.flush();
        if (!out)
            return fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail("cannot replace " + target.string() + ": " + ec.message());
    }
    return ok();
}

// Keeps the tree reachable for git's housekeeping.
Result<void> pin_tree(const AgentRepo& repo, const ac::ObjectId& tree)
{
    std::string name = std::string(kStashRefPrefix) + tree.hex();
    git_oid oid = ac::to_git_oid(tree);
    git_reference* ref = nullptr;
    if (agent_core::git2().reference_create(&ref, repo.raw(), name.c_str(), &oid, 1, "stash push") != 0)
        return fail(ac::git_error_with_context("cannot create " + name));
    agent_core::git2().reference_free(ref);
    return ok();
}

// Drops the tree's reference when no entry of the stack holds it any more.
void unpin_tree_unless_held(const AgentRepo& repo, const std::string& tree_hex, const Json& stack)
{
    for (const auto& e : stack)
        if (e.is_object() && e.contains("tree") && e["tree"] == tree_hex)
            return;
    std::string name = std::string(kStashRefPrefix) + tree_hex;
    (void)agent_core::git2().reference_remove(repo.raw(), name.c_str());  // a stale reference only keeps a tree alive
}

Json pushed_answer(Json entry)
{
    Json j = Json::object();
    j["ok"] = true;
    j["pushed"] = true;
    j["stash"] = std::move(entry);
    return j;
}

Json stash_push(const AgentRepo& repo, const fs::path& folder, Json stack, const std::optional<std::string>& text)
{
    std::string message = text ? std::string(unicode_trim(*text)) : std::string();
    if (message.empty())
        message = "stash";
    ac::ObjectId head = repo.head_tree_id_or_empty();
    // git's stash cannot save an intent to add (`git add -N`), and refuses.
    const std::map<std::string, bool> indexed = ac::snapshot::index_additions(repo);
    std::string intents;
    for (const auto& [path, intent] : indexed)
        if (intent)
            intents += (intents.empty() ? "" : ", ") + path;
    if (!intents.empty())
        return failure("stash refused: only an intent to add is staged for " + intents +
                       " (git add -N), which a stash cannot save; add the file or drop the intent first");
    auto tree = ac::workspace::build_worktree_tree(repo);
    if (!tree)
        return failure(tree.error().to_string());
    if (*tree == head) {
        Json j = Json::object();
        j["ok"] = true;
        j["pushed"] = false;
        j["message"] = "nothing to stash \u2014 working tree clean";
        return j;
    }
    std::string tree_hex = tree->hex();
    // What git's index holds that HEAD does not (a new file staged, or an
    // intent to add one): a pop stages it again, as git's does.
    Json added = Json::array();
    if (auto in_head = ac::snapshot::flat_tree_paths(repo, head)) {
        for (const auto& [path, intent] : ac::snapshot::index_additions(repo))
            if (!in_head->contains(path)) {
                Json a = Json::object();
                a["path"] = path;
                a["intent"] = intent;
                added.push_back(std::move(a));
            }
    }
    Json entry = Json::object();
    entry["id"] = "stash-" + chrono_timestamp() + "-" + tree_hex.substr(0, 7);
    entry["message"] = message;
    entry["tree"] = tree_hex;
    entry["head"] = head.hex();
    entry["time"] = chrono_timestamp();
    if (!added.empty())
        entry["added"] = std::move(added);
    if (auto pinned = pin_tree(repo, *tree); !pinned)
        return failure("cannot save stash: " + pinned.error().to_string());
    stack.push_back(entry);
    if (auto saved = write_stack(folder, stack); !saved) {
        stack.erase(stack.end() - 1);
        unpin_tree_unless_held(repo, tree_hex, stack);
        return failure("cannot save stash: " + saved.error().to_string());
    }
    // Files git calls untracked (in neither HEAD nor git's index) stay, as
    // git's own stash leaves them, even when an agent commit holds them.
    ac::snapshot::PathSet spare;
    if (auto stashed = ac::snapshot::flat_tree_paths(repo, *tree)) {
        ac::snapshot::PathSet in_head = ac::snapshot::flat_tree_paths(repo, head).value_or(ac::snapshot::PathSet{});
        ac::snapshot::IndexPaths indexed = ac::snapshot::index_paths(repo);
        for (const std::string& rel : *stashed)
            if (!in_head.contains(rel) && !indexed.merged.contains(rel) && !indexed.unmerged.contains(rel))
                spare.insert(rel);
    }
    // A file git's index marks assume-unchanged or skip-worktree was stashed
    // as the index records it; its disk (a local override) stays as git's
    // stash leaves it.
    ac::snapshot::PathSet marked = ac::workspace::marked_index_paths(repo);
    // A file the stash holds as HEAD does is HEAD's on disk already: it is
    // not written again, so what git does not track of it (an executable
    // bit under core.fileMode off) stays, as git's stash leaves it.
    // (The index must hold HEAD's entry too: git writes a file again whose
    // staged entry the reset replaces.)
    ac::snapshot::PathSet staged_new;
    if (auto stashed = ac::diff::flat_tree(repo, *tree))
        if (auto in_head = ac::diff::flat_tree(repo, head)) {
            const ac::diff::FlatTree in_index = ac::snapshot::index_entries(repo);
            for (const auto& [path, entry] : *stashed) {
                auto it = in_head->find(path);
                auto staged = in_index.find(path);
                if (it != in_head->end() && it->second == entry && staged != in_index.end() && staged->second == entry)
                    marked.insert(path);
                if (it == in_head->end() && staged != in_index.end())
                    staged_new.insert(path);  // saved in the stash; gone from disk, as git's stash leaves it
            }
        }
    if (auto reset = ac::snapshot::checkout_tree_sparing(repo, head, spare, marked, staged_new); !reset)
        return failure("stash " + entry["id"].get<std::string>() +
                       " saved, but the working folder could not be reset: " + reset.error().to_string());
    // The index goes back to HEAD too, as git's stash leaves it: nothing
    // stashed stays staged behind the user's back.
    if (auto reset = ac::snapshot::reset_index_to_head_keeping_marks(repo); !reset)
        return failure("stash " + entry["id"].get<std::string>() +
                       " saved, but the index could not be reset: " + reset.error().to_string());
    return pushed_answer(std::move(entry));
}

Json stash_restore(const AgentRepo& repo, const fs::path& folder, Json stack, bool pop)
{
    if (stack.empty())
        return failure("no stash entries \u2014 nothing to pop");
    Json entry = stack.back();
    std::optional<ac::ObjectId> tree;
    if (entry.is_object() && entry.contains("tree") && entry["tree"].is_string())
        tree = ac::ObjectId::parse(entry["tree"].get<std::string>());
    if (!tree)
        return failure("invalid stash tree id");
    if (auto done = ac::workspace::checkout_keeping_work(repo, *tree); !done)
        return failure("restore failed: " + done.error().to_string());
    // The files the stash found staged new are staged again.
    if (entry.contains("added") && entry["added"].is_array()) {
        std::vector<ac::snapshot::IndexAddition> additions;
        const auto stashed = ac::diff::flat_tree(repo, *tree);
        for (const auto& a : entry["added"]) {
            if (!a.is_object() || !a.contains("path") || !a["path"].is_string())
                continue;
            ac::snapshot::IndexAddition add{a["path"].get<std::string>(), {}, 0100644, a.value("intent", false)};
            if (!add.intent) {
                auto it = stashed ? stashed->find(add.path) : ac::diff::FlatTree::const_iterator{};
                if (!stashed || it == stashed->end())
                    continue;
                add.id = it->second.id;
                add.mode = it->second.mode;
            }
            additions.push_back(std::move(add));
        }
        if (auto staged = ac::snapshot::add_to_index(repo, additions); !staged)
            return failure("stash restored, but its new files could not be staged again: " + staged.error().to_string());
    }
    if (pop)
        stack.erase(stack.end() - 1);
    if (auto saved = write_stack(folder, stack); !saved)
        return failure("stash restored, but the stack could not be saved: " + saved.error().to_string());
    if (pop)
        unpin_tree_unless_held(repo, tree->hex(), stack);
    Json j = Json::object();
    j["ok"] = true;
    j["popped"] = true;
    j["stash"] = std::move(entry);
    return j;
}

}  // namespace

std::string chrono_timestamp()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? "0" : std::to_string(secs);
}

Json git_stash(std::string_view path, std::string_view op_text, const std::optional<std::string>& text)
{
    std::string op = ascii_lower(unicode_trim(op_text));
    if (op.empty())
        op = "push";
    fs::path work = canonical_or_same(work_folder(fs::path(path)));
    auto repo = AgentRepo::discover(work);
    if (!repo)
        return no_repository(path, "git stash " + op);
    if (op != "list" && op != "push" && op != "pop" && op != "apply")
        return failure("unknown stash op '" + op + "' \u2014 use push, pop, or list");

    fs::path folder = repo->git_dir() / "agent" / "stash";
    if (op == "list") {
        Json j = Json::object();
        j["ok"] = true;
        j["repo"] = true;
        j["stashes"] = read_stack(folder / "stack.json");
        return j;
    }
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return failure("stash " + op + " refused: " + lock.error().to_string());
    // Made under the lock, with the modes of the repository's own files.
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the stack is written
    Json stack = read_stack(folder / "stack.json");
    if (op == "push")
        return stash_push(*repo, folder, std::move(stack), text);
    return stash_restore(*repo, folder, std::move(stack), op == "pop");
}

}  // namespace pelunox::git_internal
