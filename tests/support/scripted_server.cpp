/*
 * Serves HTTP/1.1 on an event loop with a thread of its own and answers requests from a queue of
 * prepared replies or from a handler. Each connection runs as a session coroutine: it parses a
 * request, next() records it and picks the Reply, and write_reply() sends it piece by piece with
 * its delays, hold and ending. Sockets are touched on the loop's thread alone, while the test's
 * thread talks to it through the fields of Impl guarded by one mutex, with a condition variable
 * for the waits. Replies must be queued, or the handler set, before the request arrives, since an
 * empty queue answers 500.
 */
#include "support/scripted_server.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pelunox::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Compares header names without regard to case. The cast to unsigned char is needed because
// tolower is undefined for negative values, which a plain char above 127 may be.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A status not listed still gets a phrase: 418 is sent as "HTTP/1.1 418 Status".
std::string_view reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reply builders

Reply::Reply() = default;
Reply::Reply(const Reply&) = default;
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(const Reply&) = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

Reply Reply::text(int status, std::string body, std::string content_type)
{
    Reply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.pieces.push_back(std::move(body));
    // The whole body is one piece, sent with a Content-Length instead of chunks.
    r.chunked = false;
    return r;
}

Reply Reply::json(int status, std::string body)
{
    return text(status, std::move(body), "application/json");
}

// Each payload becomes one piece, so unless it is split again an event travels in a chunk of its
// own. With done false the stream ends without its closing marker.
Reply Reply::openai_sse(const std::vector<std::string>& payloads, bool done)
{
    Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    for (const auto& p : payloads)
        r.pieces.push_back("data: " + p + "\n\n");
    if (done)
        r.pieces.push_back("data: [DONE]\n\n");
    return r;
}

Reply Reply::anthropic_sse(const std::vector<std::string>& payloads)
{
    Reply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    for (const auto& p : payloads) {
        std::string type = "message";
        // Parsing without exceptions turns bad JSON into a value that is no object, so the event
        // is named "message" and the payload still goes out unchanged. A payload {"type":"ping"}
        // gives "event: ping".
        auto j = nlohmann::json::parse(p, nullptr, false);
        if (j.is_object() && j.contains("type") && j["type"].is_string())
            type = j["type"].get<std::string>();
        r.pieces.push_back("event: " + type + "\ndata: " + p + "\n\n");
    }
    return r;
}

Reply Reply::ndjson(const std::vector<std::string>& lines)
{
    Reply r;
    r.headers.emplace_back("Content-Type", "application/x-ndjson");
    for (const auto& l : lines)
        r.pieces.push_back(l + "\n");
    return r;
}

