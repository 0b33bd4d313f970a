#pragma once
// Network operations behind the project's own types: an event loop, timers,
// TCP listeners and connections, and HTTP/1.1 messages read and written on
// them. Every function here is compiled once, in http_io.cpp: a unit that
// uses them pays for none of Asio's or Beast's templates. WebSockets over
// the same connections are in http/ws_stream.hpp.
//
// All of it runs on the event loop that owns the connection; a connection,
// a listener or a timer is used by one coroutine at a time per direction
// (one read and one write may be in flight together).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/awaitable.hpp"
#include "http/headers.hpp"

namespace pelunox::http {

// Why an operation failed.
struct NetError {
    enum class Kind {
        closed,       // the peer ended the connection (or the WebSocket closed)
        timeout,      // a deadline ran out
        too_large,    // a body or message over the limit
        cancelled,    // the operation was stopped (a listener or connection closed here)
        bad_address,  // an address that cannot be parsed
        other,
    };
    Kind kind = Kind::other;
    std::string message;  // the system's own words
    // read_response: the head had arrived, the body failed.
    bool after_head = false;
    // closed: the peer ended the stream in order (not a reset, not the
    // close of a WebSocket).
    bool end_of_stream = false;
    // read_response, read_response_head: not a byte of an answer had come.
    bool nothing_came = false;
};
using NetStatus = std::optional<NetError>;  // nullopt: done
template <typename T>
using NetResult = tl::expected<T, NetError>;

// An event loop: handlers and coroutines run on the threads that call run().
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    Executor executor();
    // Runs until there is no work left, or until stop().
    void run();
    void stop();
    // run() goes on while nothing waits, until stop().
    void keep_running();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Starts `work` on `ex` and returns at once; what it throws is dropped.
void spawn(Executor ex, Awaitable<void> work);
// As above, and `done` runs on `ex` once the work has ended, however.
void spawn(Executor ex, Awaitable<void> work, std::function<void()> done);
// Runs `fn` on `ex` later, never inside this call; safe from any thread.
void post(Executor ex, std::function<void()> fn);

// A waiting time that can be cut short.
class Timer {
public:
    explicit Timer(Executor ex);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Waits `limit`: true when it ran out, false when cancel() came first,
    // also before the wait began.
    Awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);
    void cancel();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Waits for `limit` on the calling coroutine's executor.
Awaitable<void> sleep_for(std::chrono::steady_clock::duration limit);

// A TCP connection (plain) with the buffer of what was read past the last
// message.
class Connection {
public:
    struct Impl;

    Connection();
    explicit Connection(std::unique_ptr<Impl> impl);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    bool valid() const { return impl_ != nullptr; }
    // Small writes go out at once (TCP_NODELAY); failures are ignored.
    void set_no_delay();
    // Ends both directions (the peer reads the end), errors ignored.
    void shutdown();
    // Closes the socket now: operations in flight end with `cancelled`.
    void close();

    // Takes over a connected IPv4 TCP socket's descriptor; on failure the
    // descriptor is closed.
    static NetResult<Connection> adopt(Executor ex, int fd);
    // Gives the descriptor up to the caller (-1 when that fails, the
    // connection then closed); bytes read past the last message are lost,
    // see buffered(). The connection is empty afterwards.
    int release();
    // Bytes read past the last message, not yet taken.
    std::size_t buffered() const;
    // From `at` on, the connection is closed: the operations in flight and
    // every later one fail, and expired() says why.
    void expire_at(std::chrono::steady_clock::time_point at);
    bool expired() const;

    Impl& impl() { return *impl_; }

    struct Expiry;

private:
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Expiry> expiry_;
};

// Connects to host:port. A numeric address is used as it stands, without a
// trip through the resolver's thread; a host name is resolved and its
// addresses tried in turn. A `limit` above zero bounds the connect (not the
// look-up): past it the result is a `timeout`.
Awaitable<NetResult<Connection>>
connect_tcp(Executor ex, std::string host, std::string port,
            std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// A listening TCP socket.
class Listener {
public:
    Listener();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

    // Binds host:port (0: a port the system chooses) and listens. The
    // address is reused, so the connections of an earlier server lingering
    // in TIME_WAIT keep no successor off the port; the port never is, so a
    // second server on the same port fails here. The socket is not
    // inherited by programs started later (it would hold the port).
    // `bad_address` for a host that is no IP address.
    static NetResult<Listener> open(Executor ex, const std::string& host, uint16_t port);

    bool valid() const { return impl_ != nullptr; }
    uint16_t port() const;
    // The next connection; `cancelled` once the listener is closed.
    Awaitable<NetResult<Connection>> accept();
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// An HTTP request, as read or to be written.
struct WireRequest {
    std::string method = "GET";  // as sent: "get" is an extension method, not GET
    std::string target = "/";
    unsigned version = 11;
    // In the order sent, names as spelled (written as they stand: give the
    // usual spelling, "Host", "Content-Type", "Authorization").
    Headers headers;
    // Written: none sends no body and no length; a body is sent with its
    // Content-Length (none for an empty body of GET-like methods). Read:
    // always set.
    std::optional<std::string> body;
    // Read: whether the sender asked to keep the connection open.
    bool keep_alive = true;
};

// An HTTP response, as read or to be written.
struct WireResponse {
    unsigned status = 200;
    unsigned version = 11;
    Headers headers;
    std::string body;
    // Written: the Connection header says so; the Content-Length is always
    // set. Read: whether the server keeps the connection open.
    bool keep_alive = true;
};

// The reason phrase of a status code as HTTP's registry gives it (with
// codes since dropped, such as 499 "Client Closed Request"); empty for a
// code not on it.
std::string_view status_reason(unsigned status);

// The response with a JSON body already serialised, as the servers here
// answer.
WireResponse json_response(unsigned status, unsigned version, std::string json, bool keep_alive);

// Reads the next request; a body over `body_limit` fails with `too_large`.
Awaitable<NetResult<WireRequest>> read_request(Connection& conn, uint64_t body_limit);
// As above, and a request that is refused for its body can still be
// answered: when its head was read and the body failed (over the limit, cut
// short, badly framed), or when the announced length alone is over the
// limit, `head` holds the head, with no body, and the error has
// `after_head` set; `too_large` is then the body's limit only. A failure
// within the head leaves `head` empty.
Awaitable<NetResult<WireRequest>> read_request(Connection& conn, uint64_t body_limit, std::optional<WireRequest>& head);
Awaitable<NetStatus> write_response(Connection& conn, const WireResponse& response);
Awaitable<NetStatus> write_request(Connection& conn, const WireRequest& request);
// Writes `bytes` as they stand: a message the caller put together itself.
Awaitable<NetStatus> write_bytes(Connection& conn, std::string bytes);
// Ends the sending direction (the peer reads the end of the stream), then
// reads and drops what the peer still sends until it ends its side, the
// connection fails or `limit` has passed, and closes the connection. A peer
// still sending when it is answered reads the answer instead of a reset.
Awaitable<void> drain_and_close(Connection& conn, std::chrono::milliseconds limit);
// Reads a response; no limit on the body when `body_limit` is none. A body
// that cannot be read whole fails with `after_head` set.
Awaitable<NetResult<WireResponse>> read_response(Connection& conn, std::optional<uint64_t> body_limit);
// Reads the status line and headers of a response and no more (the body, if
// any, is left unread: the connection is fit only for closing). The body is
// empty.
Awaitable<NetResult<WireResponse>> read_response_head(Connection& conn);

}  // namespace pelunox::http
