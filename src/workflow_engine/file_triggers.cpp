/*
 * Polls the watched paths and starts a run for each change found. Each round, scan_once gathers
 * the paths and their signatures on the blocking pool, then compares them with those in seen_ and
 * awaits the resulting runs one by one. Because seen_ and skipped_ carry over from round to round,
 * one FileWatch has to serve the whole loop.
 */
#include "workflow_engine/file_triggers.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "fs_inputs/signature.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine::scheduler {

namespace {

namespace sfs = std::filesystem;

struct WatchedPath {
    std::string key;
    std::string workspace;
    std::string workflow;
    std::string node_id;
    bool folder = false;
    std::optional<std::string> path;  // none: relative, and the workspace has no folder
};

// The signature stays empty when the watched path could not be resolved.
struct Look {
    WatchedPath watched;
    PathSignature signature;
};

// Every watching start node of the published, enabled workflows, with its
// signature now.
std::vector<Look> look_at_paths(const EngineHandle& app, const workflows::WorkflowStore& store)
{
    std::vector<Look> looks;
    for (const auto& [workspace, published] : store.all_published()) {
        const models::Workflow& wf = published.doc;
        // A disabled workflow keeps its entry in seen_, so once it is enabled again its paths are
        // compared with the signature from before.
        if (wf.disabled)
            continue;
        for (const auto& node : wf.nodes) {
            const bool folder = node.kind == "start.folder";
            if (!folder && node.kind != "start.file_update")
                continue;
            const std::string path = node_text(node, "path");
            if (path.empty())
                continue;
            Look look;
            look.watched = {fmt::format("{}:{}:{}", workspace, wf.id, node.id), workspace, wf.id, node.id, folder,
                            resolve(app, workspace, path)};
            if (look.watched.path)
                look.signature = folder ? fs_inputs::dir_signature(*look.watched.path)
                                        : file_signature(*look.watched.path);
            looks.push_back(std::move(look));
        }
    }
    return looks;
}

Json trigger_variables(const std::string& path, const std::string& node_id)
{
    Json variables = Json::object();
    variables["path"] = path;
    variables["node_id"] = node_id;
    return variables;
}

}  // namespace

std::optional<std::string> resolve(const EngineHandle& app, const std::string& workspace, const std::string& path)
{
    sfs::path given(path);
    // Returned before the workspace lookup, so an absolute path is watched even when the workspace
    // has no folder.
    if (given.is_absolute())
        return utf8_lossy(path);
    auto record = app.workspaces().lock()->get_workspace(workspace);
    if (!record || record->path.empty())
        return std::nullopt;
    return utf8_lossy((sfs::path(record->path) / given).native());
}

PathSignature file_signature(const std::string& path)
{
    PathSignature out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return out;
    std::uint64_t seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    // A map of one entry, so that files and folders go through the same comparison. 100 bytes
    // modified at second 1000 give 1100; growing to 120 bytes within that second gives 1120, a
    // change.
    out.emplace(path, static_cast<std::uint64_t>(st.st_size) + seconds);
    return out;
}

FileWatch::FileWatch(std::shared_ptr<const WorkflowEngine> engine) : engine_(std::move(engine)) {}

asio::awaitable<void> FileWatch::scan_once()
{
    auto app = engine_->services().app;
    // The job owns copies of the handle pointer and the store, so it does not depend on this
    // object while it runs on another thread.
    auto look = [app, store = engine_->store()] { return look_at_paths(*app, store); };
    std::vector<Look> looks = co_await run_blocking(std::move(look));
    for (auto& [watched, signature] : looks) {
        if (!watched.path) {
            if (skipped_.insert(watched.key).second)
                log::linef("workflow", "file trigger {} skipped: its path is relative and workspace '{}' has no folder",
                           watched.key, watched.workspace);
            continue;
        }
        // The new signature is stored before any run starts, so a run that fails is not started
        // again for the same change. It is copied, not moved, as the loop below still reads it.
        PathSignature previous = std::exchange(seen_[watched.key], signature);
        // A key seen for the first time gets an empty signature from seen_, so files already there
        // at the first look start nothing.
        if (previous.empty())
            continue;
        std::vector<std::string> fired;
        for (const auto& [name, value] : signature) {
            auto before = previous.find(name);
            // A folder fires for names it did not hold before, and a changed value of a known name
            // is ignored. A file fires only when the same path was seen with another value, so
            // pointing the node at a different file is not a change.
            if (watched.folder ? before == previous.end() : (before != previous.end() && before->second != value))
                fired.push_back(name);
        }
        const char* label = watched.folder ? "new_file" : "file_update";
        for (const auto& name : fired) {
            // The outcome is the engine's to record; nothing is retried.
            auto run = co_await engine_->run_triggered(watched.workspace, watched.workflow, label,
                                                       trigger_variables(name, watched.node_id));
            (void)run;
        }
    }
}

asio::awaitable<void> run_file_watch(std::shared_ptr<const WorkflowEngine> engine)
{
    FileWatch watch(engine);
    auto clock = engine->services().clock;
    while (true) {
        // Sleeping first puts the first look one period after the start. The next period begins
        // only when the scan and the runs it awaited are done, so scans never overlap.
        co_await clock->sleep(kFileWatchPeriod);
        co_await watch.scan_once();
    }
}

}  // namespace pelunox::workflow_engine::scheduler
