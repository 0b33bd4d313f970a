#include "git_internal/repo_access.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/content_filter.hpp"
#include "agent-core/src/diff.hpp"
#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/rebase.hpp"
#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "git_internal/common.hpp"
#include "platform/private_files.hpp"

// A repository with SHA-256 object ids takes the agent's commits through
// a writer of its own.
#include "git_internal/sha256_commit.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;
namespace ac = agent_core;

namespace {

constexpr std::string_view kCheckpointIgnore = "env/\n*.log\n";

std::optional<AgentRepo> discover_or_none(const fs::path& folder)
{
    auto repo = AgentRepo::discover(folder);
    if (!repo)
        return std::nullopt;
    return std::move(*repo);
}

// Whether the repository's working folder is the folder itself.
bool works_in(const AgentRepo& repo, const fs::path& folder)
{
    auto workdir = repo.workdir();
    return workdir && canonical_or_same(repo_root(repo)) == canonical_or_same(folder);
}

}  // namespace

std::optional<AgentRepo> open_repo_at(std::string_view path)
{
    fs::path p(path);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        if (!p.has_parent_path())
            return std::nullopt;
        p = p.parent_path();
    }
    return discover_or_none(p);
}

std::optional<AgentRepo> open_nested_repo_at(std::string_view folder)
{
    fs::path p(folder);
    std::error_code ec;
    if (!fs::is_directory(p, ec))
        return std::nullopt;
    fs::directory_iterator it(p, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        if (fs::exists(fs::symlink_status(it->path() / ".git", entry_ec)))
            candidates.push_back(it->path());
    }
    if (candidates.empty())
        return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    return discover_or_none(candidates.front());
}

std::optional<std::string> refused_repository(std::string_view path)
{
    auto repo = AgentRepo::discover(work_folder(fs::path(path)));
    if (!repo && ac::is_format_refusal(repo.error().to_string()))
        return repo.error().to_string();
    return std::nullopt;
}

Json& mark_refused(Json& answer, std::string_view path, std::string_view operation)
{
    if (auto refused = refused_repository(path)) {
        answer["ok"] = false;
        answer["error"] = fmt::format("{} refused: {}", operation, *refused);
    }
    return answer;
}

Json no_repository(std::string_view path, std::string_view operation)
{
    if (auto refused = refused_repository(path))
        return failure(fmt::format("{} refused: {}", operation, *refused));
    return failure(std::string(kNotARepository));
}

std::optional<AgentRepo> open_view_repo(std::string_view path)
{
    if (auto repo = open_repo_at(path))
        return repo;
    return open_nested_repo_at(path);
}

Result<AgentRepo> ensure_repo(std::string_view folder_text)
{
    fs::path folder(folder_text);
    std::lock_guard creating(creation_mutex());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    if (auto refused = refused_repository(folder.native()))  // left as it is, not even an ignore file
        return fail(fmt::format("git init failed in {}: {}", folder.string(), *refused));
    auto repo = discover_or_none(folder);
    if (repo && !works_in(*repo, folder))
        repo.reset();
    // The checkpoints' ignore file, unless the repository tracks one: that
    // one is missing because the user deleted it, or because a sparse
    // checkout keeps it off disk, and it stays so.
    fs::path ignore = folder / ".gitignore";
    if (!fs::exists(fs::symlink_status(ignore, ec)) && !(repo && ac::snapshot::IndexLookup(*repo).holds(".gitignore"))) {
        std::ofstream out(ignore, std::ios::binary);
        out << kCheckpointIgnore;  // a failed write is passed over
    }
    if (repo)
        return std::move(*repo);
    auto created = AgentRepo::init(folder);
    if (!created) {
        std::string cause = created.error().to_string();
        return fail(fmt::format("git init failed in {}: {}", folder.string(), cause));
    }
    return std::move(*created);
}