Reply Reply::redirect(int status, std::string location)
{
    Reply r = text(status, "moved");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

std::string Reply::body() const
{
    std::string out;
    for (const auto& p : pieces)
        out += p;
    return out;
}

// Cuts the joined body anew, whatever pieces it had: 10 bytes with n = 4 become 4, 4 and 2. The
// cuts ignore event and character borders. n must be above zero, or the loop never advances.
Reply& Reply::split_every(size_t n)
{
    std::string all = body();
    pieces.clear();
    for (size_t i = 0; i < all.size(); i += n)
        pieces.push_back(all.substr(i, n));
    return *this;
}

Reply& Reply::split_at(std::vector<size_t> offsets)
{
    std::string all = body();
    pieces.clear();
    size_t from = 0;
    for (size_t at : offsets) {
        // Offsets count from the start of the body and must ascend; one that would make an empty
        // piece or lies past the end is skipped. For 10 bytes, {3, 3, 7, 12} gives pieces of 3, 4
        // and 3.
        if (at <= from || at >= all.size())
            continue;
        pieces.push_back(all.substr(from, at - from));
        from = at;
    }
    pieces.push_back(all.substr(from));
    return *this;
}

// Adds without replacing, so a name given twice is sent twice.
Reply& Reply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::delay_head(std::chrono::milliseconds d)
{
    head_delay = d;
    return *this;
}

Reply& Reply::delay_pieces(std::chrono::milliseconds d)
{
    piece_delay = d;
    return *this;
}

// The ending is a single field: of drop(), reset() and hang() the last one called counts.
Reply& Reply::drop()
{
    ending = Ending::Drop;
    return *this;
}

Reply& Reply::reset()
{
    ending = Ending::Reset;
    return *this;
}

Reply& Reply::hang()
{
    ending = Ending::Hang;
    return *this;
}

// Turns chunks off; the true length is announced only when the reply also ends complete.
Reply& Reply::content_length()
{
    chunked = false;
    return *this;
}

// Pieces before index go out at once, the one at index waits for go_on(). With 2, pieces 0 and 1
// are sent and piece 2 is held.
Reply& Reply::hold_before(size_t index)
{
    hold = index;
    return *this;
}

// The first field of that name wins when the client sent several.
std::optional<std::string> Received::header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Server

struct ScriptedServer::Impl {
    // Declared first because the acceptor is built on it and must be destroyed before it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    uint16_t port = 0;
    std::string address;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::deque<Reply> replies;
    std::function<Reply(const Received&)> handler;
    std::vector<Received> received;
    std::optional<std::chrono::steady_clock::time_point> gone_at;
    // The held reply: pieces from `hold_limit` on wait; `held` while one does.
    size_t hold_limit = static_cast<size_t>(-1);
    // Refreshed by wait_hold() on every round and cleared by go_on(). There is one hold for the
    // whole server, not one per connection.
    bool held = false;

    void mark_gone()
    {
        std::lock_guard lock(mu);
        // Only the first departure is kept, over all connections of the server.
        if (!gone_at)
            gone_at = std::chrono::steady_clock::now();
        cv.notify_all();
    }

    // The request is recorded before a reply is chosen, so wait_for_requests() can return before
    // anything is sent. While a handler is set the queue is left untouched.
    Reply next(const Received& r)
    {
        std::function<Reply(const Received&)> h;
        {
            std::lock_guard lock(mu);
            received.push_back(r);
            cv.notify_all();
            if (!handler) {
                if (replies.empty())
                    return Reply::text(500, "no scripted reply");
                Reply reply = std::move(replies.front());
                replies.pop_front();
                return reply;
            }
            // The handler is copied and called outside the lock, so it may itself use push() or
            // requests() without a deadlock. It runs on the loop's thread, and while it blocks no
            // connection moves on.
            h = handler;
        }
        return h(r);
    }

    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
            // Sessions share the one thread and take turns at their co_awaits, so a slow reply on
            // one connection does not hold up the others.
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    // Waits until the client closes the connection.
    asio::awaitable<void> wait_closed(tcp::socket& socket)
    {
        char buf[512];
        for (;;) {
            boost::system::error_code ec;
            // What the client still sends is read and thrown away; its close arrives as an error
            // too.
            co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                mark_gone();
                co_return;
            }
        }
    }

    // Waits `d`; false (and the client marked gone) when the client closes
    // the connection meanwhile.
    asio::awaitable<bool> pause(tcp::socket& socket, std::chrono::milliseconds d)
    {
        using namespace asio::experimental::awaitable_operators;
        if (d.count() <= 0)
            co_return true;
        // The expiry is fixed once, so going round the loop again does not lengthen the pause.
        asio::steady_timer timer(io, d);
        bool watch = true;
        for (;;) {
            if (!watch) {
                boost::system::error_code ec;
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return true;
            }
            // Whichever wait ends first cancels the other. With as_tuple a failed wait counts as
            // ended instead of throwing, and recv below finds out what happened.
            auto first = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                                   socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)));
            if (first.index() == 0)
                co_return true;
            char byte;
            // Peeking leaves the byte in the socket for the parser, which reads it as part of the
            // next request. Zero means the client closed; EAGAIN means a wakeup without data.
            ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                mark_gone();
                co_return false;
            }
            // Unread bytes keep the socket readable, so watching on would spin without a pause.
            // From then on only the timer is awaited, and a close shows up at the next write.
            watch = n < 0;  // bytes of a next request: stop watching
        }
    }

    // Before piece `index`: waits while the reply's hold covers it; false
    // when the client closes the connection meanwhile.
    asio::awaitable<bool> wait_hold(tcp::socket& socket, size_t index)
    {
        for (;;) {
            {
                std::lock_guard lock(mu);
                // Set anew each round, so a hold that go_on() moved but did not lift is reported
                // again.
                held = index >= hold_limit;
                cv.notify_all();
                if (!held)
                    co_return true;
            }
            // The loop polls every 2 ms because go_on() only changes the limit under the lock; the
            // pause also notices a client that leaves during the hold.
            if (!co_await pause(socket, 2ms))
                co_return false;
        }
    }

    // Writes; false when the client is gone.
    asio::awaitable<bool> send(tcp::socket& socket, std::string data)
    {
        // The data is a parameter by value, so it lives in this frame until the write has ended.
        boost::system::error_code ec;
        co_await asio::async_write(socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            mark_gone();
            co_return false;
        }
        co_return true;
    }

    // Writes one reply; true when the connection can serve another request.
    asio::awaitable<bool> write_reply(tcp::socket& socket, const Reply& reply)
    {
        if (!co_await pause(socket, reply.head_delay))
            co_return false;
        // A reset comes after the head delay but before any byte of the reply, so status, headers
        // and pieces play no part.
        if (reply.ending == Reply::Ending::Reset) {
            // A zero linger makes the close send a reset instead of a FIN.
            boost::system::error_code ec;
            socket.set_option(asio::socket_base::linger(true, 0), ec);
            socket.close(ec);
            co_return false;
        }
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
        for (const auto& [n, v] : reply.headers)
            head += n + ": " + v + "\r\n";
        bool complete = reply.ending == Reply::Ending::Complete;
        // The client must be able to tell a whole body from a broken one. A dropped reply of 20
        // bytes announces 1020, so its end comes too early; a chunked one lacks the last chunk
        // instead. A hanging reply without chunks announces no length, so its body ends only with
        // the connection.
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (complete)
            head += fmt::format("Content-Length: {}\r\n", reply.body().size());
        else if (reply.ending == Reply::Ending::Drop)  // promise more than is sent
            head += fmt::format("Content-Length: {}\r\n", reply.body().size() + 1000);
        else
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!co_await send(socket, std::move(head)))
            co_return false;
        // The limit starts here, after the head is sent, and overwrites what an earlier go_on()
        // left, so a test should see wait_held() succeed before it lets pieces go.
        if (reply.hold) {
            std::lock_guard lock(mu);
            hold_limit = *reply.hold;
        }
        for (size_t i = 0; i < reply.pieces.size(); ++i) {
            const auto& piece = reply.pieces[i];
            if (reply.hold && !co_await wait_hold(socket, i))
                co_return false;
            if (!co_await pause(socket, reply.piece_delay))
                co_return false;
            // An empty chunk would end a chunked body early. The hold and the delay above still
            // apply to an empty piece, which makes it usable as a mere pause.
            if (piece.empty())
                continue;
            // The size is in hexadecimal: a piece of 26 bytes goes out as "1a", a line break, the
            // piece and another line break.
            std::string data = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
            if (!co_await send(socket, std::move(data)))
                co_return false;
            if (reply.sent_at) {
                std::lock_guard lock(mu);
                // The time is taken once the write has ended, which means handed to the system,
                // not received by the client. It counts nanoseconds of the steady clock, so it
                // compares with the test's own readings of that clock.
                reply.sent_at->push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
            }
        }
        switch (reply.ending) {
        case Reply::Ending::Complete:
            if (reply.chunked && !co_await send(socket, "0\r\n\r\n"))
                co_return false;
            co_return true;
        case Reply::Ending::Drop: {
            boost::system::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            co_return false;
        }
        case Reply::Ending::Hang:
            // Keeps the connection open with the body unfinished until the client gives up, which
            // is then recorded as the time it left.
            co_await wait_closed(socket);
            co_return false;
        case Reply::Ending::Reset:
            co_return false;
        }
        co_return false;
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        // Lives as long as the connection: bytes read beyond one request are the start of the
        // next. The parser is made anew each round because it takes a single message.
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request_parser<beast::http::string_body> parser;
            // 256 MiB, as Beast's default limit would refuse large request bodies.
            parser.body_limit(256u << 20);
            boost::system::error_code ec;
            co_await beast::http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // A client that closes between two requests ends the session here without being marked
            // gone; only leaving during a reply is recorded.
            if (ec)
                co_return;
            auto& req = parser.get();
            Received r;
            r.method = std::string(req.method_string());
            r.target = std::string(req.target());
            for (const auto& field : req)
                r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            r.body = req.body();
            Reply reply = next(r);
            if (!co_await write_reply(socket, reply))
                co_return;
        }
    }
};

