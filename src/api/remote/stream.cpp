// The requesting side of a remote app's event stream: one WebSocket to the
// relay's socket entry per stream, whose "channel.outbound" frames become
// server-sent events of the local answer. Everything of one stream runs on
// the strand of the connection that asked for it.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "api/remote/entry.hpp"
#include "api/remote/forward.hpp"
#include "api/sse.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent.hpp"
#include "http/ws_stream.hpp"

namespace pelunox::api::remote {

namespace {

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
    Tunnel(asio::any_io_executor ex, std::string service, std::string sid)
        : ex_(std::move(ex)),
          service_(std::move(service)),
          sid_(std::move(sid))
    {}

    // Connects and completes the handshake (TLS checked against the
    // system's roots); the failure's text.
    asio::awaitable<Result<void>> open(const SocketAddress& address)
    {
        http::WsClientOptions options;
        options.host = address.host;
        options.port = address.port;
        options.target = address.target;
        options.secure = address.secure;
        options.max_message = 64u << 20;
        auto ws = co_await http::connect_websocket(ex_, std::move(options));
        if (!ws)
            co_return fail(ws.error().message);
        ws_ = std::move(*ws);
        co_return ok();
    }

    asio::awaitable<Result<void>> send(std::string frame)
    {
        if (auto failed = co_await ws_.write(frame, true))
            co_return fail(failed->message);
        co_return ok();
    }

    // Relays event frames into the sink until the socket ends. Pings are
    // answered with their payload by the socket itself while it reads;
    // binary frames and pongs are passed over.
    asio::awaitable<void> relay(sse::Sink& sink)
    {
        while (true) {
            auto frame = co_await ws_.read();
            if (!frame)
                break;
            if (!frame->text)
                continue;
            if (auto event = event_of(frame->data))
                sink.push(std::move(*event));
        }
    }

    // Drops the socket without a closing handshake.
    void drop() { ws_.close_now(); }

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
        http::spawn(ex_, [](std::shared_ptr<Tunnel> self) -> asio::awaitable<void> {
            co_await self->close();
        }(shared_from_this()));
    }

private:
    asio::any_io_executor ex_;
    std::string service_;
    std::string sid_;
    bool closed_ = false;
    http::WebSocket ws_;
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
    auto tunnel = std::make_shared<Tunnel>(ex, service, sid);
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
    // The stream ends when the share goes down (a silent relay would keep
    // the socket open and carry nothing): the interface connects again and
    // hears that the remote manager is reconnecting.
    const bool was_connected = state.app->connectors->bridge().connected;
    stream.source = [tunnel, state, service, was_connected](sse::Sink& sink) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        co_await (tunnel->relay(sink) || share_goes_down(state, service, was_connected));
        co_await tunnel->close();
    };
    stream.stop = [tunnel] { tunnel->stop(); };
    co_return sse::response(std::move(stream));
}

}  // namespace pelunox::api::remote
