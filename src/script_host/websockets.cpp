#include "script_host/websockets.hpp"

#include <deque>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/async.hpp"
#include "http/byte_stream.hpp"
#include "jsengine/args.hpp"
#include "script_host/codec.hpp"
#include "script_host/http_member.hpp"
#include "script_host/json_text.hpp"
#include "script_host/promise_member.hpp"
#include "script_host/tls.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using jsengine::Args;
namespace {

// The parts of an absolute URL a WebSocket connect needs.
struct WsUrl {
    std::string scheme;
    std::string host;
    std::string port;  // empty when not given
    std::string target = "/";
};

// Parses scheme "://" [userinfo "@"] host [":" port] [path] ["?" query];
// the error is the reason the text is no such URL.
Result<WsUrl> parse_ws_url(std::string_view url)
{
    WsUrl out;
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail("relative URL without a base");
    out.scheme = std::string(url.substr(0, colon));
    for (size_t i = 0; i < out.scheme.size(); ++i) {
        char c = out.scheme[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c))
            || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return fail("invalid scheme");
    }
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return out;  // no authority: refused by the scheme or the host check
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("invalid IPv6 address");
        out.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority[0] != ':')
            return fail("invalid port");
        if (!authority.empty())
            out.port = std::string(authority.substr(1));
    } else {
        size_t c = authority.rfind(':');
        out.host = std::string(authority.substr(0, c));
        if (c != std::string_view::npos)
            out.port = std::string(authority.substr(c + 1));
    }
    if (!out.port.empty()
        && (out.port.size() > 5 || !std::all_of(out.port.begin(), out.port.end(), ::isdigit) || std::stoul(out.port) > 65535))
        return fail("invalid port number");
    tail = tail.substr(0, tail.find('#'));
    if (!tail.empty())
        out.target = tail[0] == '?' ? "/" + std::string(tail) : std::string(tail);
    return out;
}

}  // namespace

// What the reader of a connection queues.
struct WsItem {
    enum class Kind { Text, Binary, Ping, Pong, Close, Ended } kind;
    std::string data;
};

// One connection of either kind behind the same small interface.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    // Reads the next message (text or binary); control frames go to the
    // callback set with `on_control`.
    virtual asio::awaitable<std::pair<boost::system::error_code, WsItem>> read() = 0;
    virtual asio::awaitable<boost::system::error_code> send_text(const std::string& text) = 0;
    virtual asio::awaitable<void> send_pong() = 0;
    virtual asio::awaitable<void> close() = 0;
    virtual void on_control(std::function<void(websocket::frame_type, std::string_view)> f) = 0;
    virtual std::string close_reason() = 0;
    virtual void drop() = 0;  // closes the socket without a close frame
};

// Plain and TLS connections share one stream type, so that the WebSocket
// operations are compiled once for both.
using WsStream = websocket::stream<http::ByteStream>;

class WsConnectionOf final : public WsConnection {
public:
    // `keep` holds what the stream refers to (its TLS settings).
    explicit WsConnectionOf(std::unique_ptr<WsStream> ws, std::shared_ptr<void> keep = {})
        : ws_(std::move(ws)),
          keep_(std::move(keep))
    {
    }

    asio::awaitable<std::pair<boost::system::error_code, WsItem>> read() override
    {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws_->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        WsItem item{ws_->got_text() ? WsItem::Kind::Text : WsItem::Kind::Binary, beast::buffers_to_string(buffer.data())};
        co_return std::pair{ec, std::move(item)};
    }
    asio::awaitable<boost::system::error_code> send_text(const std::string& text) override
    {
        ws_->text(true);
        auto [ec, n] = co_await ws_->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }
    asio::awaitable<void> send_pong() override
    {
        co_await ws_->async_pong({}, asio::as_tuple(asio::use_awaitable));
    }
    asio::awaitable<void> close() override
    {
        co_await ws_->async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
    }
    void on_control(std::function<void(websocket::frame_type, std::string_view)> f) override
    {
        ws_->control_callback([f = std::move(f)](websocket::frame_type kind, beast::string_view payload) {
            f(kind, std::string_view(payload.data(), payload.size()));
        });
    }
    std::string close_reason() override { return std::string(ws_->reason().reason.c_str()); }
    void drop() override
    {
        boost::system::error_code ec;
        ws_->next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
        ws_->next_layer().socket().close(ec);
    }

private:
    std::unique_ptr<WsStream> ws_;
    std::shared_ptr<void> keep_;
};

