#include "script_host/sockets.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/async.hpp"
#include "http/byte_stream.hpp"
#include "jsengine/args.hpp"
#include "script_host/http_member.hpp"
#include "script_host/json_text.hpp"
#include "script_host/promise_member.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using Tcp = asio::ip::tcp;
using jsengine::Args;
// One connection: a TCP stream, and once secured the TLS layer over it
// (whose operations are compiled once, with the WebSocket client's).
struct Sock {
    explicit Sock(Tcp::socket s) : tcp(std::make_unique<Tcp::socket>(std::move(s))) {}
    std::unique_ptr<Tcp::socket> tcp;
    std::unique_ptr<http::ByteStream> tls;
    // One reader and one writer at a time on the connection.
    std::unique_ptr<AsyncMutex> reading;
    std::unique_ptr<AsyncMutex> writing;

    Tcp::socket& lowest() { return tls ? tls->socket() : *tcp; }
    void close()
    {
        boost::system::error_code ec;
        lowest().shutdown(Tcp::socket::shutdown_both, ec);
        lowest().close(ec);
    }
};

bool valid_tls_name(std::string_view name)
{
    boost::system::error_code ec;
    asio::ip::make_address(std::string(name), ec);
    if (!ec)
        return true;
    if (name.empty() || name.size() > 253)
        return false;
    size_t label = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (label == 0 && !(i == name.size() && i > 0))  // empty label (a trailing dot is allowed)
                return false;
            if (label > 63)
                return false;
            label = 0;
            continue;
        }
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
        ++label;
    }
    return true;
}

namespace {

std::string ok_answer()
{
    OJson out;
    out["ok"] = true;
    return compact_json(out);
}

std::string unknown_socket() { return error_answer("unknown socket id"); }

std::string timeout_answer()
{
    OJson out;
    out["ok"] = false;
    out["timeout"] = true;
    return compact_json(out);
}

// Ends a connection whose read failed.
std::string read_failed(SocketTable& table, std::uint64_t id, const std::shared_ptr<Sock>& sock, const std::string& message)
{
    table.erase_if_same(id, sock);
    sock->close();
    OJson out;
    out["ok"] = false;
    out["eof"] = true;
    out["error"] = message;
    return compact_json(out);
}

// Cancels the socket's pending operations when the limit passes first.
class Deadline {
public:
    Deadline(Tcp::socket& socket, std::chrono::milliseconds limit)
        : timer_(socket.get_executor(), limit), expired_(std::make_shared<bool>(false))
    {
        timer_.async_wait([&socket, expired = expired_](boost::system::error_code ec) {
            if (!ec) {
                *expired = true;
                boost::system::error_code ignored;
                socket.cancel(ignored);
            }
        });
    }
    ~Deadline() { timer_.cancel(); }
    bool expired() const { return *expired_; }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> expired_;
};

void prepare_tls(http::ByteStream& stream, const std::string& name)
{
    boost::system::error_code ec;
    asio::ip::make_address(name, ec);
    if (ec)  // server name indication only for DNS names
        SSL_set_tlsext_host_name(stream.native_handle(), name.c_str());
    stream.set_verify_callback(ssl::host_name_verification(name));
}

std::string tls_error_text(const boost::system::error_code& ec)
{
    std::string text = ec.message();
    return text;
}

asio::awaitable<std::string> sock_connect(std::shared_ptr<SocketTable> table, std::string host, std::uint16_t port,
                                          bool tls, std::uint64_t timeout_ms)
{
    auto ex = co_await asio::this_coro::executor;
    std::string address = fmt::format("{}:{}", host, port);
    auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 60000));
    if (limit.count() == 0)
        co_return error_answer("connect " + address + ": timed out");
    auto deadline = std::chrono::steady_clock::now() + limit;

    Tcp::resolver resolver(ex);
    asio::steady_timer resolve_timer(ex, limit);
    bool resolve_expired = false;
    resolve_timer.async_wait([&](boost::system::error_code ec) {
        if (!ec) {
            resolve_expired = true;
            resolver.cancel();
        }
    });
    auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    resolve_timer.cancel();
    if (resolve_expired)
        co_return error_answer("connect " + address + ": timed out");
    if (rec)
        co_return error_answer("connect " + address + ": " + rec.message());
    if (endpoints.empty())
        co_return error_answer("connect " + address + ": could not resolve to any address");

    Tcp::socket socket(ex);
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    boost::system::error_code ec;
    bool connect_expired = false;
    {
        Deadline deadline_timer(socket, std::max(remaining, std::chrono::milliseconds(0)));
        auto [e, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
        ec = e;
        connect_expired = deadline_timer.expired();
    }
    if (connect_expired)
        co_return error_answer("connect " + address + ": timed out");
    if (ec)
        co_return error_answer("connect " + address + ": " + ec.message());
    boost::system::error_code ignored;
    socket.set_option(Tcp::no_delay(true), ignored);

    auto sock = std::make_shared<Sock>(std::move(socket));
    if (tls) {
        if (!valid_tls_name(host)) {
            sock->close();
            co_return error_answer("bad tls name '" + host + "': invalid dns name");
        }
        sock->tls = std::make_unique<http::ByteStream>(std::move(*sock->tcp), table->tls());
        sock->tcp.reset();
        prepare_tls(*sock->tls, host);
        boost::system::error_code hec;
        bool handshake_expired = false;
        {
            Deadline deadline_timer(sock->lowest(), limit);
            auto [e] = co_await sock->tls->async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
            hec = e;
            handshake_expired = deadline_timer.expired();
        }
        if (hec || handshake_expired) {
            sock->close();
            if (handshake_expired)
                co_return error_answer("tls " + address + ": timed out");
            co_return error_answer("tls " + address + ": " + tls_error_text(hec));
        }
    }
    sock->reading = std::make_unique<AsyncMutex>(ex);
    sock->writing = std::make_unique<AsyncMutex>(ex);
    OJson out;
    out["ok"] = true;
    out["id"] = table->insert(sock);
    co_return compact_json(out);
}

