#pragma once
// AgentRepo: the engine's handle on one git repository. Opened by init or
// discover, it answers the small queries many callers need (the branch in
// use, the default branch, HEAD's commit and tree) and implements
// RepositoryExt.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/ext.hpp"
#include "agent-core/src/ignore.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/types.hpp"
#include "core/error.hpp"

struct git_repository;

namespace pelunox::agent_core {

class FilterProcesses;

// What opening or creating a repository with SHA-256 object ids answers.
inline constexpr std::string_view sha256_unsupported = "SHA-256 repositories are not supported";
// What opening a repository answers whose format git's own rules forbid
// this engine: a format version above 1 ("unsupported repository format
// version 2"), or, at version 1, an extension it does not know
// ("unsupported repository extension 'name'"); nothing for one it opens.
// `git_dir` is the repository's (or a linked worktree's) git folder.
std::optional<std::string> unsupported_format(const std::filesystem::path& git_dir);
// Whether a refusal of unsupported_format's or sha256_unsupported is the
// text.
bool is_format_refusal(std::string_view error);

// The configuration files git reads for a command in a repository, in its
// order (a later one's value wins), each with the library's level for it:
// the system file (GIT_CONFIG_SYSTEM, else /etc/gitconfig; none under
// GIT_CONFIG_NOSYSTEM), the user's (GIT_CONFIG_GLOBAL alone where set,
// else $XDG_CONFIG_HOME/git/config or ~/.config/git/config, then
// ~/.gitconfig), the repository's, and the worktree's config.worktree
// where the repository turns extensions.worktreeConfig on. Files that do
// not exist are listed too.
struct ConfigFile {
    std::filesystem::path path;
    int level = 0;  // git_config_level_t
};
std::vector<ConfigFile> git_config_files(const std::filesystem::path& git_dir, const std::filesystem::path& common_dir,
                                         bool worktree_config);

class AgentRepo final : public RepositoryExt {
public:
    // Creates the folder (and its parents) and a repository with a working
    // directory in it.
    static Result<AgentRepo> init(const std::filesystem::path& path);
    // The repository holding `path` (the folder itself or the nearest parent),
    // found as git finds it: a ".git" folder, or a "gitdir:" file (a linked
    // worktree's, a submodule's, a separate git folder's) followed to its git
    // folder, with the working folder the one that holds the ".git".
    static Result<AgentRepo> discover(const std::filesystem::path& path);

    AgentRepo(AgentRepo&& other) noexcept;
    AgentRepo& operator=(AgentRepo&& other) noexcept;
    AgentRepo(const AgentRepo&) = delete;
    AgentRepo& operator=(const AgentRepo&) = delete;
    ~AgentRepo() override;

    // A second, independent handle on the same repository.
    Result<AgentRepo> clone() const;

    // The library's handle, for the engine's own modules.
    git_repository* raw() const { return repo_; }
    // The git directory (a linked worktree's own administrative folder).
    std::filesystem::path git_dir() const;
    // The working directory; none for a bare repository.
    std::optional<std::filesystem::path> workdir() const;
    // The object format; libgit2 opens SHA-1 repositories only.
    HashKind hash_kind() const { return HashKind::Sha1; }
    const ObjectId& empty_tree() const { return empty_tree_id(hash_kind()); }

    Result<types::Commit> read_commit(std::string_view hex) const;
    // The active branch when one is recorded, else the branch HEAD names
    // (also an unborn one) without "refs/heads/"; none for a detached HEAD.
    std::optional<std::string> current_branch() const;
    // "pelunox.project.targetRef" when set, else "main" or "master" when it
    // exists, else "main".
    std::string default_branch() const;
    // The commit HEAD finally points at; none when unborn or unreadable.
    std::optional<std::string> head_commit_id() const;
    // The repository's own git folder, which a linked worktree shares with
    // it (info/exclude, objects, refs); the git folder itself otherwise.
    std::filesystem::path common_dir() const;
    // A setting as git reads it for a command here (every level of the
    // config, the worktree's and the environment's too); none when unset.
    std::optional<std::string> config_value(const std::string& key) const;
    // The ignore rules git reads before any ".gitignore": the user's file
    // (core.excludesFile, else git's default) and info/exclude.
    IgnoreFilter base_ignore_rules() const;

    Result<ObjectId> write_blob(std::string_view bytes) const override;
    Result<ObjectId> write_commit(const ObjectId& tree, std::span<const ObjectId> parents, std::string_view message,
                                  const Signature& author, const Signature& committer) const override;
    Result<std::optional<ObjectId>> merge_base(const ObjectId& a, const ObjectId& b) const override;
    Result<TreeMergeOutcome> merge_trees(const ObjectId& base, const ObjectId& ours, const ObjectId& theirs,
                                         bool stop_at_first_conflict) const override;
    Result<ObjectId> commit_tree_id(const ObjectId& commit) const override;
    ObjectId head_tree_id_or_empty() const override;

    // The long-running filters started for this handle, which end when it
    // and every filter loaded through it are gone.
    const std::shared_ptr<FilterProcesses>& filter_processes() const { return filter_processes_; }

private:
    explicit AgentRepo(git_repository* repo);
    // The repository just opened, its object database loaded before
    // anything reads through it (load_object_database); `context` names
    // the opening in the error when that load fails.
    static Result<AgentRepo> with_objects_loaded(git_repository* repo, std::string context);
    git_repository* repo_ = nullptr;
    std::shared_ptr<FilterProcesses> filter_processes_;
};

}  // namespace pelunox::agent_core
