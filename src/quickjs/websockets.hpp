#pragma once
// WebSocket client connections of a script: `pnp.wsConnect`, `wsRecv`,
// `wsSend` and `wsClose`, answered with compact JSON text.
//
// Each connection has one reader of its own that runs from the connect on
// and queues every message, ping, pong, close and the end of the stream; a
// `wsRecv` takes the next queued item or waits for one until its time runs
// out, so a time-out never loses a message or half of one. Sends go one at
// a time through an asynchronous lock; no table lock is held across a wait.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "jsengine/context.hpp"

namespace pelunox::quickjs {

struct WsEntry;

class WebSocketTable {
public:
    std::shared_ptr<WsEntry> find(std::uint64_t id);
    std::shared_ptr<WsEntry> take(std::uint64_t id);
    std::uint64_t insert(std::shared_ptr<WsEntry> entry);
    void erase_if_same(std::uint64_t id, const std::shared_ptr<WsEntry>& entry);
    ~WebSocketTable();

private:
    std::mutex mu_;
    std::map<std::uint64_t, std::shared_ptr<WsEntry>> entries_;
    std::atomic<std::uint64_t> next_id_{1};
};

// Installs the four members on `pnp`, in their order.
Result<void> install_websocket_members(jsengine::Context& context, JSObjectRef pnp,
                                       std::shared_ptr<WebSocketTable> table);

}  // namespace pelunox::quickjs
