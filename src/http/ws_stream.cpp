/*
 * Runs WebSocket connections over a ByteStream with Boost.Beast, for both ends. accept and
 * connect_websocket each build an Impl, finish the handshakes and hand it over inside a WebSocket,
 * whose methods then work on that one stream. Asio's errors come back as values through as_tuple
 * instead of exceptions. On the client's way the look-up, TCP connect, TLS handshake and WebSocket
 * handshake follow in that order, under one time limit or one for each half.
 */
#include "http/ws_stream.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>

#include "http/connection_impl.hpp"

namespace pelunox::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

tl::unexpected<NetError> ws_failure(const error_code& ec) { return tl::unexpected<NetError>(net_error(ec)); }

// An empty status means success, so a caller tests for a value to find a failure.
NetStatus ws_status(const error_code& ec)
{
    if (ec)
        return net_error(ec);
    return std::nullopt;
}

}  // namespace

struct WebSocket::Impl {
    explicit Impl(ByteStream stream) : ws(std::move(stream)) {}
    // The initialiser of ws reads the member tls, not the moved-from parameter, so tls must stay
    // declared before ws. A null context gives a plain stream.
    Impl(std::shared_ptr<asio::ssl::context> context, tcp::socket socket)
        : tls(std::move(context)),
          ws(tls ? ByteStream(std::move(socket), *tls) : ByteStream(std::move(socket)))
    {}
    // The TLS settings outlive the stream that uses them.
    std::shared_ptr<asio::ssl::context> tls;
    websocket::stream<ByteStream> ws;
    // Set by read alone, when Beast reports a WebSocket close; a stream that merely ends leaves it
    // false.
    bool got_close = false;
};

bool is_websocket_upgrade(const WireRequest& request)
{
    return websocket::is_upgrade(to_beast_request(request, false));
}

// The special members are defined here because unique_ptr needs the complete Impl to destroy it,
// and the header only declares that type.
WebSocket::WebSocket() = default;
WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

asio::awaitable<NetResult<WebSocket>> WebSocket::accept(Connection conn, const WireRequest& upgrade,
                                                        std::size_t max_message)
{
    // The stream is moved out of `conn` before the handshake, so a failed accept destroys it with
    // impl and the caller gets no connection back.
    auto impl = std::make_unique<Impl>(std::move(conn.impl().stream));
    if (max_message > 0)
        impl->ws.read_message_max(max_message);
    auto req = to_beast_request(upgrade, false);
    auto [ec] = co_await impl->ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return ws_failure(ec);
    co_return WebSocket(std::move(impl));
}

asio::awaitable<NetResult<WsFrame>> WebSocket::read()
{
    // A fresh buffer for each call: async_read appends until a whole message is in, so a shared
    // one would still hold the message before.
    beast::flat_buffer buffer;
    auto [ec, n] = co_await impl_->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec == websocket::error::closed)
        impl_->got_close = true;
    if (ec)
        co_return ws_failure(ec);
    WsFrame frame;
    frame.data = beast::buffers_to_string(buffer.data());
    // got_text tells of the latest message, so it is taken before another read can start.
    frame.text = impl_->ws.got_text();
    co_return frame;
}

asio::awaitable<NetStatus> WebSocket::write(std::string_view data, bool text)
{
    // The option stays on the stream from one message to the next, so it is set for every write;
    // otherwise a text message after a binary one would go out as binary.
    impl_->ws.text(text);
    auto [ec, n] =
        co_await impl_->ws.async_write(asio::buffer(data.data(), data.size()), asio::as_tuple(asio::use_awaitable));
    co_return ws_status(ec);
}

asio::awaitable<NetStatus> WebSocket::ping()
{
    auto [ec] = co_await impl_->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
    co_return ws_status(ec);
}

asio::awaitable<NetStatus> WebSocket::close()
{
    auto [ec] = co_await impl_->ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    co_return ws_status(ec);
}

asio::awaitable<NetStatus> WebSocket::close_without_code()
{
    auto [ec] = co_await impl_->ws.async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
    co_return ws_status(ec);
}

asio::awaitable<NetStatus> WebSocket::pong()
{
    auto [ec] = co_await impl_->ws.async_pong({}, asio::as_tuple(asio::use_awaitable));
    co_return ws_status(ec);
}

// Beast calls this from within a read, so nothing is reported while no read runs. A close frame is
// not passed on; it shows as the read's error. The callback must not be empty, since calling an
// empty std::function throws.
void WebSocket::on_control(std::function<void(WsControl)> callback)
{
    impl_->ws.control_callback([callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping)
            callback(WsControl::ping);
        else if (kind == websocket::frame_type::pong)
            callback(WsControl::pong);
    });
}

bool WebSocket::got_close() const { return impl_->got_close; }

std::string WebSocket::close_reason() const { return std::string(impl_->ws.reason().reason.c_str()); }

void WebSocket::close_now(bool shutdown_first)
{
    if (!impl_)
        return;
    // Errors are ignored because the peer may already have ended the connection, and the socket is
    // to be closed either way.
    error_code ignored;
    if (shutdown_first)
        impl_->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->ws.next_layer().socket().close(ignored);
}