struct WsEntry {
    explicit WsEntry(asio::any_io_executor ex) : notify(ex), sink(ex) {}
    std::shared_ptr<WsConnection> conn;
    std::deque<WsItem> queue;
    asio::steady_timer notify;  // cancelled when an item arrives
    AsyncMutex sink;
    bool receiving = false;

    void push(WsItem item)
    {
        queue.push_back(std::move(item));
        notify.cancel();
    }
};

void WebSocketTable::erase_if_same(std::uint64_t id, const std::shared_ptr<WsEntry>& entry)
{
    if (HandleTable::erase_if_same(id, entry))
        entry->conn->drop();
}

WebSocketTable::~WebSocketTable()
{
    for_each([](const std::shared_ptr<WsEntry>& entry) {
        if (entry->conn)
            entry->conn->drop();
    });
}

namespace {

// The reader of one connection: queues everything until the stream ends.
asio::awaitable<void> read_loop(std::weak_ptr<WsEntry> weak, std::shared_ptr<WsConnection> conn)
{
    for (;;) {
        auto [ec, item] = co_await conn->read();
        auto entry = weak.lock();
        if (!entry)
            co_return;
        if (!ec) {
            entry->push(std::move(item));
            continue;
        }
        if (ec == websocket::error::closed)
            entry->push({WsItem::Kind::Close, conn->close_reason()});
        else if (ec == asio::error::eof || ec == beast::error::timeout || ec == asio::error::connection_reset)
            entry->push({WsItem::Kind::Ended, ec == asio::error::eof ? "connection closed" : ec.message()});
        else
            entry->push({WsItem::Kind::Ended, ec.message()});
        co_return;
    }
}

asio::awaitable<void> ws_handshake(WsStream& ws, const std::string& host_field, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   boost::system::error_code& ec)
{
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers)
            req.insert(name, value);
    }));
    auto [e] = co_await ws.async_handshake(host_field, target, asio::as_tuple(asio::use_awaitable));
    ec = e;
}

