#pragma once
// A WebSocket client on 127.0.0.1 whose calls block, for tests that act as
// a manager or a caller by hand: it runs on an event loop of its own thread.
// One read and one write may be in flight together (from two threads); more
// of each wait for the one before.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelunox::test {

class BlockingWebSocket {
public:
    // Connects and shakes hands for `target`, sending `headers` on the
    // upgrade request; throws std::runtime_error when either fails (the
    // server refused the upgrade, say). Messages over `max_message` bytes
    // (0: the default limit) end the socket.
    BlockingWebSocket(uint16_t port, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& host_header = "127.0.0.1", std::size_t max_message = 0);
    ~BlockingWebSocket();
    BlockingWebSocket(const BlockingWebSocket&) = delete;
    BlockingWebSocket& operator=(const BlockingWebSocket&) = delete;

    // Sends a text message (binary when `text` is false); throws on failure.
    void write(const std::string& data, bool text = true);
    // The next message; throws once the socket has closed or failed. With a
    // `limit` above zero a message that takes longer closes the socket.
    std::string read(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
    // The next message, or why there is none (the socket closed, failed or
    // the limit ran out).
    struct Next {
        std::optional<std::string> data;
        std::string error;
    };
    Next next(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
    // The closing handshake; errors ignored, and nothing after the first.
    void close();
    // Closes the connection at once, without the handshake.
    void close_now();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelunox::test
