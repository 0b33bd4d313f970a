#pragma once
// WebSocket client connections of a script: `pnp.wsConnect`, `wsRecv`,
// `wsSend` and `wsClose`, answered with compact JSON text.
//
// Each connection has one reader of its own that runs from the connect on
// and queues every message, ping, pong, close and the end of the stream; a
// `wsRecv` takes the next queued item or waits for one until its time runs
// out, so a time-out never loses a message or half of one. Sends go one at
// a time through an asynchronous lock; no table lock is held across a wait.

#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "core/handle_table.hpp"
#include "jsengine/context.hpp"

namespace pelunox::script_host {

struct WsEntry;

// Removing an entry drops its connection; the end of the run drops every
// connection left, without a close frame.
class WebSocketTable : public core::HandleTable<WsEntry> {
public:
    void erase_if_same(std::uint64_t id, const std::shared_ptr<WsEntry>& entry);
    ~WebSocketTable();
};

// Installs the four members on `pnp`, in their order.
Result<void> install_websocket_members(jsengine::Context& context, JSObjectRef pnp,
                                       std::shared_ptr<WebSocketTable> table);

}  // namespace pelunox::script_host
