#include "skills/server/ws_registry.hpp"

#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/log_file.hpp"
#include "http/ws_stream.hpp"
#include "script_host/codec.hpp"
#include "script_host/tls.hpp"
#include "skills/server/http_native.hpp"
#include "skills/server/origin.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;

namespace {

// Wakes a coroutine that waits on `timer` on another thread's event loop.
struct Waker {
    asio::any_io_executor executor;
    std::weak_ptr<asio::steady_timer> timer;
    void wake() const
    {
        asio::post(executor, [t = timer] {
            if (auto live = t.lock())
                live->cancel();
        });
    }
};

enum class Phase { Connecting, Open, Failed, Ended };

// One connection, shared by the table, its task and the callers.
struct WsConn {
    std::string owner;
    // Set at the connect, before the task starts; read only.
    std::chrono::milliseconds handshake_limit = kWsHandshakeLimit;
    std::mutex mu;
    Phase phase = Phase::Connecting;
    bool task_alive = true;
    bool forgotten = false;  // removed by a close
    std::deque<std::string> outgoing;
    std::deque<std::string> inbox;
    std::optional<Waker> writer;
    std::map<std::uint64_t, Waker> receivers;
    std::uint64_t next_receiver = 0;

    void wake_receivers_locked()
    {
        for (auto& [id, w] : receivers)
            w.wake();
    }
};

struct WsTable {
    std::mutex mu;
    std::map<std::uint32_t, std::shared_ptr<WsConn>> entries;
};

WsTable& table()
{
    // Process-wide by design: handles are random and each serves only its skill.
    static WsTable t;
    return t;
}

std::shared_ptr<WsConn> find_conn(const std::string& owner, std::uint32_t handle)
{
    std::lock_guard guard(table().mu);
    auto it = table().entries.find(handle);
    if (it == table().entries.end() || it->second->owner != owner)
        return nullptr;
    return it->second;
}

std::uint32_t register_conn(std::shared_ptr<WsConn> conn)
{
    static thread_local std::mt19937 pick{std::random_device{}()};
    std::lock_guard guard(table().mu);
    std::uint32_t handle = 0;
    while (handle == 0 || table().entries.count(handle))
        handle = pick();
    table().entries[handle] = std::move(conn);
    return handle;
}

std::string ws_answer(std::initializer_list<std::pair<const char*, Json>> members)
{
    Json out = Json::object();
    for (const auto& [k, v] : members)
        out[k] = v;
    return to_compact_json(out);
}

std::string ws_failure(const std::string& message) { return failure_answer(message); }

// Marks the end of a connection's task, also when its event loop is
// destroyed with the task still waiting.
struct TaskEnd {
    std::shared_ptr<WsConn> conn;
    ~TaskEnd()
    {
        std::lock_guard guard(conn->mu);
        conn->task_alive = false;
        conn->writer.reset();
        conn->wake_receivers_locked();
    }
};

bool valid_header_name(std::string_view s)
{
    auto token = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    return !s.empty() && std::all_of(s.begin(), s.end(), token);
}

bool valid_header_value(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

asio::awaitable<void> pump(std::shared_ptr<http::WebSocket> ws, std::shared_ptr<WsConn> conn)
{
    auto ex = co_await asio::this_coro::executor;
    auto wake_timer = std::make_shared<asio::steady_timer>(ex);
    {
        std::lock_guard guard(conn->mu);
        conn->writer = Waker{ex, wake_timer};
    }
    auto ended = std::make_shared<bool>(false);
    // The writer: sends what callers queue, one binary frame per buffer.
    asio::co_spawn(ex, [ws, conn, wake_timer, ended]() -> asio::awaitable<void> {
        for (;;) {
            std::deque<std::string> batch;
            bool forgotten = false;
            {
                std::lock_guard guard(conn->mu);
                batch.swap(conn->outgoing);
                forgotten = conn->forgotten;
            }
            if (*ended)
                co_return;
            if (forgotten) {
                ws->close_now();
                co_return;
            }
            if (batch.empty()) {
                wake_timer->expires_after(std::chrono::hours(24));
                co_await wake_timer->async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            for (auto& frame : batch) {
                auto failed = co_await ws->write(frame, false);
                if (failed) {
                    ws->close_now();
                    co_return;
                }
            }
        }
    }, asio::detached);
    // The reader: queues every message until the stream ends.
    for (;;) {
        auto frame = co_await ws->read();
        if (!frame)
            break;
        std::lock_guard guard(conn->mu);
        if (conn->inbox.size() < kMaxInboxFrames)
            conn->inbox.push_back(std::move(frame->data));
        conn->wake_receivers_locked();
    }
    *ended = true;
    wake_timer->cancel();
    std::lock_guard guard(conn->mu);
    conn->phase = Phase::Ended;
    conn->wake_receivers_locked();
}

void handshake_failed(const std::shared_ptr<WsConn>& conn, const std::string& url, bool expired,
                      const std::string& reason)
{
    if (expired)
        log::warn("pn.ws", fmt::format("{}: connect timeout", url));
    else
        log::warn("pn.ws", fmt::format("{}: connect failed: {}", url, reason));
    std::lock_guard guard(conn->mu);
    conn->phase = Phase::Failed;
    conn->wake_receivers_locked();
}

void mark_open(const std::shared_ptr<WsConn>& conn)
{
    std::lock_guard guard(conn->mu);
    conn->phase = Phase::Open;
    conn->wake_receivers_locked();
}

asio::awaitable<void> connection_task(std::shared_ptr<WsConn> conn, UrlOrigin target, std::string url,
                                      HeaderList headers)
{
    TaskEnd end{conn};
    auto ex = co_await asio::this_coro::executor;
    http::WsClientOptions options;
    options.secure = target.scheme == "wss";
    const std::string& host = target.host;
    options.host = host.size() > 1 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    options.port = std::to_string(target.effective_port());
    options.host_header = target.port ? fmt::format("{}:{}", host, *target.port) : host;
    options.target = target.target;
    // An IP address is never sent as the server's name.
    options.name_ip_hosts = false;
    options.connect_limit = conn->handshake_limit;
    options.max_message = 16u << 20;
    options.headers = [headers = std::move(headers)] {
        http::Headers out;
        for (const auto& [name, value] : headers)
            out.set(name, value);
        return out;
    };
    if (options.secure) {
        auto tls = script_host::build_tls_connector();
        if (!tls) {
            handshake_failed(conn, url, false, tls.error().message());
            co_return;
        }
        options.tls = std::move(*tls);
    }
    auto ws = co_await http::connect_websocket(ex, std::move(options));
    if (!ws) {
        handshake_failed(conn, url, ws.error().kind == http::NetError::Kind::timeout, ws.error().message);
        co_return;
    }
    mark_open(conn);
    co_await pump(std::make_shared<http::WebSocket>(std::move(*ws)), conn);
}

// Waits on the caller's loop until `ready` holds or `deadline` passes; the
// connection's task wakes the wait when something changes.
template <typename Ready>
asio::awaitable<void> wait_until(const std::shared_ptr<WsConn>& conn, std::chrono::steady_clock::time_point deadline,
                                 Ready ready)
{
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex);
    std::uint64_t id;
    {
        std::lock_guard guard(conn->mu);
        id = conn->next_receiver++;
        conn->receivers[id] = Waker{ex, timer};
    }
    struct Leave {
        std::shared_ptr<WsConn> conn;
        std::uint64_t id;
        ~Leave()
        {
            std::lock_guard guard(conn->mu);
            conn->receivers.erase(id);
        }
    } leave{conn, id};
    for (;;) {
        {
            std::lock_guard guard(conn->mu);
            if (ready())
                co_return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            co_return;
        timer->expires_at(deadline);
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

asio::awaitable<std::string> ws_connect(std::string owner, std::vector<std::string> allowed, std::string url,
                                        std::string headers_json, std::chrono::milliseconds handshake_limit)
{
    Json header_members = Json::object();
    if (auto p = parse_json(headers_json); p && p->is_object())
        header_members = std::move(*p);
    ParsedUrl parsed = parse_url(url);
    if (parsed.kind == UrlKind::Invalid)
        co_return ws_failure(fmt::format("pn.wsConnect: bad url '{}': {}", url, parsed.error));
    std::string ws_form;
    if (parsed.kind == UrlKind::Tuple) {
        const UrlOrigin& o = parsed.origin;
        ws_form = o.serialize();  // the scheme's default port is already left out
    } else {
        ws_form = url.substr(0, url.find(':')) + "://";
    }
    std::string http_form = ws_form;
    if (http_form.starts_with("wss://"))
        http_form = "https://" + http_form.substr(6);
    else if (http_form.starts_with("ws://"))
        http_form = "http://" + http_form.substr(5);
    bool allowed_origin = std::find(allowed.begin(), allowed.end(), ws_form) != allowed.end()
        || std::find(allowed.begin(), allowed.end(), http_form) != allowed.end();
    if (!allowed_origin)
        co_return ws_failure(fmt::format("pn.wsConnect: origin not allowed: {}", ws_form));
    if (parsed.kind != UrlKind::Tuple || (parsed.origin.scheme != "ws" && parsed.origin.scheme != "wss"))
        co_return ws_failure("pn.wsConnect: request build: URL scheme is not ws or wss");

    HeaderList headers;
    for (const auto& [name, value] : header_members.items()) {
        std::string v = value.is_string() ? value.get<std::string>() : std::string();
        if (valid_header_name(name) && valid_header_value(v))
            headers.emplace_back(name, std::move(v));
    }
    auto conn = std::make_shared<WsConn>();
    conn->owner = std::move(owner);
    conn->handshake_limit = handshake_limit;
    std::uint32_t handle = register_conn(conn);
    asio::co_spawn(co_await asio::this_coro::executor, connection_task(conn, parsed.origin, url, std::move(headers)),
                   asio::detached);
    co_return ws_answer({{"ok", true}, {"handle", handle}});
}

asio::awaitable<std::string> ws_send(std::string owner, std::uint32_t handle, std::string bytes)
{
    auto conn = find_conn(owner, handle);
    if (!conn)
        co_return ws_failure(fmt::format("pn.wsSend: unknown handle {}", handle));
    // A little past the handshake's own limit, so that a handshake that
    // runs out reports itself as failed first.
    auto deadline = std::chrono::steady_clock::now() + conn->handshake_limit + std::chrono::milliseconds(250);
    co_await wait_until(conn, deadline, [&] { return conn->phase != Phase::Connecting || !conn->task_alive; });
    std::lock_guard guard(conn->mu);
    switch (conn->phase) {
    case Phase::Connecting:
        co_return ws_failure(conn->task_alive ? "pn.wsSend: connect timeout" : "pn.wsSend: connect failed");
    case Phase::Failed:
        co_return ws_failure("pn.wsSend: connect failed");
    case Phase::Ended:
        co_return ws_failure("pn.wsSend: socket closed");
    case Phase::Open:
        break;
    }
    if (!conn->task_alive || !conn->writer)
        co_return ws_failure("pn.wsSend: socket closed");
    conn->outgoing.push_back(std::move(bytes));
    conn->writer->wake();
    co_return ws_answer({{"ok", true}});
}

asio::awaitable<std::string> ws_recv(std::string owner, std::uint32_t handle, std::uint64_t limit_ms)
{
    auto conn = find_conn(owner, handle);
    if (!conn)
        co_return ws_failure(fmt::format("pn.wsRecv: unknown handle {}", handle));
    auto now = std::chrono::steady_clock::now();
    co_await wait_until(conn, now + conn->handshake_limit + std::chrono::milliseconds(250),
                        [&] { return conn->phase != Phase::Connecting || !conn->task_alive; });
    {
        std::lock_guard guard(conn->mu);
        if (conn->phase == Phase::Failed || conn->phase == Phase::Connecting)
            co_return ws_answer({{"ok", true}, {"kind", "closed"}});
    }
    auto limit = std::chrono::milliseconds(std::max<std::uint64_t>(limit_ms, 100));
    auto deadline = std::chrono::steady_clock::now() + limit;
    co_await wait_until(conn, deadline, [&] { return !conn->inbox.empty() || conn->phase == Phase::Ended; });
    std::lock_guard guard(conn->mu);
    if (!conn->inbox.empty()) {
        std::string frame = std::move(conn->inbox.front());
        conn->inbox.pop_front();
        co_return ws_answer({{"ok", true}, {"kind", "data"}, {"b64", script_host::base64_encode(frame)}});
    }
    if (conn->phase == Phase::Ended)
        co_return ws_answer({{"ok", true}, {"kind", "closed"}});
    co_return ws_answer({{"ok", true}, {"kind", "timeout"}});
}

void ws_close(const std::string& owner, std::uint32_t handle)
{
    std::shared_ptr<WsConn> conn;
    {
        std::lock_guard guard(table().mu);
        auto it = table().entries.find(handle);
        if (it == table().entries.end() || it->second->owner != owner)
            return;
        conn = std::move(it->second);
        table().entries.erase(it);
    }
    std::lock_guard guard(conn->mu);
    conn->forgotten = true;
    conn->inbox.clear();
    if (conn->writer)
        conn->writer->wake();
}

}  // namespace pelunox::skills::server
