#pragma once
// File triggers: start.file_update runs its workflow when one watched file
// changes (size plus modification time), start.folder once for every new
// file in one watched folder. One task looks every 3 s of the engine clock
// at the watched paths of all published, enabled workflows and compares
// each path's signature with the one it saw last; the first look at a path
// only records it. Signatures live in memory only.
//
// A relative watch path is read below its workspace's folder; a workflow
// whose workspace has no folder is skipped (one log line), never watched
// below the manager's working folder.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "workflow_engine/handle.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
}

namespace pelunox::workflow_engine::scheduler {

inline constexpr std::chrono::seconds kFileWatchPeriod{3};

using PathSignature = std::map<std::string, std::uint64_t>;

// An absolute path unchanged; a relative one joined to the folder of the
// workspace; none when the workspace is unknown or has no folder.
std::optional<std::string> resolve(const EngineHandle& app, const std::string& workspace, const std::string& path);

// {path: size in bytes + modification time in whole seconds (0 before
// 1970)}, links followed; empty when the metadata cannot be read.
PathSignature file_signature(const std::string& path);

class FileWatch {
public:
    explicit FileWatch(std::shared_ptr<const WorkflowEngine> engine);
    // One look at every watched path, starting (and awaiting, one after
    // the other) the runs that the changes call for.
    Awaitable<void> scan_once();

private:
    std::shared_ptr<const WorkflowEngine> engine_;
    std::map<std::string, PathSignature> seen_;  // by "{workspace}:{workflow}:{node}"
    std::set<std::string> skipped_;              // keys already logged as having no folder
};

// Scans every kFileWatchPeriod of the engine clock, for ever.
Awaitable<void> run_file_watch(std::shared_ptr<const WorkflowEngine> engine);

}  // namespace pelunox::workflow_engine::scheduler
