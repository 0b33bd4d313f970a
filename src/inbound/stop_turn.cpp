/*
 * Stops a conversation in two steps: the turns of the sessions bound to the peer on the channel,
 * then its workflow runs.
 */
#include "inbound/stop_turn.hpp"

#include "chat/session_control.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "subagent/cancel.hpp"
#include "workflow_engine/run_registry.hpp"

namespace pelunox::inbound {

boost::asio::awaitable<StopCount> stop_conversation_turn(chat::ChatRuntime state,
                                                         std::shared_ptr<workflow_engine::RunRegistry> runs,
                                                         std::string channel, std::string peer)
{
    // The ids are gathered first, so no abort runs inside the walk over the session list.
    std::vector<std::string> ids;
    for (const auto& s : state.services->sessions().lock()->list_sessions(""))
        if (s.channel == channel && s.peer == peer)
            ids.push_back(s.id);
    StopCount count;
    // Three stopped sessions still give a staff count of 1; the abort below runs even where no
    // flag was set.
    for (const auto& sid : ids) {
        // A flag exists only while a turn runs; setting it is what stops it.
        if (state.cancel_flags->cancel(sid))
            count.staff = 1;
        chat::abort_turn(state, sid, [&] { return subagent::cancel_running_for_session(state, sid); });
    }
    if (runs)
        count.runs = runs->cancel_convo(channel, peer);
    co_return count;
}

}  // namespace pelunox::inbound
