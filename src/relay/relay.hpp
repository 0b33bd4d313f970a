#pragma once
// pelunox-bridge, the relay program: one small server that managers keep a
// WebSocket session to, and through which other devices reach them.
//
// Managers connect to "/connect/manager?service=<name>" with
// "authorization: Bearer <manager token>"; a connection without the relay's
// token, or under a name that is not a plain service name, is refused with
// 401. Every manager presenting the token may register under a service
// name of its own, so one user's installations can share with each other;
// a second session of the same installation (header "x-pelunox-instance")
// under the same name replaces the first, while another installation asking
// for a held name gets one derived from its installation id, told in a
// "session.service" frame (refused with an error frame when it names no
// installation).
//
// What the relay gives the managers, all as JSON text frames:
// - channel entries (entry.register -> entry.registered) and app-API
//   entries (entry.request -> entry.assigned, an unguessable id). An
//   app-API entry is given only with a secret, and lives as long as the
//   session that asked for it; asking again under the same name replaces
//   the earlier entry, so its id and secret stop working.
// - "/webhook/<entry>[/path][?query]": an HTTP call on an app-API entry
//   must carry the entry's secret in "x-entry-secret"; it goes to the owning
//   manager as channel.inbound and is answered from its entry.outbound
//   within the entry's reply limit (504 after it). A call on a channel
//   entry goes in as a channel message. When the manager registered the
//   entry with "confirms": true, the message carries a request id and the
//   call is answered from the manager's entry.outbound for it, which comes
//   once the message is kept on disk; without one within the confirm limit
//   it is answered 504, and 502 when the manager's session ends first, so
//   the sender posts again. An entry registered without it is answered 202
//   at once.
// - "/socket/<entry>?secret=<secret>": a WebSocket on an app-API socket
//   entry; each text message goes in as channel.inbound with an upstream id
//   of its own, the manager's entry.outbound for that id comes back as a
//   channel.outbound frame, and a closed socket is reported with
//   entry.upstream.down.
// - shares between the connected managers: share.publish, share.list,
//   share.connect, share.connect_confirm, share.connections_list and
//   share.disconnect; a granted requester takes a share up again after a
//   new session of either side with share.resume, by the owner's
//   installation id and its API secret. Waiting requests leave the owner's
//   list (share.connect_cancelled) when answered, replaced, expired or when
//   either side goes offline.
// - "/healthz" answers {"ok":true,...}.
// - a manager's session opens with "relay.features", which names the frames
//   beyond every relay's that this one understands ("share.resume"); the
//   relay pings each session and ends one that has gone silent. A frame the
//   relay cannot use (not a JSON object, a missing or malformed member, an
//   unknown type) is answered with an "error" frame naming it in "frame",
//   and the session goes on.
//
// The program reads PNX_BRIDGE_BIND ("host:port", default 127.0.0.1:8788),
// PNX_BRIDGE_MANAGER_TOKEN (required, never printed) and PNX_BRIDGE_SERVICE
// (default "pelunox", reported by /healthz).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace pelunox::relay {

struct RelayOptions {
    std::string bind_host = "127.0.0.1";
    uint16_t port = 8788;  // 0: chosen by the system
    std::string manager_token;
    std::string service = "pelunox";
    // How long a share request waits for the owner's answer.
    std::chrono::milliseconds request_limit{std::chrono::minutes(10)};
    // How long a call on a channel entry waits for its manager to confirm
    // that the message is kept.
    std::chrono::milliseconds confirm_limit{std::chrono::seconds(15)};
    // The heartbeat of every manager's session: a ping this often, and a
    // session heard nothing from for the limit ends (its callers hear at
    // once that the manager is offline).
    std::chrono::milliseconds ping_every{std::chrono::seconds(4)};
    std::chrono::milliseconds silent_limit{std::chrono::seconds(12)};
};

// The options of the three environment variables; a bad bind address or a
// missing token is an error.
Result<RelayOptions> options_from_env();

class RelayServer {
public:
    // Binds and starts serving on a thread of its own.
    static Result<std::unique_ptr<RelayServer>> start(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    uint16_t port() const;

    struct Impl;

private:
    explicit RelayServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace pelunox::relay
