// workspace::plan_checkout: before a branch switch, a restore or the
// workspace checkout writes anything, every working file it would overwrite
// or delete is compared with the entries (blob and mode) commits hold for
// its path. A change no commit holds where HEAD and the target agree is
// left as it stands, as git's checkout carries it; any other is refused.

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/content_filter.hpp"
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
    UncommittedScan(int root, std::vector<const diff::FlatTree*> known, bool file_mode, bool symlinks,
                    const ContentFilter& filter)
        : root_(root), known_(std::move(known)), file_mode_(file_mode), symlinks_(symlinks), filter_(filter)
    {
    }

    // Whether the working entry stands for the recorded one: the same blob
    // and kind, and the same executable bit unless core.fileMode is off.
    bool same_entry(const diff::FlatEntry& recorded, const diff::FlatEntry& now) const
    {
        if (recorded.id != now.id)
            return false;
        if (recorded.mode == now.mode)
            return true;
        // Without links, a file at a link's path holds the link's target.
        if (!symlinks_ && recorded.mode == 0120000 && (now.mode & 0170000) == 0100000)
            return true;
        const bool both_files = (recorded.mode & 0170000) == 0100000 && (now.mode & 0170000) == 0100000;
        return both_files && !file_mode_;
    }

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
            if (!st) {
                missing_.insert(rel);  // nothing there, nothing lost; a deletion if a tree had it
                return;
            }
            std::string here = rel.substr(0, slash == std::string::npos ? rel.size() : slash);
            if (!S_ISDIR(st->st_mode)) {
                check_leaf(dir.get(), name, here, *st);  // the file itself, or a file where a folder goes
                if (slash != std::string::npos)
                    in_the_way_.insert(here);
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
    const std::set<std::string>& missing() const { return missing_; }
    // What a file or link read stands for: its blob and mode.
    std::optional<diff::FlatEntry> now(const std::string& rel) const
    {
        auto it = now_.find(rel);
        return it == now_.end() ? std::nullopt : std::optional<diff::FlatEntry>(it->second);
    }
    // The dirty paths that stand where another kind of entry goes.
    const std::set<std::string>& in_the_way() const { return in_the_way_; }
    // The blob id and mode of a dirty file that could be read.
    std::optional<diff::FlatEntry> hashed(const std::string& rel) const
    {
        auto it = hashed_.find(rel);
        return it == hashed_.end() ? std::nullopt : std::optional<diff::FlatEntry>(it->second);
    }

private:
    void check_leaf(int dir, std::string_view name, const std::string& rel, const struct stat& st)
    {
        if (!seen_.insert(rel).second)
            return;
        auto file = read_entry_at(dir, name, st);
        if (file && file->mode != 0120000 && filter_.converts(rel)) {
            auto cleaned = filter_.clean(rel, std::move(file->bytes));
            if (!cleaned) {
                dirty_.insert(rel);
                return;
            }
            file->bytes = std::move(*cleaned);
        }
        git_oid oid{};
        if (!file || git2().odb_hash(&oid, file->bytes.data(), file->bytes.size(), GIT_OBJECT_BLOB) != 0) {
            dirty_.insert(rel);
            return;
        }
        const diff::FlatEntry now{from_git_oid(&oid), file->mode};
        now_[rel] = now;
        for (const diff::FlatTree* tree : known_) {
            auto it = tree->find(rel);
            if (it != tree->end() && same_entry(it->second, now))
                return;
        }
        dirty_.insert(rel);
        hashed_[rel] = now;
    }

    // A folder that would be replaced: everything in it must be known.
    void check_folder(int dir, std::string_view name, const std::string& rel)
    {
        auto sub = beneath::open_subdir(dir, name, false);
        if (!sub) {
            dirty_.insert(rel);
            in_the_way_.insert(rel);
            return;
        }
        auto walked = beneath::walk(sub->get(), beneath::OnUnreadable::Fail, beneath::Stat::Full,
                                    [&](const beneath::WalkEntry& e) -> Result<beneath::Visit> {
                                        if (S_ISDIR(e.st.st_mode))
                                            return beneath::Visit::Enter;
                                        check_leaf(e.dir, e.name, rel + "/" + e.rel, e.st);
                                        in_the_way_.insert(rel + "/" + e.rel);
                                        return beneath::Visit::Skip;
                                    });
        if (!walked) {
            dirty_.insert(rel);
            in_the_way_.insert(rel);
        }
    }

    int root_;
    std::vector<const diff::FlatTree*> known_;
    bool file_mode_;
    bool symlinks_;
    const ContentFilter& filter_;
    std::set<std::string> seen_;
    std::set<std::string> dirty_;
    std::set<std::string> missing_;
    std::set<std::string> in_the_way_;
    std::map<std::string, diff::FlatEntry> now_;
    std::map<std::string, diff::FlatEntry> hashed_;
};

// Whether some commit of the history (reachable from HEAD, a local branch
// or an agent branch) holds exactly this blob at `rel`: such content is
// never lost by overwriting it. Asked only for files that would otherwise
// block, so the walk is rare.
class HistoryLookup {
public:
    explicit HistoryLookup(const AgentRepo& repo) : repo_(repo) {}