Result<std::optional<std::string>> commit_all(std::string_view folder, std::string_view message)
{
    std::string trimmed(unicode_trim(message));
    if (trimmed.empty())
        return fail("commit message is empty");
    // The repository and the ignore file made here are the user's, made
    // with the user's mask (the lock below adds core.sharedRepository's).
    const platform::UserFilesScope users_files;
    if (auto written = sha256::commit_all(folder, trimmed))
        return std::move(*written);
    if (auto refused = refused_repository(folder))
        return fail("git commit refused: " + *refused);
    // What refuses the write refuses it before the ignore file is made.
    if (auto existing = discover_or_none(fs::path(folder)); existing && works_in(*existing, fs::path(folder)))
        if (auto refused = ac::GitWriteLock::refusal(*existing))
            return fail("cannot lock repository: " + *refused);
    auto repo = ensure_repo(folder);
    if (!repo)
        return fail(std::move(repo.error()));
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return fail("cannot lock repository: " + lock.error().to_string());

    const ac::workspace::CommitTarget target = ac::workspace::commit_target(*repo);
    std::optional<ac::ObjectId> head_tree;
    if (target.parent)
        if (auto tree = repo->commit_tree_id(*target.parent))
            head_tree = *tree;
    // The files read whose entries git does not trust yet (a clone's, most
    // of them) get their stat data written into git's index at the end, as
    // git's `commit -a` writes it, so that neither git nor the next commit
    // here reads them again.
    std::vector<ac::snapshot::CheckedFile> checked;
    auto tree = ac::workspace::build_worktree_tree(*repo, nullptr, &checked);
    if (!tree)
        return fail("git status failed: " + tree.error().to_string());
    auto refresh = [&] { (void)ac::snapshot::refresh_index_stat_data(*repo, checked); };
    if (head_tree && *head_tree == *tree) {
        refresh();
        return std::optional<std::string>();
    }
    // The snapshot just compared is the one committed (the engine's commit
    // of the whole folder, without taking it again).
    auto commit = ac::commit::create_commit_on_ref(*repo, target.ref, target.parent, *tree, trimmed);
    if (!commit)
        return fail("git commit failed: " + commit.error().to_string());
    if (target.branch)
        (void)ac::rebase::rebase_dependents(*repo, *target.branch);  // stacked branches follow when they can
    refresh();  // a refresh that cannot be written leaves the index as it was
    return std::optional<std::string>(*commit);
}

std::optional<std::string> head_commit(std::string_view folder_text)
{
    if (auto wide = sha256::head_commit(folder_text))
        return *wide;
    fs::path folder(folder_text);
    auto repo = discover_or_none(folder);
    if (!repo || !works_in(*repo, folder))
        return std::nullopt;
    auto head = ac::workspace::commit_target(*repo).parent;
    if (!head)
        return std::nullopt;
    return head->hex();
}

namespace {

namespace beneath = ac::beneath;

// The folder's own repository, locked, and the tree of the commit.
struct RestoreTarget {
    AgentRepo repo;
    ac::GitWriteLock lock;
    ac::ObjectId tree;
};

Result<RestoreTarget> open_restore(std::string_view folder_text, std::string_view commit)
{
    std::string trimmed(unicode_trim(commit));
    if (trimmed.empty())
        return fail("commit id is empty");
    fs::path folder(folder_text);
    auto repo = discover_or_none(folder);
    std::error_code ec;
    if (!repo)
        if (auto refused = refused_repository(folder_text))
            return fail("git restore refused: " + *refused);
    if (!fs::is_directory(folder, ec) || !repo || !works_in(*repo, folder))
        return fail(fmt::format("no repository in {}", folder.string()));
    auto lock = ac::GitWriteLock::acquire(*repo);
    if (!lock)
        return fail("cannot lock repository: " + lock.error().to_string());
    auto id = resolve_revision(*repo, trimmed);
    if (!id)
        return fail(fmt::format("cannot resolve commit '{}'", trimmed));
    auto tree = repo->commit_tree_id(*id);
    if (!tree)
        return fail(fmt::format("'{}' is not a commit", trimmed));
    return RestoreTarget{std::move(*repo), std::move(*lock), *tree};
}

std::string_view last_component(std::string_view rel)
{
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// No component of the path may be ".git" (in any case): the repository's
// own folder is never written into.
bool writable_path(std::string_view rel)
{
    if (!beneath::usable_path(rel))
        return false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string_view::npos)
            end = rel.size();
        if (ascii_lower(std::string(rel.substr(start, end - start))) == ".git")
            return false;
        start = end + 1;
    }
    return true;
}

