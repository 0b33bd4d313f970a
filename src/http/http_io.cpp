/*
 * Wraps Asio and Beast so that callers deal in plain structs, Connection and Listener handles, and
 * NetResult or NetStatus values. A Connection comes from connect_tcp, Listener::accept or adopt
 * and holds its stream and read buffer in a heap Impl, which the message functions read from and
 * write to. WireRequest and WireResponse are copied into Beast messages for writing and rebuilt
 * from a parser after reading; the buffer carries leftover bytes from one read to the next.
 * Network operations are awaited with as_tuple, so failures arrive as codes, which net_error sorts
 * into kinds, and not as exceptions.
 */
#include "http/http_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include "http/connection_impl.hpp"

namespace pelunox::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

NetError net_error(const error_code& ec)
{
    NetError e;
    e.message = ec.message();
    e.end_of_stream = ec == asio::error::eof;
    // Codes from three layers (the system, Beast's HTTP parser, its WebSocket) fold into one kind
    // here; a code in none of these lists leaves the kind at `other`.
    if (ec == asio::error::eof || ec == bhttp::error::end_of_stream || ec == beast::websocket::error::closed ||
        ec == asio::error::connection_reset)
        e.kind = NetError::Kind::closed;
    else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
        e.kind = NetError::Kind::cancelled;
    else if (ec == beast::error::timeout || ec == asio::error::timed_out)
        e.kind = NetError::Kind::timeout;
    else if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit ||
             ec == beast::websocket::error::message_too_big)
        e.kind = NetError::Kind::too_large;
    return e;
}

namespace {

// Wraps the error so that one return statement suits a NetResult of whatever value type.
tl::unexpected<NetError> failure(const error_code& ec) { return tl::unexpected<NetError>(net_error(ec)); }

Headers headers_of(const bhttp::fields& fields)
{
    Headers out;
    // Names and values are copied out because Beast gives views into the message, which is gone
    // once the reading function returns. Repeated names are added one by one, not merged.
    for (const auto& field : fields)
        out.add(std::string(field.name_string()), std::string(field.value()));
    return out;
}

}  // namespace

bhttp::request<bhttp::string_body> to_beast_request(const WireRequest& request, bool with_body)
{
    bhttp::request<bhttp::string_body> req;
    req.version(request.version);
    req.target(request.target);
    bhttp::verb verb = bhttp::string_to_verb(request.method);
    // The standard verb is used only when its text equals the caller's letter for letter;
    // otherwise the text is sent as given, so "get" goes out as "get" and not as "GET".
    if (verb != bhttp::verb::unknown && std::string_view(bhttp::to_string(verb)) == request.method)
        req.method(verb);
    else
        req.method_string(request.method);
    for (const auto& h : request.headers)
        req.insert(h.name, h.value);
    if (with_body && request.body) {
        req.body() = *request.body;
        // Works out Content-Length from the body, so it must follow the assignment of the body.
        req.prepare_payload();
    }
    return req;
}

// ---- event loop, tasks, timers ----------------------------------------------

