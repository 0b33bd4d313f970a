#pragma once
// A relay of our own for the bridge tests, speaking both of its sides on
// 127.0.0.1 (port chosen by the system unless given).
//
// Manager side: "/connect/manager?service=<service>" WebSocket upgrades that
// carry "authorization: Bearer <token>" (any upgrade when the token is
// empty); others are refused with 401. Every upgrade and every text frame a
// manager sends is recorded; the test can send frames, pings and closes and
// script what the relay says when a manager connects.
//
// With routing on (the default) the relay also does a relay's work:
// - entry.register is confirmed with entry.registered; the channel's entry
//   id is its channel id. entry.request is answered with entry.assigned and
//   a fresh entry id.
// - Caller side: "/webhook/{entry}[/path][?query]" (HTTP, any method) with
//   "x-entry-secret" for an app-API entry: handed to the owning manager as
//   channel.inbound, answered from its entry.outbound (reply time limit of
//   the entry); on a channel entry the JSON body goes in as a channel
//   message and the call is answered 202 at once. "/socket/{entry}?secret="
//   (WebSocket): every text message goes in as channel.inbound with an
//   upstream id of its own; the manager's entry.outbound for that upstream
//   id comes back as a channel.outbound frame; a closed socket is reported
//   with entry.upstream.down. "/healthz" answers {"ok":true}.
// - Shares between the managers connected to it: share.publish, share.list,
//   share.connect (to the owner as share.connect_request, share.connect_pending
//   to the requester), share.connect_confirm (share.connect_granted or
//   share.connect_denied, share.connections_changed to the owner),
//   share.connections_list and share.disconnect (share.disconnected).
//
//   FakeRelay relay("token", "pelunox");
//   relay.greet([](size_t n) { return RelayGreeting{{R"({"type":"error","error":"no"})"}}; });
//   ... relay.wait_for([&] { return relay.connection_count() >= 2; });

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::test {

struct RelayGreeting {
    // Text frames sent right after the handshake.
    std::vector<std::string> frames;
    // Close the socket once they are written.
    bool close_after = false;
};

struct RelayUpgrade {
    std::string target;
    std::string authorization;  // empty when the header was absent
    bool accepted = false;
};

// A certificate chain and its private key in PEM files; with them the relay
// speaks TLS ("wss://", "https://").
struct RelayTls {
    std::string cert_file;
    std::string key_file;
};

struct RelayOptions {
    std::string token;
    std::string service = "pelunox";
    std::optional<RelayTls> tls;
    std::string bind_host = "127.0.0.1";
    uint16_t port = 0;  // 0: chosen by the system
    // Off: the relay only records and says what the test scripts.
    bool routing = true;
    // Off: share.list_reply names each share (service, name, device and
    // ids) without its entries and API secret, which then only a grant
    // carries.
    bool list_entries = true;
};

class FakeRelay {
public:
    explicit FakeRelay(RelayOptions options);
    FakeRelay(std::string token, std::string service, std::optional<RelayTls> tls = std::nullopt);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    // Options from the environment, as the relay program reads them:
    // PNX_BRIDGE_BIND ("host:port", default "127.0.0.1:8788"),
    // PNX_BRIDGE_MANAGER_TOKEN (default empty) and PNX_BRIDGE_SERVICE
    // (default "pelunox"). A bad bind address is an error (std::invalid_argument).
    static RelayOptions options_from_env();

    // A further manager the relay takes, under its own service and token
    // (shares are routed between managers).
    void allow_manager(std::string service, std::string token);

    uint16_t port() const;
    // "ws://127.0.0.1:<port>" ("wss://" with TLS): the address managers use
    std::string url() const;
    // "http://127.0.0.1:<port>" ("https://" with TLS): the callers' base
    std::string http_url() const;

    // The greeting for the n-th accepted connection (0 first); by default none.
    void greet(std::function<RelayGreeting(size_t n)> greeting);

    std::vector<RelayUpgrade> upgrades() const;
    size_t connection_count() const;  // accepted manager connections so far
    // Index of the latest accepted connection of a service, if any.
    std::optional<size_t> connection_of(const std::string& service) const;
    // Text frames read on the n-th accepted connection, in order.
    std::vector<std::string> frames(size_t n) const;
    // Frames of the given type read on the n-th connection.
    std::vector<std::string> frames_of_type(size_t n, const std::string& type) const;
    // The ids of the share.connect_request frames sent to the owner's
    // manager, in the order sent.
    std::vector<std::string> requests_sent_to(const std::string& owner) const;
    // "pong:<payload>" per pong read on the n-th connection.
    std::vector<std::string> pongs(size_t n) const;
    bool open(size_t n) const;
    // The entry id the relay assigned to a service's entry of that name
    // ("api", "stream"), if any.
    std::optional<std::string> entry_of(const std::string& service, const std::string& name) const;

    // On the n-th connection: one text frame, a ping, or a normal close.
    void send(size_t n, std::string frame);
    void ping(size_t n, std::string payload);
    void close(size_t n);

    // Waits until the condition holds or the time is up; whether it held.
    // The condition is checked again after every recorded change.
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace pelunox::test