// Whether the entry at `rel` already is the recorded one: the same kind
// (file, executable, link) and the same bytes, compared by blob id.
bool holds_entry(int root, const std::string& rel, const ac::diff::FlatEntry& entry, const ac::ContentFilter& filter)
{
    auto parent = beneath::open_parent(root, rel, false);
    if (!parent || !*parent)
        return false;
    const int dir = (*parent)->get();
    const std::string_view name = last_component(rel);
    auto st = beneath::stat_at(dir, name);
    if (!st)
        return false;
    const uint32_t kind = entry.mode & 0170000;
    Result<std::string> bytes = fail("not comparable");
    if (kind == 0120000 && S_ISLNK(st->st_mode))
        bytes = beneath::read_link_at(dir, name);
    else if (kind == 0100000 && S_ISREG(st->st_mode) && ((entry.mode & 0111) != 0) == ((st->st_mode & 0100) != 0))
        bytes = beneath::read_file_at(dir, name);
    if (!bytes)
        return false;
    if (kind == 0100000 && filter.converts(rel)) {
        auto cleaned = filter.clean(rel, std::move(*bytes));
        if (!cleaned)
            return false;
        bytes = std::move(*cleaned);
    }
    git_oid oid;
    if (ac::git2().odb_hash(&oid, bytes->data(), bytes->size(), GIT_OBJECT_BLOB) != 0)
        return false;
    return ac::from_git_oid(&oid) == entry.id;
}

// Whether the open folder is a git folder, by git's own test: a HEAD with
// objects and refs folders, or a linked worktree's HEAD and commondir.
bool is_git_folder(int dir)
{
    struct stat st {};
    auto has = [&](const char* name, bool folder) {
        return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (folder ? S_ISDIR(st.st_mode) : true);
    };
    return has("HEAD", false) && ((has("objects", true) && has("refs", true)) || has("commondir", false));
}

