#include "routines/run/routine_node.hpp"

#include <fmt/format.h>

#include "routines/run/spawn.hpp"
#include "routines/store.hpp"

namespace pelunox::routines {

namespace {

Json refused_node(std::string error)
{
    Json out = Json::object();
    out["ok"] = false;
    out["kind"] = "routine";
    out["error"] = std::move(error);
    return out;
}

}  // namespace

asio::awaitable<Json> start_routine_from_node(chat::ChatRuntime state, std::string routine_id)
{
    std::optional<Routine> routine;
    for (auto& r : load(state.routine_handle->data_dir))
        if (r.id == routine_id) {
            routine = std::move(r);
            break;
        }
    if (!routine)
        co_return refused_node(fmt::format("routine '{}' not found", routine_id));
    Routine copy = std::move(*routine);
    auto started = co_await spawn_routine_run(state, std::move(copy), false);
    if (!started)
        co_return refused_node(started.error().to_string());
    Json out = Json::object();
    out["ok"] = true;
    out["kind"] = "routine";
    out["routine"] = routine_id;
    out["session_id"] = *started;
    co_return out;
}

void install_routine_node(workflow_engine::NodeDelegates& delegates, chat::ChatRuntime state)
{
    delegates.start_routine = [state](std::string routine_id) {
        return start_routine_from_node(state, std::move(routine_id));
    };
}

}  // namespace pelunox::routines
