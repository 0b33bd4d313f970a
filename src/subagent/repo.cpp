#include "subagent/repo.hpp"

#include <fcntl.h>

#include <map>
#include <mutex>

#include "agent-core/src/beneath.hpp"
#include "agent-core/src/worktree.hpp"
#include "core/log.hpp"
#include "git_internal/helper_run.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "stores/settings_store.hpp"
#include "tools/manager_folders.hpp"

namespace pelunox::subagent {

namespace fs = std::filesystem;

namespace {

std::string no_repository(const std::string& dir)
{
    return "parallel subagents need a git repository at '" + dir + "': no repository found at " + dir;
}

// The real location of `folder`, opened once and found to be its own (no
// link at its name, where its parent lies) and none of the manager's
// folders; nothing otherwise.
std::optional<fs::path> judged_folder(const fs::path& data_dir, const fs::path& folder,
                                      const std::optional<fs::path>& working_dir = std::nullopt)
{
    const auto real = git_internal::own_folder(folder);
    if (!real)
        return std::nullopt;
    platform::UniqueFd held(::open(real->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held || tools::fd_location(held.get()) != *real)
        return std::nullopt;
    // A working folder is judged as the place written; a worktree as what
    // its own turn's tools may reach.
    if (tools::ManagerFolders::judging(data_dir, working_dir).judge(held.get(), !working_dir))
        return std::nullopt;
    return real;
}

// Removes the worktree's folder with whatever the subagent's processes left
// in it, beneath the subagents' folder, never following a link they made.
Result<void> remove_worktree_folder(const fs::path& data_dir, const std::string& id)
{
    agent_core::Fd held = TRY(agent_core::beneath::open_root(subagents_folder(data_dir)));
    return agent_core::beneath::remove_at(held.get(), id);
}

// One request at a time for each working folder: the engine's lock of a
// repository holds within one process only, and each request is a helper
// process of its own.
std::shared_ptr<std::mutex> folder_mutex(const fs::path& real)
{
    static std::mutex guard;
    static std::map<fs::path, std::weak_ptr<std::mutex>> held;
    std::lock_guard lock(guard);
    auto& slot = held[real];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

}  // namespace

fs::path subagents_folder(const fs::path& data_dir) { return data_dir / "subagents"; }

bool parallel_enabled(const SubagentHandle& app)
{
    return app.settings().lock()->development_settings().mode == "parallel";
}

Result<Json> repository_work(const fs::path& data_dir, const std::string& session, const std::string& dir, Json request,
                             const std::optional<fs::path>& worktree)
{
    const auto real = judged_folder(data_dir, dir);
    if (!real)
        return fail(no_repository(dir));
    request["given"] = dir;
    request["folder"] = real->string();
    if (worktree) {
        // A folder of the subagents' folder, open to the subagent's own
        // tools as its working folder, and to nothing else of the data's.
        const auto tree = judged_folder(data_dir, *worktree, *worktree);
        std::error_code ec;
        if (!tree || tree->parent_path() != fs::weakly_canonical(subagents_folder(data_dir), ec))
            return fail("the subagent's worktree " + worktree->string() + " is not where it was made");
        request["folder"] = tree->string();
    }
    const auto serial = folder_mutex(*real);
    std::lock_guard one_at_a_time(*serial);
    // The one worktree the request works in is open to this helper's start
    // (to the orchestrator's session), none of the other worktrees; one to
    // be made is made empty here first, so that it can be.
    const std::string id = request.value("id", std::string());
    const std::string op = request.value("op", std::string());
    std::optional<fs::path> tree;
    bool made = false;
    if (agent_core::worktree::valid_worktree_id(id)) {
        tree = subagents_folder(data_dir) / id;
        if (op == "subagent-create") {
            std::error_code ec;
            made = fs::create_directory(*tree, ec);
        }
    }
    // Let go as the request ends; a folder made here for a worktree that
    // was not made goes again (it is removed only while empty).
    struct Kept {
        std::string session;
        std::optional<fs::path> folder;
        bool made;
        bool done = false;
        ~Kept()
        {
            if (!folder)
                return;
            platform::confine::stop_keeping_for_session(session, *folder);
            std::error_code ec;
            if (made && !done)
                fs::remove(*folder, ec);
        }
    } kept{session, tree, made};
    if (tree)
        platform::confine::keep_for_session(session, *tree);
    // A worktree let go: the helper removes git's bookkeeping of it, and its
    // folder, which the helper's confinement holds in place, goes here.
    const bool let_go = op == "subagent-merge" || op == "subagent-discard";
    if (let_go)
        request["leave_folder"] = true;
    git_internal::HelperRun run;
    // Started in the working folder, which its confinement gives it to
    // write.
    run.cwd = *real;
    // Its temporary folders are those of the orchestrator's session.
    run.session = session;
    auto answer = git_internal::run_in_helper(request, run);
    if (!answer)
        return fail("the repository work did not run: " + answer.error().message());
    Json doc = Json::parse(*answer, nullptr, false);
    if (!doc.is_object())
        return fail("the repository work did not run: the git helper answered " + *answer);
    if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_array())
        for (const auto& note : *notes)
            if (note.is_string())
                log::linef("subagent", "{}: {}", dir, note.get<std::string>());
    if (!doc.value("ok", false)) {
        auto why = doc.find("error");
        return fail(why != doc.end() && why->is_string() ? why->get<std::string>() : no_repository(dir));
    }
    kept.done = true;
    // A worktree whose record the helper could not remove keeps its folder.
    if (tree && let_go && !doc.value("worktree_kept", false)) {
        if (auto removed = remove_worktree_folder(data_dir, id); !removed)
            log::linef("subagent", "could not remove the folder of worktree {}: {}", id, removed.error().to_string());
    }
    return doc;
}

void discard_worktree(const fs::path& data_dir, const std::string& session, const std::string& working_dir,
                      const std::string& worktree_id, const std::string& branch)
{
    auto done = repository_work(data_dir, session, working_dir,
                                {{"op", "subagent-discard"}, {"id", worktree_id}, {"branch", branch}});
    if (!done)
        log::linef("subagent", "could not remove worktree {}: {}", worktree_id, done.error().to_string());
}

}  // namespace pelunox::subagent