asio::awaitable<std::string> ws_connect(std::shared_ptr<WebSocketTable> table, std::string url,
                                        std::string headers_json, std::uint64_t timeout_ms)
{
    auto ex = co_await asio::this_coro::executor;
    auto parsed = parse_ws_url(url);
    if (!parsed)
        co_return error_answer("bad url '" + url + "': " + parsed.error().message());
    if (parsed->scheme != "ws" && parsed->scheme != "wss")
        co_return error_answer("unsupported scheme (use ws:// or wss://): '" + url + "'");
    bool secure = parsed->scheme == "wss";
    std::vector<std::pair<std::string, std::string>> headers;
    try {
        auto h = OJson::parse(headers_json);
        if (h.is_object())
            for (auto& [name, value] : h.items())
                if (value.is_string())
                    headers.emplace_back(name, value.get<std::string>());
    } catch (const std::exception&) {
    }
    std::string host = parsed->host;
    if (host.empty())
        co_return error_answer("request build: the URL names no host");
    for (const auto& [name, value] : headers) {
        bool bad = name.empty() || value.find_first_of("\r\n") != std::string::npos
            || name.find_first_of(" :\r\n\t") != std::string::npos;
        if (bad)
            co_return error_answer("request build: invalid header field '" + name + "'");
    }
    std::string port = !parsed->port.empty() ? parsed->port : (secure ? "443" : "80");
    std::string target = parsed->target;
    std::string host_field = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!parsed->port.empty())
        host_field += ":" + port;
    auto limit_ms = std::min<std::uint64_t>(timeout_ms, 60000);
    std::string timed_out = "ws connect: timed out after " + std::to_string(limit_ms) + "ms";
    if (limit_ms == 0)
        co_return error_answer(timed_out);

    // The whole connect runs under one timer that tears the socket down.
    auto socket = std::make_shared<tcp::socket>(ex);
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, std::chrono::milliseconds(limit_ms));
    bool expired = false;
    timer.async_wait([&, socket](boost::system::error_code ec) {
        if (!ec) {
            expired = true;
            resolver.cancel();
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    });
    auto [rec, endpoints] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
    if (expired)
        co_return error_answer(timed_out);
    if (rec)
        co_return error_answer("ws connect: " + rec.message());
    auto [cec, endpoint] = co_await asio::async_connect(*socket, endpoints, asio::as_tuple(asio::use_awaitable));
    if (expired)
        co_return error_answer(timed_out);
    if (cec)
        co_return error_answer("ws connect: " + cec.message());
    // Small messages leave at once instead of waiting to be coalesced.
    boost::system::error_code nodelay_ignored;
    socket->set_option(tcp::no_delay(true), nodelay_ignored);
    boost::system::error_code ec;
    std::shared_ptr<WsConnection> conn;
    if (secure) {
        auto tls = build_tls_connector();
        if (!tls) {
            timer.cancel();
            co_return error_answer("ws connect: " + tls.error().message());
        }
        auto ws = std::make_unique<WsStream>(http::ByteStream(std::move(*socket), **tls));
        auto& stream = ws->next_layer();
        boost::system::error_code not_ip;
        asio::ip::make_address(host, not_ip);
        if (not_ip)
            SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
        stream.set_verify_callback(ssl::host_name_verification(host));
        auto* raw = &stream.socket();
        timer.cancel();
        asio::steady_timer rest(ex, std::chrono::milliseconds(limit_ms));
        rest.async_wait([&, raw](boost::system::error_code e) {
            if (!e) {
                expired = true;
                boost::system::error_code ignored;
                raw->close(ignored);
            }
        });
        auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (!hec)
            co_await ws_handshake(*ws, host_field, target, headers, ec);
        else
            ec = hec;
        rest.cancel();
        conn = std::make_shared<WsConnectionOf>(std::move(ws), *tls);
    } else {
        auto ws = std::make_unique<WsStream>(http::ByteStream(std::move(*socket)));
        auto* raw = &ws->next_layer().socket();
        timer.cancel();
        asio::steady_timer rest(ex, std::chrono::milliseconds(limit_ms));
        rest.async_wait([&, raw](boost::system::error_code e) {
            if (!e) {
                expired = true;
                boost::system::error_code ignored;
                raw->close(ignored);
            }
        });
        co_await ws_handshake(*ws, host_field, target, headers, ec);
        rest.cancel();
        conn = std::make_shared<WsConnectionOf>(std::move(ws));
    }
    if (expired)
        co_return error_answer(timed_out);
    if (ec)
        co_return error_answer("ws connect: " + ec.message());

    auto entry = std::make_shared<WsEntry>(ex);
    entry->conn = conn;
    std::weak_ptr<WsEntry> weak = entry;
    conn->on_control([weak](websocket::frame_type kind, std::string_view) {
        auto e = weak.lock();
        if (!e)
            return;
        if (kind == websocket::frame_type::ping)
            e->push({WsItem::Kind::Ping, {}});
        else if (kind == websocket::frame_type::pong)
            e->push({WsItem::Kind::Pong, {}});
    });
    std::uint64_t id = table->insert(entry);
    asio::co_spawn(ex, read_loop(weak, conn), asio::detached);
    OJson out;
    out["ok"] = true;
    out["id"] = id;
    co_return compact_json(out);
}

