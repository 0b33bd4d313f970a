#pragma once
// Which published workflows a watcher starts. A start node listens to a
// watcher when it is "start.fs_input" or "start.channel", or "start.folder"
// or "start.file_update" with one of the keys "fs_input", "input" or "entry"
// in its settings; and the first of "fs_input", "input", "entry" and
// "channel" present there holds the watcher's id as a string (none, or a
// value that is not a string, compares as ""). So a "start.channel" node
// with "channel" "files" and "input" naming the watcher listens.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/workflow.hpp"

namespace pelunox::fs_inputs {

bool node_listens(const models::Node& node, std::string_view watcher_id);

struct ListeningWorkflow {
    std::string owner;        // the workspace the workflow belongs to
    std::string workflow_id;

    bool operator==(const ListeningWorkflow&) const = default;
};

// The workflows to start for an event of the watcher, in the order of
// `published` (owner, published version). A watcher of a workspace considers
// only that workspace's workflows; one of no workspace considers all. When a
// workflow of the user's own listens, generated (system) ones are left out;
// otherwise the system ones run.
std::vector<ListeningWorkflow> listening_workflows(
    const std::vector<std::pair<std::string, models::PublishedWorkflow>>& published, std::string_view workspace,
    std::string_view watcher_id);

}  // namespace pelunox::fs_inputs
