#include "browser-automation/src/cdp/ws_transport.hpp"

#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "browser-automation/src/cdp/ws_handshake.hpp"

namespace pelunox::browser_automation::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A write buffer grown past this for one large message is let go after it.
constexpr size_t kKeepWriteBytes = 1u << 20;

template <typename Stream>
class WsTransport final : public Transport, public std::enable_shared_from_this<WsTransport<Stream>> {
public:
    WsTransport(std::unique_ptr<Stream> stream, std::string_view leftover) : stream_(std::move(stream))
    {
        reader_.preload(leftover);
    }

    asio::awaitable<void> read_messages(MessageSink sink) override
    {
        auto self = this->shared_from_this();
        using Kind = FrameReader::Item::Kind;
        for (;;) {
            for (auto item = reader_.next(); item.kind != Kind::NeedMore; item = reader_.next()) {
                switch (item.kind) {
                case Kind::Message:
                    if (sink(item.payload, item.text))
                        co_await asio::post(stream_->get_executor(), asio::use_awaitable);
                    break;
                case Kind::Ping:
                    queue_frame(WsOpcode::Pong, item.payload);
                    break;
                case Kind::Close:
                    // Answered with the same status; the socket goes once the
                    // answer is out.
                    queue_frame(WsOpcode::Close, item.payload.substr(0, item.payload.size() >= 2 ? 2 : 0));
                    close_after_write_ = true;
                    if (!writing_)
                        shutdown();
                    co_return;
                default:  // broke the protocol
                    shutdown();
                    co_return;
                }
            }
            auto room = reader_.space();
            auto [ec, n] = co_await stream_->async_read_some(asio::buffer(room.data(), room.size()),
                                                             asio::as_tuple(asio::use_awaitable));
            if (ec) {
                shutdown();
                co_return;
            }
            reader_.commit(n);
        }
    }

    void send_text(std::initializer_list<std::string_view> pieces, int64_t tag) override
    {
        append_masked_frame(pending_, WsOpcode::Text, pieces, keys_.next());
        pending_tags_.push_back(tag);
        // The write starts once the handlers already queued have run: the
        // commands they send go with it.
        if (writing_ || flush_posted_)
            return;
        flush_posted_ = true;
        asio::post(stream_->get_executor(), [self = this->shared_from_this()] {
            self->flush_posted_ = false;
            self->start_write();
        });
    }

    void on_write_failure(WriteFailure failure) override { failure_ = std::move(failure); }

    void shutdown() override
    {
        beast::error_code ec;
        beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*stream_).socket().close(ec);
    }

private:
    void queue_frame(WsOpcode opcode, std::string_view payload)
    {
        append_masked_frame(pending_, opcode, {payload}, keys_.next());
        start_write();
    }

    // Everything queued goes out in one write; what is queued meanwhile
    // waits for the next.
    void start_write()
    {
        if (writing_ || pending_.empty())
            return;
        writing_ = true;
        in_flight_.swap(pending_);
        in_flight_tags_.swap(pending_tags_);
        asio::async_write(*stream_, asio::buffer(in_flight_),
                          [self = this->shared_from_this()](beast::error_code ec, size_t) { self->written(ec); });
    }

    void written(beast::error_code ec)
    {
        writing_ = false;
        if (ec && failure_ && !in_flight_tags_.empty())
            failure_(in_flight_tags_, ec);
        in_flight_tags_.clear();
        if (in_flight_.capacity() > kKeepWriteBytes)
            std::string().swap(in_flight_);
        in_flight_.clear();
        if (close_after_write_ && pending_.empty()) {
            shutdown();
            return;
        }
        start_write();
    }

    std::unique_ptr<Stream> stream_;
    FrameReader reader_;
    MaskKeys keys_;
    std::string pending_, in_flight_;
    std::vector<int64_t> pending_tags_, in_flight_tags_;
    bool writing_ = false;
    bool close_after_write_ = false;
    bool flush_posted_ = false;
    WriteFailure failure_;
};

using PlainStream = beast::tcp_stream;
// asio's TLS stream rather than beast's wrapper, whose teardown hooks clang
// finds ambiguous with Boost 1.81.
using TlsStream = asio::ssl::stream<beast::tcp_stream>;

// Sends the upgrade request and reads the answer's head; gives the bytes
// read past it, the first frames.
template <typename Stream>
asio::awaitable<tl::expected<std::string, CdpError>> upgrade(Stream& stream, const WsUrl& url)
{
    const std::string key = new_handshake_key();
    const std::string request = handshake_request(url, key);
    auto [wec, written] = co_await asio::async_write(stream, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    if (wec)
        co_return tl::unexpected(ws_error("WebSocket protocol error: " + wec.message()));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    auto [rec, read] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (rec)
        co_return tl::unexpected(ws_error("WebSocket protocol error: " + rec.message()));
    if (auto refused = check_handshake_response(parser.get(), key))
        co_return tl::unexpected(ws_error(std::move(*refused)));
    co_return beast::buffers_to_string(buffer.data());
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

asio::awaitable<tl::expected<std::shared_ptr<Transport>, CdpError>> open_transport(WsUrl url)
{
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const std::string port = std::to_string(url.port);
    auto [rec, endpoints] = co_await resolver.async_resolve(url.host, port, asio::as_tuple(asio::use_awaitable));
    if (rec)
        co_return tl::unexpected(ws_error("IO error: " + rec.message()));

    if (!url.tls) {
        auto stream = std::make_unique<PlainStream>(executor);
        auto [cec, ep] = co_await stream->async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
        if (cec)
            co_return tl::unexpected(ws_error("IO error: " + cec.message()));
        auto leftover = co_await upgrade(*stream, url);
        if (!leftover)
            co_return tl::unexpected(leftover.error());
        co_return std::make_shared<WsTransport<PlainStream>>(std::move(stream), *leftover);
    }

    auto stream = std::make_unique<TlsStream>(executor, tls_client_context());
    auto [cec, ep] = co_await stream->next_layer().async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec)
        co_return tl::unexpected(ws_error("IO error: " + cec.message()));
    SSL_set_tlsext_host_name(stream->native_handle(), url.host.c_str());
    stream->set_verify_callback(asio::ssl::host_name_verification(url.host));
    auto [tec] = co_await stream->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (tec)
        co_return tl::unexpected(ws_error("TLS error: " + tec.message()));
    auto leftover = co_await upgrade(*stream, url);
    if (!leftover)
        co_return tl::unexpected(leftover.error());
    co_return std::make_shared<WsTransport<TlsStream>>(std::move(stream), *leftover);
}

}  // namespace pelunox::browser_automation::cdp