ScriptedServer::ScriptedServer(std::string address) : impl_(std::make_unique<Impl>())
{
    impl_->address = std::move(address);
    // Port 0 lets the system pick a free one, which is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address(impl_->address), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when the loop has no work.
    // The socket already listens, so a client may connect as soon as the constructor returns.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

ScriptedServer::~ScriptedServer()
{
    // Stopping abandons replies that are delayed, held or hanging. The join must follow before the
    // state is freed, as the thread still uses it; a handler that is running is waited for.
    impl_->io.stop();
    impl_->thread.join();
}

uint16_t ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::url(std::string_view path) const
{
    return fmt::format("http://{}:{}{}", impl_->address, impl_->port, path);
}

void ScriptedServer::push(Reply reply)
{
    std::lock_guard lock(impl_->mu);
    impl_->replies.push_back(std::move(reply));
}

// Takes the place of the queue from the next request on; an empty function gives the queue back
// its turn.
void ScriptedServer::on_request(std::function<Reply(const Received&)> handler)
{
    std::lock_guard lock(impl_->mu);
    impl_->handler = std::move(handler);
}

std::vector<Received> ScriptedServer::requests() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}

size_t ScriptedServer::request_count() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->received.size();
}

bool ScriptedServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mu);
    // The count covers every request since the server started, and a number already reached
    // returns at once.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

std::optional<std::chrono::steady_clock::time_point> ScriptedServer::client_gone_at() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->gone_at;
}

bool ScriptedServer::wait_client_gone(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->gone_at.has_value(); });
}

bool ScriptedServer::wait_held(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->held; });
}

void ScriptedServer::go_on(size_t pieces)
{
    std::lock_guard lock(impl_->mu);
    size_t none = static_cast<size_t>(-1);
    // The largest value means no limit at all. Going on by that much, or by a sum that would wrap
    // around, lifts the hold; otherwise the limit moves, so from 2 by 3 pieces it becomes 5 and
    // piece 5 is the next to wait.
    impl_->hold_limit = pieces == none || impl_->hold_limit > none - pieces ? none : impl_->hold_limit + pieces;
    // Cleared here and not left to the loop's next round, so that a wait_held() right after this
    // call does not report the old hold.
    impl_->held = false;
}

}  // namespace pelunox::test
