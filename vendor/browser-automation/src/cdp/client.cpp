#include "browser-automation/src/cdp/client.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "browser-automation/src/cdp/message_scan.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser_automation::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr double kDefaultCommandSecs = 60.0;
constexpr double kScreenshotSecs = 20.0;
constexpr size_t kMaxMessageBytes = 64u << 20;

using ReplySlot = std::promise<std::optional<CdpResponse>>;

std::chrono::nanoseconds to_duration(double secs)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
}

CdpError ws_error(std::string detail)
{
    return CdpError{CdpError::WebSocket{std::move(detail)}};
}

// The socket under either transport, behind one small interface.
class Transport {
public:
    virtual ~Transport() = default;
    virtual asio::awaitable<beast::error_code> read(beast::flat_buffer& buffer, bool& text) = 0;
    virtual void async_write_text(const std::string& text, std::function<void(beast::error_code)> done) = 0;
    virtual void shutdown() = 0;
};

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
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

void prepare_handshake(auto& ws)
{
    ws.read_message_max(kMaxMessageBytes);
    // Only the handshake headers: no Origin, no User-Agent.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
}

// Opens the connection; errors carry the texts the caller shows.
asio::awaitable<tl::expected<std::unique_ptr<Transport>, CdpError>> open_transport(WsUrl url)
{
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                             asio::as_tuple(asio::use_awaitable));
    if (rec)
        co_return tl::unexpected(ws_error("IO error: " + rec.message()));
    const std::string host_header = url.host_header();

    auto finish = [&](auto& ws) -> asio::awaitable<std::optional<CdpError>> {
        prepare_handshake(ws);
        websocket::response_type response;
        auto [hec] = co_await ws.async_handshake(response, host_header, url.target, asio::as_tuple(asio::use_awaitable));
        if (!hec)
            co_return std::nullopt;
        if (hec == websocket::error::upgrade_declined && response.result_int() != 101)
            co_return ws_error("HTTP error: " + std::to_string(response.result_int()) + " " +
                               std::string(response.reason()));
        co_return ws_error("WebSocket protocol error: " + hec.message());
    };

    if (!url.tls) {
        auto ws = std::make_unique<websocket::stream<PlainStream>>(executor);
        auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
        if (cec)
            co_return tl::unexpected(ws_error("IO error: " + cec.message()));
        if (auto err = co_await finish(*ws))
            co_return tl::unexpected(*err);
        co_return std::make_unique<WsTransport<PlainStream>>(std::move(ws));
    }

    static asio::ssl::context tls_context = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_default_verify_paths();
        ctx.set_verify_mode(asio::ssl::verify_peer);
        return ctx;
    }();
    auto ws = std::make_unique<websocket::stream<TlsStream>>(executor, tls_context);
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec)
        co_return tl::unexpected(ws_error("IO error: " + cec.message()));
    SSL_set_tlsext_host_name(ws->next_layer().native_handle(), url.host.c_str());
    ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(url.host));
    auto [tec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (tec)
        co_return tl::unexpected(ws_error("TLS error: " + tec.message()));
    if (auto err = co_await finish(*ws))
        co_return tl::unexpected(*err);
    co_return std::make_unique<WsTransport<TlsStream>>(std::move(ws));
}

CdpErrorDetails read_error_details(const Json& error)
{
    CdpErrorDetails details;
    details.message = "unknown error";
    if (!error.is_object())
        return details;
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer() && !it->is_number_unsigned())
        details.code = it->get<int64_t>();
    else if (it != error.end() && it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX))
        details.code = int64_t(it->get<uint64_t>());
    if (auto it = error.find("message"); it != error.end() && it->is_string())
        details.message = it->get<std::string>();
    if (auto it = error.find("data"); it != error.end())
        details.data = *it;
    return details;
}

std::optional<int64_t> reply_id(const Json& message)
{
    auto it = message.find("id");
    if (it == message.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(it->get<uint64_t>()))
                                                            : std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

}  // namespace

struct CdpClient::State {
    asio::io_context io;
    std::thread io_thread;
    std::unique_ptr<Transport> transport;
    std::string ws_url;
    CdpEvents events{kEventCapacity};

    std::mutex id_mutex;
    int64_t next_id = 1;

    std::mutex pending_mutex;
    std::unordered_map<int64_t, std::shared_ptr<ReplySlot>> pending;
    bool closed = false;  // under pending_mutex
    std::atomic<bool> closed_flag{false};

    // Outgoing messages, touched on the I/O thread only.
    struct Outgoing {
        std::string text;
        std::function<void(beast::error_code)> done;
    };
    std::deque<Outgoing> write_queue;
    bool writing = false;

    ~State()
    {
        io.stop();
        if (io_thread.joinable())
            io_thread.join();
    }

    void start_io()
    {
        io_thread = std::thread([this] {
            auto guard = asio::make_work_guard(io);
            io.run();
        });
    }

