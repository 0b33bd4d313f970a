#pragma once
// The file nodes of a workflow (act.file.read, write, edit, append, search,
// list and delete): one operation that reads the node's templated settings,
// acts on a path inside the run's workspace folder and answers one text, the
// content, a confirmation or what went wrong. It never fails the node.
//
// Paths come from templates that channel messages and file triggers fill,
// so every target, links resolved, must be the workspace folder or lie
// below it; a run whose workspace has no folder touches no file. Writes and
// edits replace the file atomically with its permissions kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/handle.hpp"

namespace pelunox::workflow_engine {

inline constexpr std::uint64_t kDefaultReadLines = 2000;
inline constexpr std::size_t kFileSearchResults = 20;

bool is_file_kind(std::string_view kind);

// The node's result text. Blocks on the file system (run it on the
// blocking pool); the workspace store is locked only for the lookup.
std::string exec_file_op(const EngineHandle& app, const std::string& workspace, const models::Node& node,
                         const ContextBag& context);

}  // namespace pelunox::workflow_engine
