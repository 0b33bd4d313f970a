// The requesting side of a remote app's event stream: one WebSocket to the
// relay's socket entry per stream, whose "channel.outbound" frames become
// server-sent events of the local answer. Everything of one stream runs on
// the strand of the connection that asked for it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "api/remote/entry.hpp"
#include "api/remote/forward.hpp"
#include "api/sse.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "http/byte_stream.hpp"

namespace pelunox::api::remote {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kLog = "remote-access";

struct SocketAddress {
    bool secure = false;
    std::string host;
    std::string port;
    std::string target;  // path and query
};

// "ws[s]://host[:port]/path[?query]". The failure names no part of the URL.
Result<SocketAddress> parse_socket_url(std::string_view url)
{
    SocketAddress a;
    a.secure = url.starts_with("wss://");
    if (!a.secure && !url.starts_with("ws://"))
        return fail("the relay address must begin with ws:// or wss://");
    url.remove_prefix(a.secure ? 6 : 5);
    size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    a.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (authority.find_first_of("?#@ ") != std::string_view::npos)
        return fail("the relay address has a malformed host");
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        a.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
        if (a.port.empty() || a.port.size() > 5 || a.port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(a.port) > 65535)
            return fail("the relay address has a bad port");
    } else {
        a.port = a.secure ? "443" : "80";
    }
    if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    if (authority.empty())
        return fail("the relay address has no host");
    a.host = std::string(authority);
    return a;
}

std::string subscribe_frame(const std::string& sid)
{
    Json f = Json::object();
    if (sid.empty()) {
        f["type"] = "subscribe_global";
    } else {
        f["type"] = "subscribe";
        f["sid"] = sid;
    }
    return f.dump();
}

// The server-sent event for one relay frame, or nothing for a frame that is
// not an event (or whose type could not stand on one line).
std::optional<std::string> event_of(std::string_view text)
{
    auto frame = parse_json(text);
    if (!frame || !frame->is_object())
        return std::nullopt;
    auto type = frame->find("type");
    if (type == frame->end() || !type->is_string() || type->get_ref<const std::string&>() != "channel.outbound")
        return std::nullopt;
    auto body = frame->find("body");
    if (body == frame->end())
        return std::nullopt;
    std::string event = "message";
    Json data = nullptr;
    if (body->is_object()) {
        if (auto e = body->find("event"); e != body->end() && e->is_string())
            event = e->get<std::string>();
        if (auto d = body->find("data"); d != body->end()) {
            data = *d;
            if (data.is_string())
                if (auto parsed = parse_json(data.get_ref<const std::string&>()))
                    data = std::move(*parsed);
        }
    }
    if (event.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    return fmt::format("data: {}\nevent: {}\nid: {}\n\n", data.dump(-1, ' ', false, Json::error_handler_t::replace),
                       event, sse::now_ms());
}

// One relayed stream's socket. The relay loop and the closing (unsubscribe,
// log line, drop) run on the strand of the connection that asked for the
// stream; closing happens once, whichever side ends first.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    Tunnel(std::string service, std::string sid) : service_(std::move(service)), sid_(std::move(sid)) {}
    virtual ~Tunnel() = default;
    // Connects and completes the handshake; the failure's text.
    virtual asio::awaitable<Result<void>> open(const SocketAddress& address) = 0;
    virtual asio::awaitable<Result<void>> send(std::string frame) = 0;
    // Relays event frames into the sink until the socket ends.
    virtual asio::awaitable<void> relay(sse::Sink& sink) = 0;
    // Drops the socket without a closing handshake.
    virtual void drop() = 0;
    virtual asio::any_io_executor executor() = 0;

    asio::awaitable<void> close()
    {
        if (closed_)
            co_return;
        closed_ = true;
        Json unsubscribe = Json::object();
        unsubscribe["type"] = "unsubscribe";
        unsubscribe["sid"] = sid_;
        (void)co_await send(unsubscribe.dump());
        log::linef(kLog, "SSE tunnel for {}/{} closed", service_, sid_);
        drop();
    }

    // The client has gone: unsubscribe now rather than at the next event.
    void stop()
    {
        asio::co_spawn(executor(), [self = shared_from_this()]() { return self->close(); }, asio::detached);
    }

private:
    std::string service_;
    std::string sid_;
    bool closed_ = false;
};

// Plain and TLS sockets share one stream type, so that the WebSocket
// operations are compiled once for both.
class SocketTunnel : public Tunnel {
public:
    SocketTunnel(asio::any_io_executor ex, bool secure, std::string service, std::string sid)
        : Tunnel(std::move(service), std::move(sid)),
          ws_(make_socket(ex, secure))
    {
    }