struct EventLoop::Impl {
    asio::io_context io;
    // Declared after `io` so that it is destroyed first: the guard refers to the context.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;
asio::any_io_executor EventLoop::executor() { return impl_->io.get_executor(); }
// Returns at once if nothing is queued and keep_running() was not called. A context that ran out
// of work counts as stopped, and nothing here restarts it, so queue the first work before calling
// this.
void EventLoop::run() { impl_->io.run(); }
void EventLoop::stop() { impl_->io.stop(); }
// The guard counts as outstanding work and is not reset here, so an idle loop keeps waiting.
void EventLoop::keep_running() { impl_->work.emplace(impl_->io.get_executor()); }

void spawn(asio::any_io_executor ex, asio::awaitable<void> work)
{
    asio::co_spawn(ex, std::move(work), asio::detached);
}

void spawn(asio::any_io_executor ex, asio::awaitable<void> work, std::function<void()> done)
{
    // The handler takes the exception and ignores it, so `done` runs after a throw just as after a
    // normal end. An empty `done` is allowed.
    asio::co_spawn(ex, std::move(work), [done = std::move(done)](std::exception_ptr) {
        if (done)
            done();
    });
}

void post(asio::any_io_executor ex, std::function<void()> fn) { asio::post(ex, std::move(fn)); }

struct Timer::Impl {
    explicit Impl(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    // Set once and not cleared: after cancel(), later waits on this timer return false at once.
    bool cancelled = false;
};

Timer::Timer(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(std::move(ex))) {}
Timer::~Timer() = default;

asio::awaitable<bool> Timer::wait_for(std::chrono::steady_clock::duration limit)
{
    if (impl_->cancelled)
        co_return false;
    // Setting a new expiry aborts a wait still pending on this timer, so two waits cannot overlap:
    // the earlier one would end with false.
    impl_->timer.expires_after(limit);
    auto [ec] = co_await impl_->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The flag is checked again because the timer may have expired, with its success already
    // queued, when cancel() ran; `ec` alone would then report a full wait. It is read through
    // impl_, so the Timer must outlive the wait.
    co_return !ec && !impl_->cancelled;
}

void Timer::cancel()
{
    // Cancelling the Asio timer touches only a wait in progress; the flag is what stops one that
    // has not begun.
    impl_->cancelled = true;
    impl_->timer.cancel();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration limit)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// ---- connections ------------------------------------------------------------

struct Connection::Expiry {
    Expiry(asio::any_io_executor ex, std::chrono::milliseconds limit) : deadline(std::move(ex), limit) {}
    Deadline deadline;
};

Connection::Connection() = default;
Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// Defined here, where Impl and Expiry are complete types, as unique_ptr needs. Members go in
// reverse order, so the deadline is gone before the socket it watches.
Connection::~Connection() = default;

NetResult<Connection> Connection::adopt(asio::any_io_executor ex, int fd)
{
    tcp::socket socket(ex);
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    // The socket owns the descriptor only once assign has succeeded; until then its destructor
    // would not close it, hence the explicit close.
    if (ec) {
        ::close(fd);
        return failure(ec);
    }
    return Connection(std::make_unique<Impl>(ByteStream(std::move(socket))));
}

int Connection::release()
{
    // The deadline goes first, so that it cannot act on a socket that is being given away.
    expiry_.reset();
    error_code ec;
    int fd = impl_->stream.socket().release(ec);
    if (ec) {
        close();
        fd = -1;
    }
    // Drops the read buffer with the stream, so buffered() has to be asked before release();
    // afterwards impl_ is null and only valid(), expired(), assignment and destruction remain
    // usable.
    impl_.reset();
    return fd;
}

std::size_t Connection::buffered() const { return impl_->buffer.size(); }

void Connection::expire_at(std::chrono::steady_clock::time_point at)
{
    // Rounds up so that the deadline never comes early: 0.3 ms left becomes 1 ms, where truncation
    // would give 0. A time 20 ms in the past gives -20, which the max below lifts to 1.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    // A limit of zero would be none: a time already passed leaves a moment.
    expiry_ = std::make_unique<Expiry>(impl_->stream.get_executor(), std::max(left, std::chrono::milliseconds(1)));
    expiry_->deadline.watch(impl_->stream.socket());
}

// Reads only expiry_, so it also works on an empty connection. A new expire_at() replaces the
// deadline, and the answer then refers to the new one.
bool Connection::expired() const { return expiry_ && expiry_->deadline.fired(); }

void Connection::set_no_delay()
{
    error_code ignored;
    impl_->stream.socket().set_option(tcp::no_delay(true), ignored);
}

void Connection::shutdown()
{
    error_code ignored;
    impl_->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

void Connection::close()
{
    error_code ignored;
    impl_->stream.socket().close(ignored);
}

// The strings are taken by value because the coroutine's frame must own them: the caller's may be
// gone when it resumes after a suspension.
asio::awaitable<NetResult<Connection>> connect_tcp(asio::any_io_executor ex, std::string host, std::string port,
                                                   std::chrono::milliseconds limit)
{
    tcp::socket socket(ex);
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    // 65536 is one past the highest port and stands for "not a usable number". "8080" becomes
    // 8080; "http", "" and "123456" leave 65536, and "70000" parses but is out of range too. The
    // five-digit cap also keeps stoul from overflowing.
    unsigned long number = 65536;
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
        number = std::stoul(port);
    std::optional<tcp::resolver::results_type> found;
    if (ec || number > 65535) {
        tcp::resolver resolver(ex);
        auto [rec, results] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
        if (rec)
            co_return failure(rec);
        found = std::move(results);
    }
    // Created only after the look-up, so the time spent resolving does not count against `limit`.
    Deadline deadline(ex, limit);
    deadline.watch(socket);
    if (found) {
        // Tries the resolved addresses in order until one connects; if none does, the error is
        // that of the last attempt. It replaces the parse error that `ec` held for a host name.
        auto [cec, at] = co_await asio::async_connect(socket, *found, asio::as_tuple(asio::use_awaitable));
        ec = cec;
    } else {
        auto [cec] = co_await socket.async_connect(tcp::endpoint(address, static_cast<unsigned short>(number)),
                                                   asio::as_tuple(asio::use_awaitable));
        ec = cec;
    }
    deadline.end();
    // Asked before the general case, because the bare code of an interrupted connect would be
    // sorted as `cancelled` by net_error.
    if (ec && deadline.fired())
        co_return tl::unexpected<NetError>(NetError{NetError::Kind::timeout, "the connect timed out"});
    if (ec)
        co_return failure(ec);
    co_return Connection(std::make_unique<Connection::Impl>(ByteStream(std::move(socket))));
}

struct Listener::Impl {
    explicit Impl(asio::any_io_executor ex) : acceptor(std::move(ex)) {}
    tcp::acceptor acceptor;
};

Listener::Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

NetResult<Listener> Listener::open(asio::any_io_executor ex, const std::string& host, uint16_t port)
{
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) {
        NetError e = net_error(ec);
        // The kind is overridden because net_error has no entry for a parse failure and would
        // leave `other`.
        e.kind = NetError::Kind::bad_address;
        return tl::unexpected<NetError>(std::move(e));
    }
    Listener listener;
    listener.impl_ = std::make_unique<Impl>(std::move(ex));
    auto& acceptor = listener.impl_->acceptor;
    tcp::endpoint at(address, port);
    acceptor.open(at.protocol(), ec);
    // From here each step runs only while `ec` is clear, so the first failure is the one returned,
    // and the local listener closes its socket on the way out.
    if (!ec && ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec.assign(errno, boost::system::system_category());
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(at, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return failure(ec);
    return listener;
}

uint16_t Listener::port() const
{
    error_code ec;
    // Asks the socket and not the argument of open(), so a listener opened on port 0 reports the
    // port it was given. If the query fails, as after close(), the endpoint is a default one and
    // the result is 0.
    return impl_->acceptor.local_endpoint(ec).port();
}

asio::awaitable<NetResult<Connection>> Listener::accept()
{
    // close() aborts a pending accept with operation_aborted, and an accept begun after it meets
    // bad_descriptor; net_error turns both into `cancelled`.
    auto [ec, socket] = co_await impl_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return failure(ec);
    co_return Connection(std::make_unique<Connection::Impl>(ByteStream(std::move(socket))));
}

void Listener::close()
{
    // A default-built or moved-from listener has no Impl; closing it does nothing.
    if (!impl_)
        return;
    error_code ignored;
    impl_->acceptor.close(ignored);
}

// ---- messages ---------------------------------------------------------------

std::string_view status_reason(unsigned status)
{
    auto known = bhttp::int_to_status(status);
    // Checked first because obsolete_reason would give a placeholder text for an unknown code.
    // With 600 the result is empty.
    if (known == bhttp::status::unknown)
        return {};
    auto reason = bhttp::obsolete_reason(known);
    // The view points at Beast's constant strings, so it stays valid after the return.
    return std::string_view(reason.data(), reason.size());
}

WireResponse json_response(unsigned status, unsigned version, std::string json, bool keep_alive)
{
    WireResponse res;
    res.status = status;
    res.version = version;
    res.headers.add("Content-Type", "application/json");
    res.body = std::move(json);
    res.keep_alive = keep_alive;
    // No Content-Length is set here: write_response adds it from the body.
    return res;
}

namespace {

WireRequest wire_request_of(bhttp::request<bhttp::string_body>& req)
{
    WireRequest out;
    out.method = std::string(req.method_string());
    out.target = std::string(req.target());
    out.version = req.version();
    out.headers = headers_of(req);
    out.keep_alive = req.keep_alive();
    // Moved, not copied, which is why the parameter is not const. A request without a body gets an
    // empty string here, not nullopt.
    out.body = std::move(req.body());
    return out;
}

asio::awaitable<NetResult<WireRequest>> read_request_into(Connection& conn, uint64_t body_limit,
                                                          std::optional<WireRequest>* head)
{
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(body_limit);
    auto& impl = conn.impl();
    // Bytes read past this message stay in impl.buffer, so a second request that came in the same
    // packet is found by the next call. The parser, by contrast, serves one message only.
    auto [ec, n] = co_await bhttp::async_read(impl.stream, impl.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        NetError e = net_error(ec);
        // An announced length over the limit fails while the head is read.
        if (head && (parser.is_header_done() || ec == bhttp::error::body_limit)) {
            auto& partial = parser.get();
            *head = wire_request_of(partial);
            (*head)->body.reset();
            e.after_head = true;
            // Past the head, too_large is the body's limit; trailers past
            // the head's limit are told apart.
            if (ec != bhttp::error::body_limit && e.kind == NetError::Kind::too_large)
                e.kind = NetError::Kind::other;
        }
        co_return tl::unexpected<NetError>(std::move(e));
    }
    auto req = parser.release();
    co_return wire_request_of(req);
}

}  // namespace

asio::awaitable<NetResult<WireRequest>> read_request(Connection& conn, uint64_t body_limit)
{
    return read_request_into(conn, body_limit, nullptr);
}

asio::awaitable<NetResult<WireRequest>> read_request(Connection& conn, uint64_t body_limit,
                                                     std::optional<WireRequest>& head)
{
    // This function is no coroutine: `head` is cleared at the call itself, while the reading
    // starts when the result is awaited. Both `conn` and `head` must live until then and through
    // the read.
    head.reset();
    return read_request_into(conn, body_limit, &head);
}

// `bytes` is taken by value so that it lives in the coroutine's frame while the write refers to
// it.
asio::awaitable<NetStatus> write_bytes(Connection& conn, std::string bytes)
{
    auto [ec, n] =
        co_await asio::async_write(conn.impl().stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return net_error(ec);
    co_return std::nullopt;
}

asio::awaitable<void> drain_and_close(Connection& conn, std::chrono::milliseconds limit)
{
    auto& socket = conn.impl().stream.socket();
    error_code ignored;
    // Sent before the reading starts, so the peer learns that the answer is complete. Closing with
    // unread input instead can make TCP send a reset, which may cost the peer an answer it has not
    // read yet.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    Deadline deadline(socket.get_executor(), limit);
    deadline.watch(socket);
    std::array<char, 65536> scratch;
    // Ends only through an error: the peer's end of stream, a broken connection, or the deadline
    // acting on the socket.
    for (;;) {
        auto [ec, got] =
            co_await conn.impl().stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (ec)
            break;
    }
    deadline.end();
    socket.close(ignored);
}

asio::awaitable<NetStatus> write_response(Connection& conn, const WireResponse& response)
{
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(response.status), response.version};
    for (const auto& h : response.headers)
        res.insert(h.name, h.value);
    res.body() = response.body;
    // Follows the header loop so that it adjusts the Connection field given there. For version 11
    // only false needs a field ("close"); for version 10 only true does ("keep-alive").
    res.keep_alive(response.keep_alive);
    res.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(conn.impl().stream, res, asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return net_error(ec);
    co_return std::nullopt;
}

asio::awaitable<NetStatus> write_request(Connection& conn, const WireRequest& request)
{
    auto req = to_beast_request(request, true);
    auto [ec, n] = co_await bhttp::async_write(conn.impl().stream, req, asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return net_error(ec);
    co_return std::nullopt;
}

namespace {

// A response's head failed to arrive; whether not a byte of it came.
template <typename Parser>
NetError head_failure(const error_code& ec, const Parser& parser, const Connection::Impl& impl)
{
    NetError e = net_error(ec);
    // The buffer is asked as well as the parser, since bytes may have been read without the parser
    // having taken them.
    e.nothing_came = !parser.got_some() && impl.buffer.size() == 0;
    return e;
}

// A response as the layer gives it, without its body.
template <typename Message>
WireResponse response_head_of(const Message& res)
{
    WireResponse out;
    // The numeric code is used so that one Beast has no name for comes through unchanged.
    out.status = res.result_int();
    out.version = res.version();
    out.headers = headers_of(res);
    out.keep_alive = res.keep_alive();
    return out;
}

}  // namespace

asio::awaitable<NetResult<WireResponse>> read_response(Connection& conn, std::optional<uint64_t> body_limit)
{
    auto& impl = conn.impl();
    bhttp::response_parser<bhttp::string_body> parser;
    if (body_limit)
        parser.body_limit(*body_limit);
    else
        parser.body_limit(boost::none);
    // Head and body are read in two steps with the same parser, so that a failure can be told
    // apart: here nothing_came may be set, in the second step after_head.
    auto [hec, hn] =
        co_await bhttp::async_read_header(impl.stream, impl.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (hec)
        co_return tl::unexpected<NetError>(head_failure(hec, parser, impl));
    auto [bec, bn] = co_await bhttp::async_read(impl.stream, impl.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (bec) {
        NetError e = net_error(bec);
        e.after_head = true;
        co_return tl::unexpected<NetError>(std::move(e));
    }
    auto res = parser.release();
    WireResponse out = response_head_of(res);
    out.body = std::move(res.body());
    co_return out;
}

asio::awaitable<NetResult<WireResponse>> read_response_head(Connection& conn)
{
    auto& impl = conn.impl();
    bhttp::response_parser<bhttp::empty_body> parser;
    // Makes the parser treat the message as complete at the end of the head, whatever length it
    // announces; it must be set before parsing starts. Body bytes that came along stay in the
    // buffer, where a further read would take them for the start of a message.
    parser.skip(true);
    auto [ec, n] =
        co_await bhttp::async_read_header(impl.stream, impl.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return tl::unexpected<NetError>(head_failure(ec, parser, impl));
    co_return response_head_of(parser.get());
}

}  // namespace pelunox::http
