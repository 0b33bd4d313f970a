/*
 * Gives scripts WebSocket connections by id: a connect checks its input, performs the handshakes,
 * stores an entry in the table and starts a reader that feeds the entry's queue. Receives take
 * from that queue, while sends, pongs and the close frame take the entry's lock so that they go
 * out one after another. The table owns the entry; the reader and the control callback hold it
 * weakly, so removing it lets them stop. Failures inside an operation resolve to JSON error text,
 * and a connection whose stream has ended or whose send has failed leaves the table.
 */
#include "script_host/websockets.hpp"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async.hpp"
#include "http/ws_stream.hpp"
#include "jsengine/args.hpp"
#include "script_host/codec.hpp"
#include "script_host/http_member.hpp"
#include "script_host/json_text.hpp"
#include "script_host/promise_member.hpp"
#include "script_host/tls.hpp"
#include "url/url.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;
using jsengine::Args;

// What the reader of a connection queues.
struct WsItem {
    // Close means the peer sent a close frame; Ended covers the other ways a read can fail, with
    // the reason in `data`.
    enum class Kind { Text, Binary, Ping, Pong, Close, Ended } kind;
    std::string data;
};

struct WsEntry {
    explicit WsEntry(asio::any_io_executor ex) : notify(ex), sink(ex) {}
    // Plain or TLS; dropped without a close frame.
    std::shared_ptr<http::WebSocket> conn;
    std::deque<WsItem> queue;
    asio::steady_timer notify;  // cancelled when an item arrives
    AsyncMutex sink;
    // Set while a wsRecv waits, so that two calls never compete for the same item.
    bool receiving = false;

    void push(WsItem item)
    {
        // The item is queued before the timer is cancelled, so a woken receiver finds it. With no
        // receiver waiting, the cancel does nothing and the item stays for the next call.
        queue.push_back(std::move(item));
        notify.cancel();
    }
};

void WebSocketTable::erase_if_same(std::uint64_t id, const std::shared_ptr<WsEntry>& entry)
{
    // The connection is closed only by the call that really removed this entry; when the id is
    // already gone, whoever took it decides how the connection ends.
    if (HandleTable::erase_if_same(id, entry))
        entry->conn->close_now(true);
}

WebSocketTable::~WebSocketTable()
{
    for_each([](const std::shared_ptr<WsEntry>& entry) {
        if (entry->conn)
            entry->conn->close_now(true);
    });
}

