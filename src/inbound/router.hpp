#pragma once
// The inbound router: the one consumer of the connector bus. It takes the
// events strictly one at a time; a message is dropped with a recorded
// reason (a repeat, the system's own echo, an unknown or disabled channel,
// a peer outside the allow list or on the ignore list, a web app the
// Secretary is driving itself), captured as a web
// app's manager pairing code, or handed to the conversation pacer; a deletion withdraws what the pacer still holds, or
// stops the turn the deleted message started.
//
//   auto rx = app->connectors->subscribe_inbound();   // before any producer starts
//   asio::co_spawn(ex, inbound::run_router(handle, pacer, std::move(rx)), asio::detached);

#include <memory>
#include <string_view>

#include "connectors/bus.hpp"
#include "core/awaitable.hpp"
#include "inbound/handle.hpp"
#include "inbound/pacer.hpp"

namespace pelunox::inbound {

// Ids of this prefix name the Secretary's filtered feeds: no channel checks.
inline constexpr std::string_view kFilteredFeedPrefix = "secretary_";
bool is_filtered_feed(std::string_view channel_id);

// Whether the text is the echo of one the system recently sent to the peer
// on the channel. A text of the Secretary's manager matches whatever peer
// the recorded text went to.
bool is_own_echo(const InboundHandle& app, std::string_view channel_id, std::string_view peer,
                 std::string_view peer_title, std::string_view text);

// The per-message step: true when the message went on to the pacer, false
// when it was dropped with its reason. A message replayed from the inbound
// journal after a restart passes the dedup it met before the crash.
Awaitable<bool> route(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                      connectors::InboundMessage message);
Awaitable<void> handle_delete(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                              connectors::InboundDelete deletion);
// route and handle_delete over a handle built here from the root.
template <OtherThan<InboundHandle> Root>
Awaitable<bool> route(const std::shared_ptr<Root>& root, std::shared_ptr<ConvoPacer> pacer,
                      connectors::InboundMessage message)
{
    return route(InboundHandle::of(root), std::move(pacer), std::move(message));
}
template <OtherThan<InboundHandle> Root>
Awaitable<void> handle_delete(const std::shared_ptr<Root>& root, std::shared_ptr<ConvoPacer> pacer,
                              connectors::InboundDelete deletion)
{
    return handle_delete(InboundHandle::of(root), std::move(pacer), std::move(deletion));
}

// The reason recorded for a message the router's backlog could not hold.
inline constexpr std::string_view kBacklogFull = "inbound backlog is full";

// Runs until the bus closes. A message dropped here has its journal entries
// settled; one handed on settles them when it is handled. Falling behind is logged and recorded as a
// backend error with the number of events missed, and every message lost
// that way is recorded as dropped; the router goes on.
Awaitable<void> run_router(std::shared_ptr<const InboundHandle> app, std::shared_ptr<ConvoPacer> pacer,
                           connectors::InboundReceiver inbound);
template <OtherThan<InboundHandle> Root>
Awaitable<void> run_router(const std::shared_ptr<Root>& root, std::shared_ptr<ConvoPacer> pacer,
                           connectors::InboundReceiver inbound)
{
    return run_router(InboundHandle::of(root), std::move(pacer), std::move(inbound));
}

}  // namespace pelunox::inbound
