#include "inbound/router.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/identity.hpp"
#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "inbound/drop.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/filters.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "platform/backend_error.hpp"

namespace pelunox::inbound {

using connectors::InboundMessage;

bool is_filtered_feed(std::string_view channel_id) { return channel_id.starts_with(kFilteredFeedPrefix); }

bool is_own_echo(const InboundHandle& app, std::string_view channel_id, std::string_view peer,
                 std::string_view peer_title, std::string_view text)
{
    const auto& filters = app.filters;
    const bool manager = filters->sender_is_manager && filters->sender_is_manager(peer, peer_title);
    return inbound_ledger::echo_matches(app.ledgers->echo, app.data_dir, channel_id, peer, peer_title, text, manager);
}

namespace {

// Why the message may not go on, or nothing.
std::optional<std::string_view> channel_refusal(const connectors::Channel& channel, const InboundMessage& m)
{
    if (!channel.enabled)
        return "channel is disabled";
    return connectors::list_refusal(channel, m);
}

}  // namespace

boost::asio::awaitable<bool> route(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                                   InboundMessage message)
{
    // The source's second copy of a message is a repeat; the journal's copy
    // after a restart is the same message going on from where it stopped.
    const bool fresh =
        inbound_ledger::dedup_ok(app->ledgers->dedup, app->data_dir, message.channel_id, message.platform_msg_id);
    if (!fresh && message.journal.replay_of_ms == 0) {
        input_rules::record_decision(app->entries, message, "dropped", "duplicate platform message id (dedup)", {});
        co_return false;
    }
    if (is_own_echo(*app, message.channel_id, message.peer, message.peer_title, message.text)) {
        drop_event(*app, message, "own outgoing message echoed back");
        co_return false;
    }
    if (!is_filtered_feed(message.channel_id)) {
        auto channel = app->connectors->channels().lock()->get(message.channel_id);
        if (!channel) {
            drop_event(*app, message, "unknown channel");
            co_return false;
        }
        // The registered filters (the Secretary's pairing capture and its
        // office quiet window) see the message even on a disabled channel.
        const auto filters = app->filters;
        for (const auto& filter : filters->on_channel) {
            if (auto reason = co_await filter(app->root, *channel, message)) {
                drop_event(*app, message, std::move(*reason));
                co_return false;
            }
        }
        if (auto refusal = channel_refusal(*channel, message)) {
            drop_event(*app, message, std::string(*refusal));
            co_return false;
        }
    }
    co_await pacer->hold(std::move(message));
    co_return true;
}

boost::asio::awaitable<void> handle_delete(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                                           connectors::InboundDelete deletion)
{
    if (deletion.message_ids.empty())
        co_return;
    size_t count = pacer->retract(deletion.channel_id, deletion.peer, deletion.message_ids);
    if (count > 0) {
        InboundMessage gone;
        gone.channel_id = deletion.channel_id;
        gone.peer = deletion.peer;
        drop_event(*app, gone,
                   fmt::format("message deleted by author before firing ({} fragment(s) retracted)", count));
    }
    // A deletion stops the running turn only when it takes back the message
    // that started it; an older or unrelated deletion leaves the turn alone.
    if ((count == 0 || !pacer->holds(deletion.channel_id, deletion.peer)) &&
        pacer->fired_with(deletion.channel_id, deletion.peer, deletion.message_ids))
        (void)co_await pacer->abort_previous(deletion.channel_id, deletion.peer);
}

boost::asio::awaitable<void> run_router(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                                        connectors::InboundReceiver inbound)
{
    for (;;) {
        connectors::InboundItem item = co_await inbound.next();
        if (std::holds_alternative<MailboxClosed>(item))
            co_return;
        if (auto* lag = std::get_if<MailboxLagged>(&item)) {
            auto text = fmt::format("[router] missed {} inbound events", lag->missed);
            log::line("inbound", text);
            platform::set_backend_error(text);
            // Each message the backlog could not hold is a drop like any
            // other: in the trail and announced.
            for (const auto& lost : inbound.take_dropped())
                if (const auto* m = lost->as_message()) {
                    drop_event(*app, *m, std::string(kBacklogFull));
                    app->connectors->settle_inbound(m->journal.refs);
                }
            continue;
        }
        const auto& event = *std::get<connectors::InboundEventPtr>(item);
        const auto* m = event.as_message();
        bool held = false;
        try {
            if (m)
                held = co_await route(app, pacer, *m);
            else if (const auto* d = event.as_delete())
                co_await handle_delete(app, pacer, *d);
        } catch (const std::exception& e) {
            // One bad event must not end the road for every later one.
            log::line("inbound", fmt::format("routing an inbound event failed: {}", e.what()));
        }
        if (m && !held)
            app->connectors->settle_inbound(m->journal.refs);
    }
}

}  // namespace pelunox::inbound