asio::awaitable<std::string> sock_upgrade(std::shared_ptr<SocketTable> table, std::uint64_t id, std::string name)
{
    auto sock = table->take(id);
    if (!sock)
        co_return unknown_socket();
    if (sock->tls) {
        sock->close();
        co_return error_answer("socket is already TLS");
    }
    if (!valid_tls_name(name)) {
        sock->close();
        co_return error_answer("bad tls name '" + name + "': invalid dns name");
    }
    // Wait for a read or write under way on the plain stream to end.
    auto read_guard = co_await sock->reading->lock();
    auto write_guard = co_await sock->writing->lock();
    sock->tls = std::make_unique<http::ByteStream>(std::move(*sock->tcp), table->tls());
    sock->tcp.reset();
    prepare_tls(*sock->tls, name);
    auto [ec] = co_await sock->tls->async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        sock->close();
        co_return error_answer("tls upgrade: " + tls_error_text(ec));
    }
    table->put(id, sock);
    co_return ok_answer();
}

asio::awaitable<std::string> sock_read(std::shared_ptr<SocketTable> table, std::uint64_t id, std::uint64_t max_bytes,
                                       std::uint64_t timeout_ms)
{
    auto sock = table->find(id);
    if (!sock)
        co_return unknown_socket();
    size_t n = size_t(std::clamp<std::uint64_t>(max_bytes, 1, 262144));
    auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 600000));
    auto guard = co_await sock->reading->lock();
    std::string buffer(n, '\0');
    boost::system::error_code ec;
    size_t got = 0;
    bool buffered = sock->tls && SSL_pending(sock->tls->native_handle()) > 0;
    if (!buffered) {
        // Wait until the connection is readable: a time-out here consumes
        // nothing.
        bool expired = false;
        {
            Deadline deadline_timer(sock->lowest(), limit);
            auto [e] = co_await sock->lowest().async_wait(Tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            ec = e;
            expired = deadline_timer.expired();
        }
        if (expired)
            co_return timeout_answer();
        if (ec)
            co_return read_failed(*table, id, sock, ec.message());
    }
    if (sock->tls) {
        bool expired = false;
        {
            Deadline deadline_timer(sock->lowest(), limit);
            auto [e, k] = co_await sock->tls->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            ec = e;
            got = k;
            expired = deadline_timer.expired();
        }
        if (expired && got == 0)
            co_return timeout_answer();
    } else {
        got = sock->tcp->read_some(asio::buffer(buffer), ec);
    }
    if (ec == asio::error::eof) {
        table->erase_if_same(id, sock);
        sock->close();
        OJson out;
        out["ok"] = true;
        out["data"] = "";
        out["eof"] = true;
        co_return compact_json(out);
    }
    if (ec && got == 0)
        co_return read_failed(*table, id, sock, ec.message());
    buffer.resize(got);
    // Bytes as characters U+0000..U+00FF: their UTF-8 form in the JSON text.
    std::string chars;
    chars.reserve(got * 2);
    for (unsigned char b : buffer) {
        if (b < 0x80) {
            chars += char(b);
        } else {
            chars += char(0xC0 | (b >> 6));
            chars += char(0x80 | (b & 0x3F));
        }
    }
    OJson out;
    out["ok"] = true;
    out["data"] = std::move(chars);
    out["eof"] = false;
    co_return compact_json(out);
}