    asio::any_io_executor executor() override { return ws_.get_executor(); }

    asio::awaitable<Result<void>> open(const SocketAddress& address) override
    {
        tcp::resolver resolver(ws_.get_executor());
        auto [rec, found] =
            co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
        if (rec)
            co_return fail(rec.message());
        auto& stream = ws_.next_layer();
        auto [cec, endpoint] =
            co_await asio::async_connect(stream.socket(), found, asio::as_tuple(asio::use_awaitable));
        if (cec)
            co_return fail(cec.message());
        if (stream.secure()) {
            auto& ssl = stream;
            SSL_set_tlsext_host_name(ssl.native_handle(), address.host.c_str());
            ssl.set_verify_callback(asio::ssl::host_name_verification(address.host));
            auto [tec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
            if (tec)
                co_return fail(tec.message());
        }
        auto [hec] = co_await ws_.async_handshake(address.host + ":" + address.port, address.target,
                                                  asio::as_tuple(asio::use_awaitable));
        if (hec)
            co_return fail(hec.message());
        ws_.read_message_max(64u << 20);
        co_return ok();
    }

    asio::awaitable<Result<void>> send(std::string frame) override
    {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return fail(ec.message());
        co_return ok();
    }

    asio::awaitable<void> relay(sse::Sink& sink) override
    {
        // Pings are answered with their payload by the socket itself while
        // it reads; binary frames and pongs are passed over.
        while (true) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec)
                break;
            if (!ws_.got_text())
                continue;
            if (auto event = event_of(beast::buffers_to_string(buffer.data())))
                sink.push(std::move(*event));
        }
    }

    void drop() override
    {
        beast::error_code ignored;
        ws_.next_layer().socket().close(ignored);
    }

private:
    http::ByteStream make_socket(asio::any_io_executor ex, bool secure)
    {
        if (!secure)
            return http::ByteStream(tcp::socket(ex));
        tls_.emplace(asio::ssl::context::tls_client);
        tls_->set_default_verify_paths();
        tls_->set_verify_mode(asio::ssl::verify_peer);
        return http::ByteStream(tcp::socket(ex), *tls_);
    }

    std::optional<asio::ssl::context> tls_;
    websocket::stream<http::ByteStream> ws_;
};

}  // namespace

asio::awaitable<Response> remote_stream_impl(ApiState state, std::string service, std::string sid,
                                             RemoteOptions options)
{
    auto share = remote_share(state, service);
    if (!share)
        co_return error_response(404, "remote app not found");
    if (share_reconnecting(*share))
        co_return error_response(503, kReconnecting);
    auto stream_entry = entry_text(*share, "stream_entry");
    if (!stream_entry)
        co_return error_response(503, "remote app has no stream entry (offline or old version)");
    if (!is_entry_id(*stream_entry))
        co_return error_response(502, "remote app has an invalid stream entry");
    auto base = bridge_config::BridgeConfig::load(state.app->data_dir).bridge_url();
    if (!base)
        co_return error_response(503, "bridge not configured");
    while (!base->empty() && base->back() == '/')
        base->pop_back();
    std::string url = *base + "/socket/" + *stream_entry;
    if (auto secret = entry_secret(*share))
        url += "?secret=" + percent_encode(*secret);

    auto connect_failed = [&](const std::string& error) {
        auto shown = without_query(error, url);
        log::linef(kLog, "socket connect to {} failed: {}", service, shown);
        return error_response(502, "socket connect failed: " + shown);
    };
    auto address = parse_socket_url(url);
    if (!address)
        co_return connect_failed(address.error().message());
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Tunnel> tunnel;
    tunnel = std::make_shared<SocketTunnel>(ex, address->secure, service, sid);
    if (auto opened = co_await tunnel->open(*address); !opened)
        co_return connect_failed(opened.error().message());
    if (auto sent = co_await tunnel->send(subscribe_frame(sid)); !sent) {
        log::linef(kLog, "subscribe send failed: {}", sent.error().message());
        tunnel->drop();
        co_return error_response(502, "subscribe failed");
    }

    sse::Stream stream;
    stream.heartbeat = false;
    stream.period = options.keep_alive;
    stream.source = [tunnel](sse::Sink& sink) -> asio::awaitable<void> {
        co_await tunnel->relay(sink);
        co_await tunnel->close();
    };
    stream.stop = [tunnel] { tunnel->stop(); };
    co_return sse::response(std::move(stream));
}

}  // namespace pelunox::api::remote