namespace {

// The reader of one connection: queues everything until the stream ends.
asio::awaitable<void> read_loop(std::weak_ptr<WsEntry> weak, std::shared_ptr<http::WebSocket> conn)
{
    for (;;) {
        // No strong reference to the entry is held during the read, so a waiting reader does not
        // keep a removed entry alive. The connection itself is kept by the coroutine's own
        // parameter.
        auto frame = co_await conn->read();
        auto entry = weak.lock();
        if (!entry)
            co_return;
        if (frame) {
            entry->push({frame->text ? WsItem::Kind::Text : WsItem::Kind::Binary, std::move(frame->data)});
            continue;
        }
        const auto& e = frame.error();
        // A closed error counts as a Close only when a close frame really arrived. Both outcomes
        // end the loop, so this is the last item the reader queues.
        if (e.kind == http::NetError::Kind::closed && conn->got_close())
            entry->push({WsItem::Kind::Close, conn->close_reason()});
        else
            entry->push({WsItem::Kind::Ended, e.end_of_stream ? "connection closed" : e.message});
        co_return;
    }
}

asio::awaitable<std::string> ws_connect(std::shared_ptr<WebSocketTable> table, std::string url,
                                        std::string headers_json, std::uint64_t timeout_ms)
{
    auto ex = co_await asio::this_coro::executor;
    auto parsed = url::parse(url);
    if (!parsed)
        co_return error_answer("bad url '" + url + "': " + parsed.error().message());
    // The scheme as written, in lower case only.
    if ((parsed->scheme != "ws" && parsed->scheme != "wss") || !url.starts_with(parsed->scheme + ":"))
        co_return error_answer("unsupported scheme (use ws:// or wss://): '" + url + "'");
    bool secure = parsed->scheme == "wss";
    http::Headers headers;
    // Header text that is not valid JSON leaves the list empty and the connect goes on; values
    // that are not strings are skipped.
    try {
        auto h = OJson::parse(headers_json);
        if (h.is_object())
            for (auto& [name, value] : h.items())
                if (value.is_string())
                    headers.add(name, value.get<std::string>());
    } catch (const std::exception&) {
    }
    std::string host = parsed->host_name();
    if (host.empty())
        co_return error_answer("request build: the URL names no host");
    // A line break in a name or value would start another header line in the request, so a single
    // bad field refuses the whole connect.
    for (const auto& h : headers) {
        bool bad = h.name.empty() || h.value.find_first_of("\r\n") != std::string::npos ||
                   h.name.find_first_of(" :\r\n\t") != std::string::npos;
        if (bad)
            co_return error_answer("request build: invalid header field '" + h.name + "'");
    }
    std::string port = std::to_string(parsed->effective_port());
    std::string host_field = parsed->host;
    if (parsed->port)
        host_field += ":" + port;
    // A request for 90000 ms is cut to 60000, and the time-out text names the cut value. A limit
    // of 0 is answered as a time-out before any network work.
    auto limit_ms = std::min<std::uint64_t>(timeout_ms, 60000);
    std::string timed_out = "ws connect: timed out after " + std::to_string(limit_ms) + "ms";
    if (limit_ms == 0)
        co_return error_answer(timed_out);

    http::WsClientOptions options;
    options.host = host;
    options.port = port;
    // The query follows the path without the fragment: path "/a" with query "x=1" gives "/a?x=1",
    // and an empty path becomes "/".
    options.target = (parsed->path.empty() ? "/" : parsed->path) + (parsed->query ? "?" + *parsed->query : "");
    options.host_header = host_field;
    options.secure = secure;
    if (secure) {
        auto tls = build_tls_connector();
        if (!tls)
            co_return error_answer("ws connect: " + tls.error().message());
        options.tls = std::move(*tls);
    }
    // The host is named to the server (SNI) unless it is an IP address.
    options.name_ip_hosts = false;
    options.headers = [headers] { return headers; };
    options.add_headers = true;
    // The look-up and connect, and then the handshakes, each get the limit.
    options.connect_limit = std::chrono::milliseconds(limit_ms);
    options.limit_each_stage = true;
    auto connected = co_await http::connect_websocket(ex, std::move(options));
    if (!connected) {
        if (connected.error().kind == http::NetError::Kind::timeout)
            co_return error_answer(timed_out);
        co_return error_answer("ws connect: " + connected.error().message);
    }
    auto conn = std::make_shared<http::WebSocket>(std::move(*connected));

    auto entry = std::make_shared<WsEntry>(ex);
    entry->conn = conn;
    std::weak_ptr<WsEntry> weak = entry;
    // The callback lives in the connection, which the entry owns; a strong capture would form a
    // cycle and neither would ever be freed. It is set before the reader starts, so a ping met by
    // the first read is queued too.
    conn->on_control([weak](http::WsControl kind) {
        auto e = weak.lock();
        if (!e)
            return;
        e->push({kind == http::WsControl::ping ? WsItem::Kind::Ping : WsItem::Kind::Pong, {}});
    });
    std::uint64_t id = table->insert(entry);
    http::spawn(ex, read_loop(weak, conn));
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
    // There is no wait between this test and setting the flag, so another coroutine cannot slip in
    // between on the same thread.
    if (entry->receiving)
        co_return error_answer("recv already in flight");
    entry->receiving = true;
    auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 600000));
    // The deadline is fixed once, so waking early and looping does not lengthen the wait. The
    // limit is at most 600000 ms; with 0 the loop is skipped and the call just polls the queue.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (entry->queue.empty() && std::chrono::steady_clock::now() < deadline) {
        entry->notify.expires_at(deadline);
        // A push cancels this wait, which ends it with an error code. As a tuple the code is
        // returned rather than thrown, and the loop condition decides what happened.
        co_await entry->notify.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    entry->receiving = false;
    // The queue is tested, not the clock, so an item that arrives right at the deadline is still
    // delivered.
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
        // The id is looked up again because a wsClose may have removed it during the wait; then no
        // pong is sent. The lock keeps the pong from overlapping a send in progress.
        if (auto still = table->find(id)) {
            auto guard = co_await still->sink.lock();
            co_await still->conn->pong();
        }
        break;
    case WsItem::Kind::Pong:
        out["kind"] = "pong";
        break;
    case WsItem::Kind::Close:
        out["kind"] = "close";
        out["data"] = std::move(item.data);
        // Nothing more will be queued after a close or an end, so the id is given up here and
        // later calls with it answer "unknown websocket id".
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
    // The lock comes before the timer, so the 5 seconds cover this write alone and not the time
    // spent waiting behind other sends.
    auto guard = co_await entry->sink.lock();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
    bool expired = false;
    auto conn = entry->conn;
    timer.async_wait([&expired, conn](boost::system::error_code ec) {
        if (!ec) {
            expired = true;
            // Closing the connection makes the pending write fail, which is what lets the
            // coroutine go on after a time-out.
            conn->close_now(true);
        }
    });
    auto failed = co_await conn->write(text, true);
    timer.cancel();
    if (!failed && !expired) {
        OJson out;
        out["ok"] = true;
        co_return compact_json(out);
    }
    // After a failed or expired write the connection is not used again. The time-out is reported
    // first because the write's own error is then only its consequence; `failed` is read only when
    // nothing expired, and then it is set.
    table->erase_if_same(id, entry);
    co_return error_answer(expired ? "websocket send timed out (5s)" : failed->message);
}

asio::awaitable<void> ws_close(std::shared_ptr<WebSocketTable> table, std::uint64_t id)
{
    // Taking the entry out first makes new sends and receives fail at once, while the close frame
    // still waits for a send already holding the lock. An unknown id is silently accepted.
    auto entry = table->take(id);
    if (!entry)
        co_return;
    // The close frame goes out in the background; the peer's answer is not
    // awaited.
    http::spawn(co_await asio::this_coro::executor, [](std::shared_ptr<WsEntry> entry) -> asio::awaitable<void> {
        // The entry is a parameter, kept in the coroutine's frame. A capture would live in the
        // lambda object, which can be gone before the coroutine resumes.
        auto guard = co_await entry->sink.lock();
        co_await entry->conn->close_without_code();
    }(entry));
}

}  // namespace

Result<void> install_websocket_members(jsengine::Context& c, JSObjectRef pnp, std::shared_ptr<WebSocketTable> table)
{
    // Each function holds the table and hands it on to its coroutine, so the table outlives any
    // operation still running. Arguments are read before the promise is made, so a bad one fails
    // the call itself instead of rejecting a promise.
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