// Whether the folder open at `dir`, or one above it below the working
// folder `root`, is a git folder: the repository's own under another name
// (the model can rename ".git" in its place while a restore runs, or point a
// ".git" file at a folder of the working folder) or any other. A restore
// never deletes or writes in one: the folder's files would be the
// repository's HEAD, config and index. Walked up from the folder itself,
// the one written in, as it stands now.
bool within_git_folder(int root, int dir)
{
    struct stat top {};
    if (::fstat(root, &top) != 0)
        return true;
    ac::Fd up(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; up && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(up.get(), &st) != 0)
            return true;
        if (st.st_dev == top.st_dev && st.st_ino == top.st_ino)
            return false;
        if (is_git_folder(up.get()))
            return true;
        up = ac::Fd(::openat(up.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return true;  // not below the working folder any more: nothing written there
}

// Deletes the file, then the folders above it that this left empty.
void delete_with_empty_parents(int root, const std::string& rel)
{
    auto parent = beneath::open_parent(root, rel, false);
    if (!parent || !*parent || within_git_folder(root, (*parent)->get()))
        return;
    (void)beneath::remove_at((*parent)->get(), last_component(rel));
    for (size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;) {
        const std::string folder = rel.substr(0, slash);
        auto holder = beneath::open_parent(root, folder, false);
        if (!holder || !*holder || within_git_folder(root, (*holder)->get()))
            return;
        if (::unlinkat((*holder)->get(), std::string(last_component(folder)).c_str(), AT_REMOVEDIR) != 0)
            return;  // not empty: it stays
        slash = folder.rfind('/');
    }
}

}  // namespace

Result<void> restore_commit_exact(std::string_view folder_text, std::string_view commit)
{
    auto target = open_restore(folder_text, commit);
    if (!target)
        return fail(std::move(target.error()));
    const AgentRepo& repo = target->repo;
    auto recorded = ac::diff::flat_tree(repo, target->tree);
    if (!recorded)
        return fail("git restore failed: " + recorded.error().to_string());
    auto on_disk = ac::workspace::list_worktree_files(repo);
    if (!on_disk)
        return fail("git restore failed: " + on_disk.error().to_string());
    auto root = beneath::open_root(fs::path(folder_text));
    if (!root)
        return fail("git restore failed: " + root.error().to_string());
    bool attributes = false;
    for (const auto& [rel, entry] : *recorded)
        attributes = attributes || rel == ".gitattributes" || rel.ends_with("/.gitattributes");
    const auto filter = ac::ContentFilter::load(repo, attributes);

    for (const std::string& rel : *on_disk)
        if (!recorded->contains(rel) && writable_path(rel))
            delete_with_empty_parents(root->get(), rel);
    for (const auto& [rel, entry] : *recorded) {
        const uint32_t kind = entry.mode & 0170000;
        if (kind != 0100000 && kind != 0120000)
            continue;  // a submodule's folder is not ours to fill
        if (!writable_path(rel))
            return fail(fmt::format("git restore failed: refusing to write tree entry '{}'", rel));
        if (holds_entry(root->get(), rel, entry, *filter))
            continue;
        auto bytes = ac::diff::read_blob_bytes(repo, entry.id);
        if (!bytes)
            return fail("git restore failed: " + bytes.error().to_string());
        if (kind == 0100000 && filter->converts(rel)) {
            auto smudged = filter->smudge(rel, std::move(*bytes));
            if (!smudged)
                return fail("git restore failed: " + smudged.error().to_string());
            bytes = std::move(*smudged);
        }
        auto parent = beneath::open_parent(root->get(), rel, true);
        if (!parent || !*parent)
            return fail(fmt::format("git restore failed: cannot open the folder of {}", rel));
        if (within_git_folder(root->get(), (*parent)->get()))
            return fail(fmt::format("git restore failed: refusing to write '{}' in a git folder", rel));
        const auto file_kind = kind == 0120000        ? beneath::FileKind::Link
                               : (entry.mode & 0111) ? beneath::FileKind::Executable
                                                     : beneath::FileKind::Regular;
        if (auto written = beneath::write_at((*parent)->get(), last_component(rel), *bytes, file_kind); !written)
            return fail("git restore failed: " + written.error().to_string());
    }
    return {};
}

Result<void> restore_commit(std::string_view folder_text, std::string_view commit)
{
    auto target = open_restore(folder_text, commit);
    if (!target)
        return fail(std::move(target.error()));
    // Work no commit holds is never overwritten or deleted by a restore.
    // An edit where HEAD and the commit agree is kept, as git keeps it; a
    // file the user deleted is written back.
    if (auto done = ac::workspace::checkout_keeping_work(target->repo, target->tree, true, true); !done)
        return fail("git restore failed: " + done.error().to_string());
    return {};
}

std::string short_date(int64_t seconds)
{
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    int64_t year = 1970;
    while (days >= (leap(year) ? 366 : 365)) {
        days -= leap(year) ? 366 : 365;
        ++year;
    }
    while (days < 0) {  // before 1970: walk back whole years
        --year;
        days += leap(year) ? 366 : 365;
    }
    int lengths[12] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= lengths[month])
        days -= lengths[month++];
    return fmt::format("{:04}-{:02}-{:02}", year, month + 1, days + 1);
}

}  // namespace pelunox::git_internal
