#pragma once
// A relay of our own for the bridge client's tests: a WebSocket server on
// 127.0.0.1 (port chosen by the system) that speaks the manager side of the
// relay. It takes "/connect/manager?service=<service>" upgrades that carry
// "authorization: Bearer <token>" (any upgrade when the token is empty),
// refuses others with 401, records every upgrade request and every text
// frame a manager sends, and lets the test send frames, pings and closes.
// What the relay says when a manager connects is the test's greeting.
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
// speaks TLS ("wss://").
struct RelayTls {
    std::string cert_file;
    std::string key_file;
};

class FakeRelay {
public:
    FakeRelay(std::string token, std::string service, std::optional<RelayTls> tls = std::nullopt);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    uint16_t port() const;
    // "ws://127.0.0.1:<port>", "wss://" with TLS
    std::string url() const;

    // The greeting for the n-th accepted connection (0 first); by default none.
    void greet(std::function<RelayGreeting(size_t n)> greeting);

    std::vector<RelayUpgrade> upgrades() const;
    size_t connection_count() const;  // accepted connections so far
    // Text frames read on the n-th accepted connection, in order.
    std::vector<std::string> frames(size_t n) const;
    // "pong:<payload>" per pong read on the n-th connection.
    std::vector<std::string> pongs(size_t n) const;
    bool open(size_t n) const;

    // On the n-th connection: one text frame, a ping, or a normal close.
    void send(size_t n, std::string frame);
    void ping(size_t n, std::string payload);
    void close(size_t n);

    // Waits until the condition holds or the time is up; whether it held.
    // The condition is checked again after every recorded change.
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pelunox::test
