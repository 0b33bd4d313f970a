#include "inbound/road.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "inbound/dispatch.hpp"
#include "inbound/drop.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/queue.hpp"
#include "inbound/router.hpp"
#include "inbound/stop_turn.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::inbound {

namespace asio = boost::asio;
using connectors::InboundMessage;

void start_inbound_road(const chat::ChatRuntime& state, std::shared_ptr<const InboundHandle> handle,
                        std::shared_ptr<workflow_engine::WorkflowEngine> engine, connectors::InboundReceiver inbound,
                        std::chrono::seconds quiet)
{
    auto ex = state.runs->executor();
    // The dispatches share the road's entries handle (and with it the road's
    // handle).
    DispatchContext ctx{state, engine, std::shared_ptr<const EntriesHandle>(handle, &handle->entries)};
    auto queue = std::make_shared<InboundQueue>(ex, [ctx](InboundMessage m) { return dispatch(ctx, std::move(m)); });
    std::shared_ptr<workflow_engine::RunRegistry> runs = engine ? engine->services().registry : nullptr;
    // The pacer's hooks hold the handle weakly: the root holds the pacer.
    std::weak_ptr<const InboundHandle> weak = handle;

    PacerHooks hooks;
    hooks.stop_turn = [state, runs](std::string channel, std::string peer) {
        return stop_conversation_turn(state, runs, std::move(channel), std::move(peer));
    };
    hooks.record = [weak](const InboundMessage& m, std::string decision, std::string note) {
        if (auto app = weak.lock())
            input_rules::record_decision(app->entries, m, std::move(decision), std::move(note), {});
    };
    hooks.enqueue = [queue](InboundMessage m) { return queue->enqueue(std::move(m)); };
    hooks.drop = [weak](const InboundMessage& m, std::string reason) {
        if (auto app = weak.lock())
            drop_event(*app, m, std::move(reason));
    };
    hooks.replied_since = [weak](const std::string& channel, const std::string& peer,
                                 std::chrono::system_clock::time_point since) {
        auto app = weak.lock();
        return app && inbound_ledger::sent_since(app->ledgers->echo, app->data_dir, channel, peer, since);
    };
    auto pacer = ConvoPacer::with_wait(ex, quiet, std::move(hooks));
    handle->pacer = pacer;
    asio::co_spawn(ex, run_router(handle, pacer, std::move(inbound)), asio::detached);
}

}  // namespace pelunox::inbound
