#pragma once
// What the workflow engine's operations reach: its handle on the application
// (workflow_engine/handle.hpp), the run registry, the engine clock, the plugin
// manager that serves plugin node kinds, and the executor that background
// tasks (scheduled fires, replies) are started on.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "staff/forward.hpp"
#include "workflow_engine/handle.hpp"
#include "workflow_engine/run_registry.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::plugins {
class PluginManager;
}

namespace pelunox::workflow_engine {

// The answer of a staff member's turn: the reply and the session it ran in.
struct StaffTurnReply {
    std::string reply;
    std::string session_id;
};

// Node bodies that layers above the engine serve; the manager installs them.
struct NodeDelegates {
    // Starts an ordinary run of the routine with that id and answers the
    // act.routine result object.
    std::function<Awaitable<Json>(std::string routine_id)> start_routine;
    // One turn of the member in the workspace, in the session the key names
    // (found or created); the turn's error text when it fails. `with_user`:
    // the turn may put questions to the user.
    std::function<Awaitable<Result<StaffTurnReply>>(const staff::Staff& member, std::string workspace,
                                                    std::string session_key, std::string text, bool with_user)>
        staff_turn;
    // Posts into a team room: stores the message, announces it and starts
    // the members' turns in the background.
    std::function<Result<void>(const std::string& group_id, const std::string& role, const std::string& author,
                               const std::string& content, Json meta)>
        post_message;
};

struct EngineServices {
    std::shared_ptr<const EngineHandle> app;
    std::shared_ptr<RunRegistry> registry;
    std::shared_ptr<Clock> clock;
    // Null: the manager in the handle's plugin slot, when there is one.
    std::shared_ptr<plugins::PluginManager> plugins;
    Executor executor;
    std::shared_ptr<NodeDelegates> delegates = std::make_shared<NodeDelegates>();

    const std::filesystem::path& data_dir() const;
    // A store on the data directory with the application's caches.
    workflows::WorkflowStore store() const;
    std::shared_ptr<plugins::PluginManager> plugin_manager() const;
};

}  // namespace pelunox::workflow_engine
