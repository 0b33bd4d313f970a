#pragma once
// The realtime sessions of web-app network channels: for each channel one
// supervisor keeps the skill's endpoint "connect" running, restarting it
// after a pause of 5 s that doubles up to 120 s whenever it ends, until it
// answers {"fatal": "..."} or is stopped. Each run has a thread of its own
// with its own event loop (a healthy session occupies it for the life of
// its socket) and no time limit; what the endpoint emits goes to the sink
// it is given.
//
// The table is owned by its caller, who holds the table's lock for each of
// the three operations; a supervisor only writes its own state text.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/json/json.hpp"
#include "skills/server/endpoint_skill.hpp"
#include "skills/server/host_object.hpp"

namespace pelunox::skills::server {

// The state a session shares between the table and its supervisor.
struct WsSessionTask;

// One entry of the table: the supervisor's handle and its state text.
struct WsSession {
    std::shared_ptr<WsSessionTask> task;
    bool finished() const;
    std::string state() const;
};

using WsSessionTable = std::map<std::string, WsSession>;

// The pause before the first restart, and the most it doubles up to.
struct WsSessionPauses {
    std::chrono::milliseconds first{5000};
    std::chrono::milliseconds most{120000};
};

// Starts the channel's supervisor unless one of it still runs (then the
// given skill and arguments are dropped). A finished entry is replaced.
// The supervisor restarts the endpoint after the given pauses.
void spawn_ws_session(WsSessionTable& table, const EndpointSkill& skill, const std::string& channel_id, Json args,
                      EmitSink sink, WsSessionPauses pauses = {});

// The session's state text while its supervisor runs; "offline" otherwise.
std::string ws_session_state(const WsSessionTable& table, const std::string& channel_id);

// Removes the entry and stops its supervisor: a run still on its thread
// goes on until the endpoint returns, and its outcome is dropped.
void stop_ws_session(WsSessionTable& table, const std::string& channel_id);

}  // namespace pelunox::skills::server
