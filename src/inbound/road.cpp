#include "inbound/road.hpp"

#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log.hpp"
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

namespace {

// Dispatch with the message's journal entries: marked begun first (a reply
// from now on answers it), settled once dispatch is over, also when it
// failed (the failure is in the log; replaying it would fail again).
asio::awaitable<void> dispatch_kept(DispatchContext ctx, std::shared_ptr<connectors::ConnectorManager> connectors,
                                    InboundMessage m)
{
    const std::vector<std::string> refs = m.journal.refs;
    connectors->begin_inbound(refs);
    std::exception_ptr failed;
    try {
        co_await dispatch(std::move(ctx), std::move(m));
    } catch (...) {
        failed = std::current_exception();
    }
    connectors->settle_inbound(refs);
    if (failed)
        std::rethrow_exception(failed);
}

// Hands the messages left in the journal by the last run to the router
// again; those answered before the restart are settled with a record.
void replay_journal(const InboundHandle& app)
{
    auto replay = app.connectors->take_inbound_replay();
    for (const auto& m : replay.answered) {
        input_rules::record_decision(app.entries, m, "dropped", std::string(kAnsweredBeforeRestart), {});
        app.connectors->settle_inbound(m.journal.refs);
    }
    for (auto& m : replay.messages)
        app.connectors->republish_inbound(std::move(m));
    if (!replay.messages.empty() || !replay.answered.empty())
        log::line("inbound", fmt::format("{} inbound message(s) taken up again after a restart, {} already answered",
                                         replay.messages.size(), replay.answered.size()));
}

// Takes the road's pacer back out of the root's slot when the road goes:
// the pacer's hooks hold the road's runtime, and with it the root, so a
// pacer left in the slot after the road would keep the root, and itself,
// for ever. The road goes when the bus closes, or when its event loop goes
// away with the router waiting or not yet started (the loop drops the
// router's frame, and this with it). Nothing else runs on the road by then.
class PacerSlotHold {
public:
    PacerSlotHold(std::shared_ptr<const InboundHandle> handle, const ConvoPacer* ours)
        : handle_(std::move(handle)),
          ours_(ours)
    {}
    PacerSlotHold(PacerSlotHold&& other) noexcept = default;
    PacerSlotHold(const PacerSlotHold&) = delete;
    PacerSlotHold& operator=(const PacerSlotHold&) = delete;
    PacerSlotHold& operator=(PacerSlotHold&&) = delete;
    ~PacerSlotHold()
    {
        if (handle_ && handle_->pacer.get() == ours_)
            handle_->pacer.reset();
    }

private:
    std::shared_ptr<const InboundHandle> handle_;
    const ConvoPacer* ours_;
};

// A parameter, so that a frame dropped before it ever ran lets go as well.
asio::awaitable<void> run_road(std::shared_ptr<const InboundHandle> handle, std::shared_ptr<ConvoPacer> pacer,
                               connectors::InboundReceiver inbound, PacerSlotHold /*hold*/)
{
    co_await run_router(std::move(handle), std::move(pacer), std::move(inbound));
}

}  // namespace

void start_inbound_road(const chat::ChatRuntime& state, std::shared_ptr<const InboundHandle> handle,
                        std::shared_ptr<workflow_engine::WorkflowEngine> engine, connectors::InboundReceiver inbound,
                        std::chrono::seconds quiet)
{
    auto ex = state.runs->executor();
    // The dispatches share the road's entries handle (and with it the road's
    // handle).
    DispatchContext ctx{state, engine, std::shared_ptr<const EntriesHandle>(handle, &handle->entries)};
    auto connectors = handle->connectors;
    auto queue = std::make_shared<InboundQueue>(
        ex, [ctx, connectors](InboundMessage m) { return dispatch_kept(ctx, connectors, std::move(m)); });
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
        if (auto app = weak.lock()) {
            drop_event(*app, m, std::move(reason));
            app->connectors->settle_inbound(m.journal.refs);
        }
    };
    hooks.settle = [weak](const std::vector<std::string>& refs) {
        if (auto app = weak.lock())
            app->connectors->settle_inbound(refs);
    };
    hooks.replied_since = [weak](const std::string& channel, const std::string& peer,
                                 std::chrono::system_clock::time_point since) {
        auto app = weak.lock();
        return app && inbound_ledger::sent_since(app->ledgers->echo, app->data_dir, channel, peer, since);
    };
    auto pacer = ConvoPacer::with_wait(ex, quiet, std::move(hooks));
    handle->pacer = pacer;
    asio::co_spawn(ex, run_road(handle, pacer, std::move(inbound), PacerSlotHold(handle, pacer.get())), asio::detached);
    // The router holds its receiver: what the last run left goes in now,
    // ahead of anything a runtime receives from here on.
    replay_journal(*handle);
}

}  // namespace pelunox::inbound