    std::shared_ptr<ReplySlot> take_pending(int64_t id)
    {
        std::lock_guard lock(pending_mutex);
        auto it = pending.find(id);
        if (it == pending.end())
            return nullptr;
        auto slot = std::move(it->second);
        pending.erase(it);
        return slot;
    }

    void deliver(CdpResponse response)
    {
        if (auto slot = take_pending(response.id))
            slot->set_value(std::move(response));
    }

    void handle_message(std::string_view text)
    {
        MessageScan scan = scan_message(text);
        Json message;
        if (scan.max_depth <= kMaxMessageDepth)
            message = Json::parse(text, nullptr, false);
        if (scan.max_depth > kMaxMessageDepth || message.is_discarded()) {
            // A reply we cannot read still ends its command at once.
            if (scan.top_level_id) {
                std::string why = scan.max_depth > kMaxMessageDepth
                                      ? "reply nested deeper than " + std::to_string(kMaxMessageDepth) + " levels"
                                      : "reply is not valid JSON";
                deliver(CdpResponse{*scan.top_level_id, std::nullopt, CdpErrorDetails{-1, why, std::nullopt}});
            }
            return;
        }
        if (!message.is_object())
            return;
        if (auto id = reply_id(message)) {
            CdpResponse response{*id, std::nullopt, std::nullopt};
            if (auto it = message.find("result"); it != message.end())
                response.result = std::move(*it);
            if (auto it = message.find("error"); it != message.end())
                response.error = read_error_details(*it);
            deliver(std::move(response));
            return;
        }
        auto method = message.find("method");
        if (method == message.end() || !method->is_string())
            return;
        auto event = std::make_shared<CdpEvent>();
        event->method = method->get<std::string>();
        if (auto it = message.find("params"); it != message.end())
            event->params = std::move(*it);
        if (auto it = message.find("sessionId"); it != message.end() && it->is_string())
            event->session_id = it->get<std::string>();
        events.publish(std::move(event));
    }

    asio::awaitable<void> reader_loop()
    {
        beast::flat_buffer buffer;
        for (;;) {
            bool text = true;
            beast::error_code ec = co_await transport->read(buffer, text);
            if (ec)
                break;
            auto data = buffer.cdata();
            std::string_view body(static_cast<const char*>(data.data()), data.size());
            if (text || utf8_well_formed(body))
                handle_message(body);
            buffer.consume(buffer.size());
        }
        shut_down();
    }

    void shut_down()
    {
        std::unordered_map<int64_t, std::shared_ptr<ReplySlot>> waiting;
        {
            std::lock_guard lock(pending_mutex);
            closed = true;
            closed_flag = true;
            waiting.swap(pending);
        }
        for (auto& [id, slot] : waiting)
            slot->set_value(std::nullopt);
        events.close();
    }

    // On the I/O thread.
    void write_next()
    {
        if (writing || write_queue.empty())
            return;
        writing = true;
        transport->async_write_text(write_queue.front().text, [this](beast::error_code ec) {
            auto done = std::move(write_queue.front().done);
            write_queue.pop_front();
            writing = false;
            done(ec);
            write_next();
        });
    }
};

CdpClient::CdpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

CdpClient::~CdpClient()
{
    close();
}

tl::expected<std::shared_ptr<CdpClient>, CdpError> CdpClient::connect(std::string_view ws_url,
                                                                      std::optional<double> timeout_secs)
{
    auto url = parse_ws_url(ws_url);
    if (!url)
        return tl::unexpected(ws_error(url.error()));
    auto state = std::make_shared<State>();
    state->ws_url = std::string(ws_url);
    state->start_io();

    auto opened = asio::co_spawn(state->io, open_transport(*url), asio::use_future);
    if (timeout_secs) {
        if (opened.wait_for(to_duration(*timeout_secs)) != std::future_status::ready) {
            // Abandon the attempt: stopping the loop closes the socket.
            state.reset();
            return tl::unexpected(CdpError{CdpError::Timeout{"connect", *timeout_secs}});
        }
    }
    auto transport = opened.get();
    if (!transport)
        return tl::unexpected(transport.error());
    state->transport = std::move(*transport);
    asio::co_spawn(state->io, state->reader_loop(), asio::detached);
    return std::shared_ptr<CdpClient>(new CdpClient(std::move(state)));
}

