#pragma once
// A WebSocket server on 127.0.0.1 that takes any upgrade, standing in for a
// relay's "/socket/" entries: it records the targets of the upgrades, the
// text frames and the pongs read on each socket, and sends what the test
// says (text, binary, pings with a payload, a normal close). Its own event
// loop runs on a thread of its own; Beast stays in socket_stand_in.cpp.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace pelunox::test {

class SocketStandIn {
public:
    SocketStandIn();
    ~SocketStandIn();
    SocketStandIn(const SocketStandIn&) = delete;
    SocketStandIn& operator=(const SocketStandIn&) = delete;

    unsigned short port = 0;

    // Targets of the upgrades, in order.
    std::vector<std::string> targets() const;
    // Text frames read on the n-th socket.
    std::vector<std::string> frames(size_t n) const;
    // Payloads of the pongs read on the n-th socket.
    std::vector<std::string> pongs(size_t n) const;
    bool closed(size_t n) const;
    size_t count() const;

    // On the n-th socket, in the order asked.
    void send_text(size_t n, std::string text);
    void send_binary(size_t n, std::string bytes);
    void ping(size_t n, std::string payload);
    void close(size_t n);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelunox::test