asio::awaitable<std::string> ws_recv(std::shared_ptr<WebSocketTable> table, std::uint64_t id, std::uint64_t timeout_ms)
{
    auto entry = table->find(id);
    if (!entry)
        co_return error_answer("unknown websocket id");
    if (entry->receiving)
        co_return error_answer("recv already in flight");
    entry->receiving = true;
    auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 600000));
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (entry->queue.empty() && std::chrono::steady_clock::now() < deadline) {
        entry->notify.expires_at(deadline);
        co_await entry->notify.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    entry->receiving = false;
    if (entry->queue.empty()) {
        OJson out;
        out["ok"] = false;
        out["timeout"] = true;
        co_return compact_json(out);
    }
    WsItem item = std::move(entry->queue.front());
    entry->queue.pop_front();
    OJson out;
    out["ok"] = item.kind != WsItem::Kind::Ended;
    switch (item.kind) {
    case WsItem::Kind::Text:
        out["kind"] = "text";
        out["data"] = std::move(item.data);
        break;
    case WsItem::Kind::Binary:
        out["kind"] = "binary";
        out["b64"] = base64_encode(item.data);
        break;
    case WsItem::Kind::Ping:
        out["kind"] = "ping";
        if (auto still = table->find(id)) {
            auto guard = co_await still->sink.lock();
            co_await still->conn->send_pong();
        }
        break;
    case WsItem::Kind::Pong:
        out["kind"] = "pong";
        break;
    case WsItem::Kind::Close:
        out["kind"] = "close";
        out["data"] = std::move(item.data);
        table->erase_if_same(id, entry);
        break;
    case WsItem::Kind::Ended:
        out["eof"] = true;
        out["error"] = std::move(item.data);
        table->erase_if_same(id, entry);
        break;
    }
    co_return compact_json(out);
}

asio::awaitable<std::string> ws_send(std::shared_ptr<WebSocketTable> table, std::uint64_t id, std::string text)
{
    auto entry = table->find(id);
    if (!entry)
        co_return error_answer("unknown websocket id");
    auto guard = co_await entry->sink.lock();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
    bool expired = false;
    auto conn = entry->conn;
    timer.async_wait([&expired, conn](boost::system::error_code ec) {
        if (!ec) {
            expired = true;
            conn->drop();
        }
    });
    auto ec = co_await conn->send_text(text);
    timer.cancel();
    if (!ec && !expired) {
        OJson out;
        out["ok"] = true;
        co_return compact_json(out);
    }
    table->erase_if_same(id, entry);
    co_return error_answer(expired ? "websocket send timed out (5s)" : ec.message());
}

asio::awaitable<void> ws_close(std::shared_ptr<WebSocketTable> table, std::uint64_t id)
{
    auto entry = table->take(id);
    if (!entry)
        co_return;
    // The close frame goes out in the background; the peer's answer is not
    // awaited.
    asio::co_spawn(co_await asio::this_coro::executor, [entry]() -> asio::awaitable<void> {
        auto guard = co_await entry->sink.lock();
        co_await entry->conn->close();
    }, asio::detached);
}

}  // namespace

Result<void> install_websocket_members(jsengine::Context& c, JSObjectRef pnp, std::shared_ptr<WebSocketTable> table)
{
    TRY(c.set(pnp, "wsConnect", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::string url = TRY(a.text(0));
        std::string headers = TRY(a.text(1));
        std::uint64_t timeout = TRY(a.number(2));
        return text_promise(a.context(), ws_connect(table, std::move(url), std::move(headers), timeout));
    })));
    TRY(c.set(pnp, "wsRecv", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        std::uint64_t timeout = TRY(a.number(1));
        return text_promise(a.context(), ws_recv(table, id, timeout));
    })));
    TRY(c.set(pnp, "wsSend", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        std::string text = TRY(a.text(1));
        return text_promise(a.context(), ws_send(table, id, std::move(text)));
    })));
    TRY(c.set(pnp, "wsClose", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        return void_promise(a.context(), ws_close(table, id));
    })));
    return ok();
}

}  // namespace pelunox::script_host