tl::expected<CdpResponse, CdpError> CdpClient::send_session(std::string_view method, Json params,
                                                            const std::optional<std::string>& session_id,
                                                            std::optional<double> timeout_secs)
{
    State& s = *state_;
    int64_t id = 0;
    {
        std::lock_guard lock(s.id_mutex);
        id = s.next_id++;
    }
    auto slot = std::make_shared<ReplySlot>();
    auto reply = slot->get_future();
    {
        std::lock_guard lock(s.pending_mutex);
        if (s.closed)
            return tl::unexpected(CdpError{CdpError::ConnectionClosed{}});
        s.pending.emplace(id, slot);
    }
    Json request = Json::object();
    request["id"] = id;
    request["method"] = std::string(method);
    request["params"] = std::move(params);
    if (session_id)
        request["sessionId"] = *session_id;
    std::string text;
    try {
        text = request.dump();
    } catch (const std::exception& e) {
        s.take_pending(id);
        return tl::unexpected(CdpError{CdpError::Serialization{e.what()}});
    }

    const double limit = timeout_secs.value_or(kDefaultCommandSecs);
    auto written = std::make_shared<std::promise<beast::error_code>>();
    auto write_done = written->get_future();
    asio::post(s.io, [&s, text = std::move(text), written]() mutable {
        s.write_queue.push_back({std::move(text), [written](beast::error_code ec) { written->set_value(ec); }});
        s.write_next();
    });
    const auto deadline = std::chrono::steady_clock::now() + to_duration(limit);
    if (write_done.wait_until(deadline) != std::future_status::ready) {
        s.take_pending(id);
        return tl::unexpected(CdpError{CdpError::Timeout{std::string(method), limit}});
    }
    if (beast::error_code ec = write_done.get()) {
        s.take_pending(id);
        return tl::unexpected(ws_error(ec.message()));
    }
    if (reply.wait_for(to_duration(limit)) != std::future_status::ready) {
        s.take_pending(id);
        return tl::unexpected(CdpError{CdpError::Timeout{std::string(method), limit}});
    }
    std::optional<CdpResponse> response = reply.get();
    if (!response)
        return tl::unexpected(CdpError{CdpError::ConnectionClosed{}});
    if (response->error)
        return tl::unexpected(CdpError{CdpError::Protocol{std::string(method), response->error->message}});
    return std::move(*response);
}

tl::expected<CdpResponse, CdpError> CdpClient::send(std::string_view method, Json params,
                                                    std::optional<double> timeout_secs)
{
    return send_session(method, std::move(params), std::nullopt, timeout_secs);
}

tl::expected<Json, CdpError> CdpClient::evaluate(std::string_view expression,
                                                 const std::optional<std::string>& session_id, bool return_by_value,
                                                 bool await_promise)
{
    Json params = Json::object();
    params["expression"] = std::string(expression);
    params["returnByValue"] = return_by_value;
    params["awaitPromise"] = await_promise;
    auto reply = send_session("Runtime.evaluate", std::move(params), session_id);
    if (!reply)
        return tl::unexpected(reply.error());
    return reply->result ? std::move(*reply->result) : Json::object();
}

tl::expected<std::string, CdpError> CdpClient::capture_screenshot(const std::optional<std::string>& session_id,
                                                                  std::string_view format,
                                                                  std::optional<uint32_t> quality,
                                                                  bool capture_beyond_viewport)
{
    Json params = Json::object();
    params["format"] = std::string(format);
    params["captureBeyondViewport"] = capture_beyond_viewport;
    if (quality)
        params["quality"] = std::min<uint32_t>(*quality, 100);
    auto reply = send_session("Page.captureScreenshot", std::move(params), session_id, kScreenshotSecs);
    if (!reply)
        return tl::unexpected(reply.error());
    const Json* data = nullptr;
    if (reply->result && reply->result->is_object())
        if (auto it = reply->result->find("data"); it != reply->result->end() && it->is_string())
            data = &*it;
    if (!data)
        return tl::unexpected(CdpError{CdpError::Other{"no data in screenshot response"}});
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes)
        return tl::unexpected(CdpError{CdpError::Other{"failed to decode screenshot base64: " + bytes.error()}});
    return std::move(*bytes);
}

std::shared_ptr<CdpEvents::Receiver> CdpClient::on_event()
{
    return state_->events.subscribe();
}

bool CdpClient::closed() const
{
    return state_->closed_flag;
}

void CdpClient::close()
{
    State* s = state_.get();
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(s->io, [s, &done] {
        if (s->transport)
            s->transport->shutdown();
        done.set_value();
    });
    finished.wait_for(std::chrono::seconds(5));
}

const std::string& CdpClient::ws_url() const
{
    return state_->ws_url;
}

tl::expected<std::string, std::string> decode_base64(std::string_view text)
{
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return tl::unexpected("Invalid input length " + std::to_string(text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        size_t pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++pad;
                continue;
            }
            v[k] = value_of(c);
            if (v[k] < 0 || pad > 0)
                return tl::unexpected("Invalid symbol " + std::to_string(uint8_t(c)) + ", offset " +
                                      std::to_string(i + k) + ".");
        }
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(char(n >> 16));
        if (pad < 2)
            out.push_back(char(n >> 8 & 0xff));
        if (pad < 1)
            out.push_back(char(n & 0xff));
    }
    return out;
}

}  // namespace pelunox::browser_automation::cdp