asio::awaitable<std::string> sock_write(std::shared_ptr<SocketTable> table, std::uint64_t id, std::string bytes)
{
    auto sock = table->find(id);
    if (!sock)
        co_return unknown_socket();
    auto guard = co_await sock->writing->lock();
    if (bytes.empty())
        co_return ok_answer();
    boost::system::error_code ec;
    bool expired = false;
    {
        Deadline deadline_timer(sock->lowest(), std::chrono::seconds(5));
        if (sock->tls) {
            auto [e, k] = co_await asio::async_write(*sock->tls, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            ec = e;
        } else {
            auto [e, k] = co_await asio::async_write(*sock->tcp, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            ec = e;
        }
        expired = deadline_timer.expired();
    }
    if (!ec && !expired)
        co_return ok_answer();
    table->erase_if_same(id, sock);
    sock->close();
    if (expired)
        co_return error_answer("socket write timed out (5s)");
    co_return error_answer(ec.message());
}

}  // namespace

Result<void> install_socket_members(jsengine::Context& c, JSObjectRef pnp, std::shared_ptr<SocketTable> table)
{
    TRY(c.set(pnp, "sockConnect", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::string host = TRY(a.text(0));
        std::uint16_t port = TRY(a.port(1));
        bool tls = TRY(a.flag(2));
        std::uint64_t timeout = TRY(a.number(3));
        return text_promise(a.context(), sock_connect(table, std::move(host), port, tls, timeout));
    })));
    TRY(c.set(pnp, "sockUpgradeTls", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        std::string name = TRY(a.text(1));
        return text_promise(a.context(), sock_upgrade(table, id, std::move(name)));
    })));
    TRY(c.set(pnp, "sockRead", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        std::uint64_t max = TRY(a.number(1));
        std::uint64_t timeout = TRY(a.number(2));
        return text_promise(a.context(), sock_read(table, id, max, timeout));
    })));
    TRY(c.set(pnp, "sockWrite", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        std::string bytes = TRY(a.bytes(1));
        return text_promise(a.context(), sock_write(table, id, std::move(bytes)));
    })));
    TRY(c.set(pnp, "sockClose", c.function([table](const Args& a) -> Result<JSValueRef> {
        std::uint64_t id = TRY(a.number(0));
        if (auto sock = table->take(id))
            sock->close();
        return a.context().undefined();
    })));
    return ok();
}

}  // namespace pelunox::script_host
