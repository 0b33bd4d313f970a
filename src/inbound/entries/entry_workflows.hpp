#pragma once
// Handing one inbound message to the workflows: runs paused at a reply wait
// that the message answers are continued, and then no published workflow is
// started for it; otherwise every published workflow whose "start.channel"
// node listens to the message's entry is started. User workflows win: the
// rooms' system workflows are fired only when no user workflow listens.
//
//   auto fired = input_rules::fire_entry_workflows(engine, message.channel_id, "channel_message", vars,
//                                                 true, message.peer_kind != "group");
//
// The call reads the workflow and waiting-run files, starts each run as a
// task of its own on the engine's executor and returns without waiting; a
// run's outcome shows only in its run records and events.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "models/workflow.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
}

namespace pelunox::input_rules {

// One run started or continued for the message.
struct FiredEntryWorkflow {
    std::string workflow_id;
    std::string workflow_name;  // a continued run's name ends in " (reply)"
    std::string workspace;
    // The room (id, title) of a system workflow.
    std::optional<std::pair<std::string, std::string>> group;

    bool operator==(const FiredEntryWorkflow&) const = default;
};

// The name a start node listens to: the first of "channel", "input" and
// "entry" present in its settings, when that is a non-empty text.
std::optional<std::string> listened_name(const models::Node& node);

// The variable that carries, for a message merged from several quick ones,
// the list of their texts: a waiting run's pattern is tried on each of them
// as well as on the whole text. It is taken out before any run sees the
// variables.
inline constexpr const char* kMergedTextsVar = "merged_texts";

// `channel_id` is the message's channel, or the filtered feed a web-app
// message is offered on; `variables` are the message's variables. Only runs
// that start are listed: a disabled user workflow, which the engine would
// refuse for an automatic trigger, is neither started nor listed (it still
// keeps the system workflows from firing).
std::vector<FiredEntryWorkflow> fire_entry_workflows(const std::shared_ptr<const workflow_engine::WorkflowEngine>& engine,
                                                     std::string_view channel_id, std::string_view trigger,
                                                     Json variables, bool user_workflows, bool system_workflows);

}  // namespace pelunox::input_rules
