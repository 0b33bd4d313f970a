/*
 * Turns repositories, paths and revision texts into the forms the git operations share. Path
 * checks use the error-code forms of the filesystem calls, so a path that cannot be examined leads
 * to a fallback value. creation_mutex hands out one lock for the whole process, and the caller has
 * to take it.
 */
#include "git_internal/common.hpp"

#include <git2.h>

#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/repo.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::git_internal {

namespace fs = std::filesystem;


std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path repo_root(const agent_core::AgentRepo& repo)
{
    fs::path root = repo.workdir().value_or(repo.git_dir());
    std::string text = root.native();
    // Stopping at one character keeps the root folder "/" from becoming empty; "/srv/app/" becomes
    // "/srv/app".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

std::string root_text(const agent_core::AgentRepo& repo) { return path_text(repo_root(repo)); }

fs::path work_folder(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return path;
    if (path.has_parent_path())
        return path.parent_path();
    return fs::path(".");
}

fs::path canonical_or_same(const fs::path& path)
{
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    return ec ? path : c;
}

std::mutex& creation_mutex()
{
    // Repositories are created one at a time in the process, whoever asks.
    static std::mutex mu;
    return mu;
}

Json failure(std::string message)
{
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = std::move(message);
    return j;
}

bool is_full_id(std::string_view text)
{
    return agent_core::ObjectId::parse(text).has_value();
}

std::optional<agent_core::ObjectId> resolve_revision(const agent_core::AgentRepo& repo, std::string_view text)
{
    // A complete id is returned without a lookup, so a result does not prove that the repository
    // holds the object.
    if (auto id = agent_core::ObjectId::parse(text))
        return id;
    std::string lowered = ascii_lower(text);
    if (lowered.empty())
        return std::nullopt;
    git_object* obj = nullptr;
    if (agent_core::git2().revparse_single(&obj, repo.raw(), lowered.c_str()) != 0)
        return std::nullopt;
    // libgit2's id points into the object, so it is converted before the object is freed.
    agent_core::ObjectId id = agent_core::from_git_oid(agent_core::git2().object_id(obj));
    agent_core::git2().object_free(obj);
    return id;
}

}  // namespace pelunox::git_internal
