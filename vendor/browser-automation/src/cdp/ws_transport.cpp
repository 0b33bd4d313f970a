#include "browser-automation/src/cdp/ws_transport.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace pelunox::browser_automation::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

template <typename Stream>
class WsTransport final : public Transport {
public:
    explicit WsTransport(std::unique_ptr<websocket::stream<Stream>> ws) : ws_(std::move(ws)) {}

    asio::awaitable<beast::error_code> read(beast::flat_buffer& buffer, bool& text) override
    {
        auto [ec, n] = co_await ws_->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        text = ws_->got_text();
        co_return ec;
    }
    void async_write_text(const std::string& text, std::function<void(beast::error_code)> done) override
    {
        ws_->text(true);
        ws_->async_write(asio::buffer(text), [done = std::move(done)](beast::error_code ec, size_t) { done(ec); });
    }
    void shutdown() override
    {
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

private:
    std::unique_ptr<websocket::stream<Stream>> ws_;
};

using PlainStream = beast::tcp_stream;
// asio's TLS stream rather than beast's wrapper, whose teardown hooks clang
// finds ambiguous with Boost 1.81.
using TlsStream = asio::ssl::stream<beast::tcp_stream>;

// Commands are small and their replies are awaited: each goes out at once
// instead of waiting for the acknowledgement of the one before it.
void send_at_once(auto& ws)
{
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
}

void prepare_handshake(auto& ws)
{
    ws.read_message_max(kMaxMessageBytes);
    // Only the handshake headers: no Origin, no User-Agent.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
}

asio::awaitable<std::optional<CdpError>> upgrade(auto& ws, const WsUrl& url)
{
    prepare_handshake(ws);
    websocket::response_type response;
    auto [hec] = co_await ws.async_handshake(response, url.host_header(), url.target, asio::as_tuple(asio::use_awaitable));
    if (!hec)
        co_return std::nullopt;
    if (hec == websocket::error::upgrade_declined && response.result_int() != 101)
        co_return ws_error("HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason()));
    co_return ws_error("WebSocket protocol error: " + hec.message());
}

asio::ssl::context& tls_client_context()
{
    static asio::ssl::context context = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_default_verify_paths();
        ctx.set_verify_mode(asio::ssl::verify_peer);
        return ctx;
    }();
    return context;
}

}  // namespace

CdpError ws_error(std::string detail)
{
    return CdpError{CdpError::WebSocket{std::move(detail)}};
}

asio::awaitable<tl::expected<std::unique_ptr<Transport>, CdpError>> open_transport(WsUrl url)
{
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                             asio::as_tuple(asio::use_awaitable));
    if (rec)
        co_return tl::unexpected(ws_error("IO error: " + rec.message()));

    if (!url.tls) {
        auto ws = std::make_unique<websocket::stream<PlainStream>>(executor);
        auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
        if (cec)
            co_return tl::unexpected(ws_error("IO error: " + cec.message()));
        send_at_once(*ws);
        if (auto err = co_await upgrade(*ws, url))
            co_return tl::unexpected(*err);
        co_return std::make_unique<WsTransport<PlainStream>>(std::move(ws));
    }

    auto ws = std::make_unique<websocket::stream<TlsStream>>(executor, tls_client_context());
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec)
        co_return tl::unexpected(ws_error("IO error: " + cec.message()));
    send_at_once(*ws);
    SSL_set_tlsext_host_name(ws->next_layer().native_handle(), url.host.c_str());
    ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(url.host));
    auto [tec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (tec)
        co_return tl::unexpected(ws_error("TLS error: " + tec.message()));
    if (auto err = co_await upgrade(*ws, url))
        co_return tl::unexpected(*err);
    co_return std::make_unique<WsTransport<TlsStream>>(std::move(ws));
}

}  // namespace pelunox::browser_automation::cdp