    bool holds(const std::string& rel, const diff::FlatEntry& wanted, bool file_mode)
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
            const auto mode = static_cast<uint32_t>(git2().tree_entry_filemode_raw(entry));
            bool same = from_git_oid(git2().tree_entry_id(entry)) == wanted.id &&
                        (mode == wanted.mode || (!file_mode && (mode & 0170000) == 0100000 &&
                                                 (wanted.mode & 0170000) == 0100000));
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

namespace {

// A boolean setting git takes as true unless the config says otherwise.
bool config_true_unless_off(const AgentRepo& repo, const char* key)
{
    git_config* raw = nullptr;
    if (git2().repository_config(&raw, repo.raw()) != 0)
        return true;
    ConfigPtr config(raw);
    git_buf value = GIT_BUF_INIT;
    if (git2().config_get_string_buf(&value, raw, key) != 0)
        return true;
    std::string text(value.ptr, value.size);
    git2().buf_dispose(&value);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(text == "false" || text == "no" || text == "off" || text == "0" || text.empty());
}

}  // namespace

bool file_mode_tracked(const AgentRepo& repo) { return config_true_unless_off(repo, "core.filemode"); }

bool symlinks_supported(const AgentRepo& repo) { return config_true_unless_off(repo, "core.symlinks"); }

std::string lower_path(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::set<std::string>> index_paths_ignoring_case(const AgentRepo& repo)
{
    git_config* raw = nullptr;
    if (git2().repository_config(&raw, repo.raw()) != 0)
        return std::nullopt;
    ConfigPtr config(raw);
    int on = 0;
    if (git2().config_get_bool(&on, raw, "core.ignorecase") != 0 || !on)
        return std::nullopt;
    std::set<std::string> out;
    for (const std::string& path : snapshot::index_paths(repo).merged)
        out.insert(lower_path(path));
    return out;
}

Result<std::set<std::string>> plan_checkout(const AgentRepo& repo, const ObjectId& target, bool carry, bool restore)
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
    const bool file_mode = file_mode_tracked(repo);
    Fd root = TRY(beneath::open_root(*workdir));
    auto names_attributes = [](const diff::FlatTree& tree) {
        for (const auto& [path, entry] : tree)
            if (path == ".gitattributes" || path.ends_with("/.gitattributes"))
                return true;
        return false;
    };
    const auto filter = ContentFilter::load(repo, names_attributes(target_flat) || names_attributes(head_flat));
    UncommittedScan scan(root.get(), {&target_flat, &head_flat, &branch_flat, &default_flat}, file_mode,
                         symlinks_supported(repo), *filter);
    std::set<std::string> paths;
    for (const auto& [path, entry] : target_flat)
        paths.insert(path);
    for (const auto& [path, entry] : head_flat)
        paths.insert(path);
    for (const std::string& path : snapshot::all_tracked_paths(repo))
        paths.insert(path);
    for (const std::string& path : paths)
        scan.check_path(path);

    // A path the checkout has nothing to write at is left as it stands, as
    // in git: where the working entry already is the target's, and where
    // HEAD and the target hold the same entry (or neither holds one) while
    // the working entry is HEAD's or a change no commit holds (an edit, a
    // mode, a deletion, a file of the user's), which is carried over. A
    // working entry that some branch's commit holds is the checkout's to
    // replace, as before.
    auto agree = [&](const std::string& path) {
        auto h = head_flat.find(path);
        auto t = target_flat.find(path);
        if (h == head_flat.end() || t == target_flat.end())
            return h == head_flat.end() && t == target_flat.end();
        return h->second == t->second;
    };
    // A deletion no commit made: every branch head that exists still has
    // the path.
    auto deleted_by_user = [&](const std::string& path) {
        for (const diff::FlatTree* tree : {&branch_flat, &default_flat})
            if (!tree->empty() && !tree->contains(path))
                return false;
        return head_flat.contains(path);
    };
    HistoryLookup history(repo);
    // A change no commit holds: content that one holds is the checkout's
    // to replace, as nothing is lost then.
    auto uncommitted = [&](const std::string& path) {
        if (!scan.dirty().contains(path))
            return false;
        auto now = scan.hashed(path);
        return !now || !history.holds(path, *now, file_mode);
    };
    std::set<std::string> untouched;
    for (const std::string& path : paths) {
        if (scan.in_the_way().contains(path))
            continue;  // a file where a folder goes, or a folder's content where a file goes
        auto t = target_flat.find(path);
        auto h = head_flat.find(path);
        auto now = scan.now(path);
        const bool missing = scan.missing().contains(path);
        if (t != target_flat.end() && now && scan.same_entry(t->second, *now)) {
            untouched.insert(path);
        } else if (t == target_flat.end() && missing) {
            untouched.insert(path);
        } else if (agree(path)) {
            const bool is_head = h != head_flat.end() ? (now && scan.same_entry(h->second, *now)) : missing;
            if (is_head || (carry && (uncommitted(path) || (!restore && missing && deleted_by_user(path)))))
                untouched.insert(path);
        }
    }
    std::string list;
    for (const std::string& path : scan.dirty()) {
        if (untouched.contains(path))
            continue;
        if (auto now = scan.hashed(path); now && history.holds(path, *now, file_mode))
            continue;
        list += (list.empty() ? "" : ", ") + path;
    }
    if (!list.empty())
        return fail("uncommitted changes in: " + list);
    return untouched;
}

Result<void> refuse_uncommitted(const AgentRepo& repo, const ObjectId& target)
{
    TRY(plan_checkout(repo, target, false));
    return ok();
}

Result<void> checkout_keeping_work(const AgentRepo& repo, const ObjectId& tree, bool carry, bool restore)
{
    std::set<std::string> untouched = TRY(plan_checkout(repo, tree, carry, restore));
    return snapshot::checkout_tree_sparing(repo, tree, {}, untouched);
}

}  // namespace pelunox::agent_core::workspace