asio::awaitable<NetResult<WebSocket>> connect_websocket(asio::any_io_executor ex, WsClientOptions options)
{
    // Holds a reference to `options`, which is a by-value parameter and so lives in the coroutine
    // frame across every co_await. A limit of 5000 gives "timed out after 5000 ms".
    auto timed_out = [&options] {
        return tl::unexpected<NetError>(NetError{
            NetError::Kind::timeout,
            "timed out after " + std::to_string(options.connect_limit.count()) + " ms",
        });
    };
    // The server's certificate is checked against the system's store and
    // the extra file, or against the caller's settings, and must name its
    // host.
    std::shared_ptr<asio::ssl::context> tls = options.secure ? options.tls : nullptr;
    std::string tls_failure;
    if (options.secure && !tls) {
        // Asio throws here, for instance when ca_file cannot be read; the text is kept so that the
        // failure is returned like the others.
        try {
            tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
            tls->set_default_verify_paths();
            if (!options.ca_file.empty())
                tls->load_verify_file(options.ca_file);
            // Without verify_peer an OpenSSL client goes on with the handshake even when the
            // certificate fails its checks.
            tls->set_verify_mode(asio::ssl::verify_peer);
        } catch (const std::exception& e) {
            tls_failure = e.what();
        }
    }
    if (!tls_failure.empty())
        co_return tl::unexpected<NetError>(NetError{NetError::Kind::other, tls_failure});
    // The limit counts from here; the look-up itself is not cut short,
    // unless each stage has a limit of its own.
    Deadline deadline(ex, options.connect_limit);
    tcp::resolver resolver(ex);
    std::optional<asio::steady_timer> lookup_limit;
    if (options.limit_each_stage && options.connect_limit.count() > 0) {
        lookup_limit.emplace(ex, options.connect_limit);
        lookup_limit->async_wait([&resolver](error_code ec) {
            // A cancelled wait arrives with an error and must leave the resolver alone; only a
            // wait that ran its full time cuts the look-up short.
            if (!ec)
                resolver.cancel();
        });
    }
    auto [rec, found] =
        co_await resolver.async_resolve(options.host, options.port, asio::as_tuple(asio::use_awaitable));
    if (lookup_limit)
        lookup_limit->cancel();
    // Both timers run for the same time, so the look-up's may act before the deadline has fired;
    // its operation_aborted therefore counts as a timeout too. Without limit_each_stage, a
    // 7-second look-up under a 5-second limit is reported here, after 7 seconds.
    if (deadline.fired() || (rec && lookup_limit && rec == asio::error::operation_aborted))
        co_return timed_out();
    if (rec)
        co_return ws_failure(rec);
    tcp::socket socket(ex);
    deadline.watch(socket);
    // Tries the resolved endpoints one after another until one connects, all under the same
    // deadline.
    auto [cec, at] = co_await asio::async_connect(socket, found, asio::as_tuple(asio::use_awaitable));
    if (cec)
        co_return deadline.fired() ? timed_out() : ws_failure(cec);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto impl = std::make_unique<WebSocket::Impl>(std::move(tls), std::move(socket));
    auto& ws = impl->ws;
    // Declared outside the branch because `handshakes` may refer to it until the end. With a limit
    // of 5000 ms, limit_each_stage allows 5000 for look-up and connect and another 5000 for both
    // handshakes.
    std::optional<Deadline> stage;
    if (options.limit_each_stage) {
        deadline.end();
        stage.emplace(ex, options.connect_limit);
    }
    Deadline& handshakes = stage ? *stage : deadline;
    // The socket has been moved into impl, so the object watched during the connect no longer
    // holds the connection; the limit must be given the new one.
    handshakes.watch(ws.next_layer().socket());
    if (impl->tls) {
        auto& stream = ws.next_layer();
        // make_address sets the error when the host is not an IP address, so a host name is sent
        // in any case and an IP address only with name_ip_hosts. The name travels in the first TLS
        // message and must be set before the handshake.
        error_code not_ip;
        asio::ip::make_address(options.host, not_ip);
        if (options.name_ip_hosts || not_ip)
            SSL_set_tlsext_host_name(stream.native_handle(), options.host.c_str());
        // The chain check alone would accept a valid certificate issued for some other host.
        stream.set_verify_callback(asio::ssl::host_name_verification(options.host));
        auto [tec] =
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (tec)
            co_return handshakes.fired() ? timed_out() : ws_failure(tec);
    }
    Headers headers = options.headers ? options.headers() : Headers();
    // Beast runs the decorator while it builds the upgrade request, so it must be set before
    // async_handshake. Of two headers with one name, insert sends both and set keeps the last.
    ws.set_option(websocket::stream_base::decorator([headers, add = options.add_headers](websocket::request_type& req) {
        for (const auto& h : headers)
            if (add)
                req.insert(h.name, h.value);
            else
                req.set(h.name, h.value);
    }));
    std::string host_header = options.host_header.empty() ? options.host + ":" + options.port : options.host_header;
    auto [hec] = co_await ws.async_handshake(host_header, options.target, asio::as_tuple(asio::use_awaitable));
    if (hec)
        co_return handshakes.fired() ? timed_out() : ws_failure(hec);
    // The limit covers setting up only; it ends before the socket is handed out, so that it cannot
    // cut off later reads and writes.
    handshakes.end();
    if (options.max_message > 0)
        ws.read_message_max(options.max_message);
    co_return WebSocket(std::move(impl));
}

}  // namespace pelunox::http
