#pragma once
// WebSocket connections, plain or TLS, behind the project's own types: the
// server's answer to an upgrade request, the client's connect and
// handshake, and frames read and written. Compiled once, in ws_stream.cpp,
// for both kinds of connection (over http::ByteStream).
//
// One read and one write (a frame, a ping or the close) may be in flight
// together; pings from the peer are answered while a read waits.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "http/headers.hpp"
#include "http/http_io.hpp"
#include "http/tls_context.hpp"

namespace pelunox::http {

struct WsFrame {
    std::string data;
    bool text = true;  // false: a binary message
};

// Where and how a client connects.
struct WsClientOptions {
    std::string host;  // no brackets around an IPv6 address
    std::string port;
    std::string target = "/";
    // The Host header; empty: "host:port".
    std::string host_header;
    bool secure = false;
    // TLS: the settings to use (shared by the caller's sockets); none: the
    // system's store and `ca_file`, peer checked. The certificate must name
    // `host` either way.
    std::shared_ptr<TlsContext> tls;
    // TLS: extra trusted certificates (PEM) beside the system's store.
    std::string ca_file;
    // TLS: the host is sent as the server name (SNI) also when it is an IP
    // address.
    bool name_ip_hosts = true;
    // The headers set on the upgrade request, asked for once the connection
    // is up (none when empty).
    std::function<Headers()> headers;
    // Bounds the TCP connect, the TLS handshake and the WebSocket handshake
    // together (counted from the call, the name look-up not cut short); zero:
    // no limit.
    std::chrono::milliseconds connect_limit{0};
    // The longest message read; 0 keeps the default.
    std::size_t max_message = 0;
    // The headers are added beside the handshake's own fields (a name the
    // handshake sets is then sent twice) instead of taking their place.
    bool add_headers = false;
    // connect_limit bounds the look-up (cut short) and the TCP connect, and
    // the TLS and WebSocket handshakes get a limit as long of their own,
    // counted from the connect.
    bool limit_each_stage = false;
};

// A control frame the peer sent.
enum class WsControl { ping, pong };

// Whether a request asks to become a WebSocket.
bool is_websocket_upgrade(const WireRequest& request);

class WebSocket {
public:
    struct Impl;

    WebSocket();
    explicit WebSocket(std::unique_ptr<Impl> impl);
    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();

    bool valid() const { return impl_ != nullptr; }

    // Answers `upgrade`, read on `conn`, and takes the connection over;
    // messages longer than `max_message` (0: the default) end the socket.
    static Awaitable<NetResult<WebSocket>> accept(Connection conn, const WireRequest& upgrade,
                                                               std::size_t max_message);

    // The next message; `closed` once the peer closed the socket.
    Awaitable<NetResult<WsFrame>> read();
    // Sends one message; `data` must stay as it is until the write is done.
    Awaitable<NetStatus> write(std::string_view data, bool text = true);
    Awaitable<NetStatus> ping();
    // The closing handshake with the normal close code.
    Awaitable<NetStatus> close();
    // The closing handshake with a close frame that gives no code.
    Awaitable<NetStatus> close_without_code();
    Awaitable<NetStatus> pong();
    // Called on every ping or pong that a read takes in (pings are still
    // answered).
    void on_control(std::function<void(WsControl)> callback);
    // Once a read has failed with `closed`: whether the peer's close frame
    // came (and not the end of the stream), and the reason it gave.
    bool got_close() const;
    std::string close_reason() const;
    // Closes the socket at once (no closing handshake); operations in
    // flight end. With `shutdown_first` both directions are ended before.
    // Does nothing on an empty WebSocket.
    void close_now(bool shutdown_first = false);

private:
    std::unique_ptr<Impl> impl_;
};

// Connects, shakes hands (TLS, then WebSocket) and returns the open socket;
// the error message says what failed, `timeout` when the connect limit ran
// out. TCP_NODELAY is set: frames go out at once.
Awaitable<NetResult<WebSocket>> connect_websocket(Executor ex,
                                                               WsClientOptions options);

}  // namespace pelunox::http
