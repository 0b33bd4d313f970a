#pragma once
// The relay session: one outgoing WebSocket from this manager to the relay
// that bridge.json names, and the supervisor that keeps one up. Every frame
// to the relay goes through one outbound queue written by one writer; the
// reader hands each incoming frame to its handler in arrival order.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_entries/local_relay.hpp"
#include "connectors/manager.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::bridge_entries {

namespace fs = std::filesystem;

// Where and as whom the next session connects.
struct SessionTarget {
    std::string relay_url;  // empty: no relay configured
    std::string service;
    std::string token;
};
SessionTarget target(const fs::path& data_dir);

struct FrameLink;
// Runs on the session's reader, one frame at a time: a handler that has
// slow work to do starts it elsewhere and returns.
using FrameHandler = std::function<void(const Json& frame, FrameLink& link)>;

// Incoming frame types beyond the session's own (error, entry.assigned,
// entry.registered and the share frames) are handled by the files that
// implement them: each adds its handlers from an installer listed in
// handlers.cpp. A later handler for the same type replaces the earlier one.
// Filled before the sessions that read it, then only read.
struct FrameHandlers {
    std::map<std::string, FrameHandler, std::less<>> by_type;
    // The handler of stream control messages: channel.inbound frames that
    // arrive on the session's stream entry. Empty: none.
    FrameHandler stream_control;
    // The handler of the type; null when there is none.
    const FrameHandler* find(std::string_view type) const;
};
// The handlers of every file listed in handlers.cpp.
FrameHandlers standard_frame_handlers();

// What the session needs of the manager around it.
struct RelayContext {
    fs::path data_dir;
    connectors::ConnectorManager* connectors = nullptr;
    // Raises one global event (reaches /api/events).
    std::function<void(std::string type, Json payload)> emit_global;
    // Switches remote mode to a relay service, or off.
    std::function<void(std::optional<std::string> service)> set_active_remote;
    // The manager's own HTTP API base ("http://127.0.0.1:<port>"), empty
    // before its server listens; relayed calls and streams go there.
    std::function<std::string()> api_base;
    // The relay service remote mode works against now, if any.
    std::function<std::optional<std::string>()> active_remote;
    // Extra trusted certificates (PEM) for "wss" relays, beside the
    // system's own; empty for none.
    std::string ca_file;
    // Connect and handshake limit.
    std::chrono::milliseconds connect_limit{std::chrono::seconds(15)};
    // The session's heartbeat: a ping this often, and a relay heard nothing
    // from (no frame, ping or pong) for the limit is taken for gone.
    std::chrono::milliseconds ping_every{std::chrono::seconds(4)};
    std::chrono::milliseconds silent_limit{std::chrono::seconds(12)};
    // While a granted share waits to be taken up again on a relay that does
    // not do it itself, the share list is asked for this often.
    std::chrono::milliseconds relist_every{std::chrono::seconds(2)};
    // A share asked for again and not granted yet is asked once more after
    // this, then after twice as long each time (at most five minutes): its
    // owner may be off the relay, or the relay may have handed the request to
    // an owner's session that was already gone.
    std::chrono::milliseconds ask_again_after{std::chrono::seconds(10)};
    // The supervisor's waits: up to the given time, or until the kick.
    // Tests replace it to watch the back-off without waiting for it.
    std::function<void(std::chrono::milliseconds, connectors::Kick&)> wait =
        [](std::chrono::milliseconds d, connectors::Kick& kick) { kick.wait_for(d); };
    // The failure line written last: the same failure again is not
    // written again until something else happened (a session connected, or
    // another failure).
    std::string last_failure;
    // The relay this manager runs on this machine in local mode.
    std::shared_ptr<LocalRelay> local_relay = std::make_shared<LocalRelay>();
    // What the sessions do with the frame types they do not handle
    // themselves.
    std::shared_ptr<const FrameHandlers> frame_handlers =
        std::make_shared<const FrameHandlers>(standard_frame_handlers());
};

// Writes a failure line unless it repeats the last one.
void report_failure(RelayContext& ctx, std::string line);

// One session from connect to clean-up; true when the relay accepted it
// (a text frame arrived and no error frame).
bool run_session(RelayContext& ctx);

// Runs sessions until stopped. While there is no relay to reach (remote
// mode without a configured or deployed relay; local mode with no bridge
// channel and nothing to advertise) it stays quiet and re-checks every 5 s
// or on the kick. In local mode it first starts the relay on this machine.
// After a refused or failed session it backs off 1 s doubling to 60 s; after
// an accepted one it reconnects at once. Each attempt reads bridge.json
// afresh.
void supervise(RelayContext& ctx, std::stop_token stop = {});

// Reads the shares granted before (load_granted_shares), then starts the
// supervisor on a detached thread of its own, for the life of the process;
// returns once the shares are read. Called once by the manager's start-up,
// before the API serves past its start.
void spawn(RelayContext ctx);

// A copy of the manager's own API base; empty before its server listens.
std::string local_api_base(const RelayContext& ctx);
// The "authorization" fields the local API answers: the user's credential
// (protect::read_api_token) and the API password (PELUNOX_SERVER_PASSWORD),
// each when there is one.
std::vector<std::string> local_api_authorization();

// What a frame handler gets: the session's context and a sender onto the
// session's outbound queue (false once the session has ended).
struct FrameLink {
    RelayContext& relay;
    connectors::BridgeRegistry::FrameSender send;
    // The session's own event loop: work that only waits on sockets runs
    // there, beside the reader and the writer, without a hop to another
    // thread and back.
    Executor executor;
};
// Queues one frame on the live session: "bridge not connected" without
// one, "bridge send failed" once its writer has ended.
Result<void> send_frame(connectors::ConnectorManager& connectors, const Json& frame);

}  // namespace pelunox::bridge_entries
