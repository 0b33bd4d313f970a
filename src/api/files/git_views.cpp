/*
 * Wraps the git_internal operations as answers for the file manager, with as_is as the shared last
 * step. Log, status, branches, commit files and restore preview pass straight through, while
 * restore and diff build their own body. Git failures therefore travel inside a 200 body, so a
 * caller has to read the body and not just the status.
 */
#include "api/files/git_views.hpp"

#include <filesystem>
#include <string>

#include "agent-core/src/repo.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/common.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/status.hpp"

namespace pelunox::api::files {

namespace fs = std::filesystem;

namespace {

Answer as_is(Json body)
{
    return {200, std::move(body)};
}

}  // namespace

Answer fs_git_log(std::string_view path)
{
    return as_is(git_internal::git_log(path));
}

Answer fs_git_status(std::string_view path)
{
    return as_is(git_internal::git_status(path));
}

Answer fs_git_branches(std::string_view path)
{
    return as_is(git_internal::git_branches(path));
}

Answer fs_git_commit_files(std::string_view path, std::string_view commit)
{
    return as_is(git_internal::git_commit_files(path, commit));
}

Answer fs_git_restore_preview(std::string_view path, std::string_view commit)
{
    return as_is(git_internal::git_restore_preview(path, commit));
}

Answer fs_git_restore(std::string_view path, std::string_view commit)
{
    fs::path folder = git_internal::work_folder(fs::path(std::string(path)));
    std::string root;
    {
        // The repository handle lives only in this block, so it is released before restore_commit
        // runs; root is a string declared outside because it must outlive the handle.
        auto repo = git_internal::open_view_repo(folder.native());
        if (!repo) {
            // A repository this engine cannot write (SHA-256 object ids)
            // is refused by name rather than taken for none.
            Json body = Json::object();
            body["ok"] = false;
            body["error"] = "not a git repository";
            git_internal::mark_refused(body, folder.native(), "git restore");
            return as_is(std::move(body));
        }
        root = git_internal::repo_root(*repo).native();
    }
    // Works from the root, not from `path`: with `path` /w/app/src in a repository at /w/app, the
    // restore is given /w/app.
    auto restored = git_internal::restore_commit(root, commit);
    Json body = Json::object();
    body["ok"] = restored.has_value();
    if (!restored)
        body["error"] = restored.error().message();
    return as_is(std::move(body));
}

Answer fs_diff(std::string_view path, std::string_view commit)
{
    struct stat meta {};
    // Any stat failure ends here, so a deleted file gets no diff even if the commit still holds
    // it.
    if (stat_path(fs::path(std::string(path)), meta) != 0)
        return fs_bad("File no longer exists");
    std::string revision = commit.empty() ? "HEAD" : std::string(commit);
    git_internal::FileDiffResult result = git_internal::file_diff(path, revision);
    Json body = Json::object();
    body["ok"] = true;
    body["repo"] = result.repo;
    body["root"] = result.repo ? result.root : "";
    // Outside a repository, "commit" and "original" are absent, and the body is ok true, repo
    // false, root "", diff "", changed false.
    if (result.repo) {
        body["commit"] = result.commit;
        body["diff"] = result.diff;
        body["original"] = result.original;
    } else {
        body["diff"] = "";
    }
    body["changed"] = result.repo && result.changed;
    return as_is(std::move(body));
}

}  // namespace pelunox::api::files
