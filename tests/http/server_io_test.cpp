// What servers and clients on the network layer need past plain messages:
// the head of a request refused for its body, bytes written as they stand,
// the drain after a refusal, listeners that programs started later do not
// hold; connections given up as descriptors and taken back, their bytes
// read ahead, their expiry, and responses read to their head only.

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "http/http_io.hpp"
#include "support/run_loop.hpp"

namespace pelunox::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using pelunox::test::run_loop;

// Serves one connection of a listener on 127.0.0.1 with `server`, while
// `client` runs on a thread of its own with the port.
void serve_one(const std::function<Awaitable<void>(Connection&)>& server,
               const std::function<void(std::uint16_t)>& client)
{
    // The callbacks, and the results they write to, are captured by reference. The callers read
    // those results straight after serve_one, so the loop must have run the coroutine to its end
    // by then.
    run_loop([&](Executor ex) -> Awaitable<void> {
        // Port 0 lets the system choose a free port, which is then read back from the listener.
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        EXPECT_TRUE(listener.has_value());
        // gtest's ASSERT macros use a plain `return`, which a coroutine may not contain. The
        // checks here are EXPECTs, each followed by a test of its own where going on makes no
        // sense.
        if (!listener)
            co_return;
        // The client uses blocking calls, so it needs a thread beside the loop's. It may connect
        // before accept() is waiting, because the listener is already open and the system queues
        // the connection.
        std::thread peer([&, port = listener->port()] { client(port); });
        auto conn = co_await listener->accept();
        EXPECT_TRUE(conn.has_value());
        if (conn) {
            co_await server(*conn);
            // Closing comes before the join: a client that reads to the end of the stream returns
            // only when this side ends, and the join would otherwise wait for it forever.
            conn->close();
        }
        // Reached also when accept() failed, as destroying a thread that was not joined ends the
        // program. Once it returns, what the client wrote may be read without a lock.
        peer.join();
    });
}

struct Raw {
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
    // This form of connect throws when it fails, so a Raw that exists is connected.
    explicit Raw(std::uint16_t port) { socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }
    void send(const std::string& bytes)
    {
        // The error is dropped because the server may refuse and close before it has taken
        // everything. What counts is the result on the server's side.
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(bytes), ignored);
    }
    std::string read_to_end(boost::system::error_code& ec)
    {
        std::string got;
        // Reads until an error, and the peer's orderly end counts as one: `ec` is then eof. Any
        // other code, such as a reset, means the connection broke off.
        asio::read(socket, asio::dynamic_buffer(got), ec);
        return got;
    }
};

std::string names_of(const Headers& headers)
{
    std::string out;
    // In the order and spelling they came in, each closed with a semicolon, for example
    // "Host=h;Content-Length=11;".
    for (const auto& h : headers)
        out += h.name + "=" + h.value + ";";
    return out;
}

// A request can fail after its head was read, and a server still needs that head to answer it. The
// third argument of read_request receives it in just that case: it must be empty after a request
// that was read whole and after one whose head was never completed or is broken.
TEST(ServerIo, TheHeadOfARequestRefusedForItsBodyIsKept)
{
    struct Case {
        const char* what;
        std::string request;
        bool read;                           // the request is read whole
        std::optional<std::string> headers;  // the head kept: its fields
        // Compared only for the cases that keep a head and for the one that expects `closed`; for
        // a broken head the kind is left unchecked.
        NetError::Kind kind = NetError::Kind::other;
        unsigned version = 11;
        bool keep_alive = true;
    };
    // The bodies are measured against the limit of 10 given to read_request. One request announces
    // 11 and is refused though no byte of the body is sent; the other sends a chunk of size b,
    // which is 11, the length of "hello world". The shortest failure sends nothing and ends, which
    // is `closed` and not a broken request.
    const Case cases[] = {
        {"whole", "POST /a?b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", true, std::nullopt},
        {"announced over the limit", "POST /a?b HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\nX-After: 1\r\n\r\n", false,
         "Host=h;Content-Length=11;X-After=1;", NetError::Kind::too_large},
        {"sent over the limit",
         "POST /a?b HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
         "b\r\nhello world\r\n0\r\n\r\n",
         false, "Connection=keep-alive;Transfer-Encoding=chunked;", NetError::Kind::too_large, 10},
        {"badly framed", "POST /a?b HTTP/1.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "Connection=close;Transfer-Encoding=chunked;", NetError::Kind::other, 11, false},
        {"cut short", "POST /a?b HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", false, "Content-Length=5;",
         NetError::Kind::other},
        {"broken head", "POST /a?b HTTP/1.1\r\nNo Colon\r\n\r\n", false, std::nullopt},
        {"nothing", "", false, std::nullopt, NetError::Kind::closed},
    };
    for (const auto& c : cases) {
        std::optional<WireRequest> head;
        // Starts as an error, so a server callback that never ran is not taken for a request that
        // was read.
        NetResult<WireRequest> got = tl::unexpected(NetError{});
        serve_one(
            [&](Connection& conn) -> Awaitable<void> {
                head = WireRequest{};  // whatever was there goes
                got = co_await read_request(conn, 10, head);
            },
            [&](std::uint16_t port) {
                Raw raw(port);
                raw.send(c.request);
                // Ends the sending side only. The body cut short and the empty request need this
                // end to be noticed; without it the server would wait for more bytes.
                raw.socket.shutdown(tcp::socket::shutdown_send);
                boost::system::error_code ec;
                // Keeps the socket open until the server closes, so that the client going away
                // cannot disturb the server's read.
                raw.read_to_end(ec);
            });
        EXPECT_EQ(got.has_value(), c.read) << c.what;
        EXPECT_EQ(head.has_value(), c.headers.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->body, "abc") << c.what;
        }
        // The one case in which nothing was sent. There is no head to compare, so its kind is
        // checked here, before such cases are skipped below.
        if (!got && !c.headers && c.kind == NetError::Kind::closed) {
            EXPECT_EQ(got.error().kind, NetError::Kind::closed) << c.what;
        }
        // Looks at `head` as well as at the expectation, since a failed EXPECT above does not stop
        // the test and an empty optional must not be read.
        if (!head || !c.headers)
            continue;
        EXPECT_TRUE(got.error().after_head) << c.what;
        EXPECT_EQ(got.error().kind, c.kind) << c.what << ": " << got.error().message;
        EXPECT_EQ(head->method, "POST") << c.what;
        EXPECT_EQ(head->target, "/a?b") << c.what;
        EXPECT_EQ(head->version, c.version) << c.what;
        // Worked out from version and field together: HTTP/1.0 with keep-alive gives true,
        // HTTP/1.1 with close gives false.
        EXPECT_EQ(head->keep_alive, c.keep_alive) << c.what;
        EXPECT_EQ(names_of(head->headers), *c.headers) << c.what;
        // No part of the body goes with the head, not even the "ab" that had arrived in the case
        // cut short.
        EXPECT_FALSE(head->body) << c.what;
    }
}

// After the answer the server's side ends; the drain takes what the peer
// still sends and ends when the peer does, or at its limit.
TEST(ServerIo, TheDrainTakesWhatComesUntilThePeerEndsOrTheLimit)
{
    struct Case {
        const char* what;
        bool peer_ends;
        std::chrono::milliseconds limit;
    };
    // The limits are set far from the other way of ending: 5 seconds where the peer ends at once,
    // and 300 ms where it stays silent for 1500 ms.
    const Case cases[] = {
        {"the peer ends", true, 5000ms},
        {"the limit runs out", false, 300ms},
    };
    for (const auto& c : cases) {
        std::string read_by_peer;
        boost::system::error_code read_end, write_end;
        // Taken before the connection is made, so the time measured includes connecting and moving
        // the 8 MiB.
        auto started = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration took{};
        serve_one(
            [&](Connection& conn) -> Awaitable<void> {
                EXPECT_FALSE(co_await write_bytes(conn, "answer"));
                // Ending the server's sending side is the first step of the drain, and the client
                // depends on it: it reads to the end of the stream before it writes. Were the
                // stream left open, each side would wait for the other until the limit.
                co_await drain_and_close(conn, c.limit);
                took = std::chrono::steady_clock::now() - started;
            },
            [&](std::uint16_t port) {
                Raw raw(port);
                // Returns once the server has ended its side, while the other direction still
                // carries data.
                read_by_peer = raw.read_to_end(read_end);
                // Far more than the socket buffers hold: only a reader
                // takes it all.
                asio::write(raw.socket, asio::buffer(std::string(8 << 20, 'a')), write_end);
                // In the second case the socket stays open and silent for longer than the limit,
                // so that the limit alone can end the drain.
                if (c.peer_ends)
                    raw.socket.shutdown(tcp::socket::shutdown_send);
                else
                    std::this_thread::sleep_for(1500ms);
            });
        EXPECT_EQ(read_by_peer, "answer") << c.what;
        EXPECT_EQ(read_end, asio::error::eof) << c.what;
        // No error means that all 8 MiB were taken; a server that closed right after its answer
        // would have made this write fail.
        EXPECT_FALSE(write_end) << c.what << ": " << write_end.message();
        // 1400 ms is below the 1500 ms for which the silent peer holds the connection, which shows
        // that the drain did not wait for it. The lower bound of 300 ms shows that the limit was
        // not cut short.
        EXPECT_LT(took, c.peer_ends ? 1000ms : 1400ms) << c.what;
        EXPECT_GE(took, c.peer_ends ? 0ms : 300ms) << c.what;
    }
}

// A program started while a listener is open does not hold its port once
// the listener is closed.
TEST(ServerIo, ListenersAreNotInheritedByStartedPrograms)
{
    run_loop([&](Executor ex) -> Awaitable<void> {
        auto first = Listener::open(ex, "127.0.0.1", 0);
        EXPECT_TRUE(first.has_value());
        if (!first)
            co_return;
        std::uint16_t port = first->port();
        // The shell and its `sleep` would inherit a descriptor that is not closed on exec, and
        // they live for about a second, well past the reopening below.
        FILE* child = ::popen("sleep 1", "r");
        EXPECT_NE(child, nullptr);
        first->close();
        // The same port number again. If the child still held the first listener's socket, this
        // open would fail because the address is in use.
        auto second = Listener::open(ex, "127.0.0.1", port);
        EXPECT_TRUE(second.has_value()) << (second ? "" : second.error().message);
        // Waits for the child to exit, so the test lasts about as long as the sleep.
        if (child)
            ::pclose(child);
    });
}

// A client's side: one connection to a peer that answers every request
// with `answers[n]` (nothing for an empty one) and then, with `end`, ends the
// connection after the last.
void client_of(const std::vector<std::string>& answers, bool end,
               const std::function<Awaitable<void>(Executor, Connection&)>& client)
{
    run_loop([&](Executor ex) -> Awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        EXPECT_TRUE(listener.has_value());
        if (!listener)
            co_return;
        auto port = std::to_string(listener->port());
        // The coroutine takes what it needs as parameters, which are kept in its own frame, and
        // not as captures: the lambda is a temporary, gone while the coroutine is still suspended.
        // The listener is passed by reference and lives in the surrounding coroutine.
        spawn(ex, [](Listener& l, std::vector<std::string> answers, bool end) -> Awaitable<void> {
            auto conn = co_await l.accept();
            if (!conn)
                co_return;
            for (const auto& answer : answers) {
                // A request is awaited for an empty answer too, so the client's writes and the
                // entries of `answers` stay in step.
                if (!co_await read_request(*conn, 1024))
                    co_return;
                if (!answer.empty())
                    co_await write_bytes(*conn, answer);
            }
            // Without `end` the connection is held open in silence for 2 seconds, which is longer
            // than the 1500 ms the expiry case allows itself.
            if (end)
                conn->shutdown();
            else
                co_await http::sleep_for(2s);
        }(*listener, answers, end));
        auto conn = co_await connect_tcp(ex, "127.0.0.1", port);
        EXPECT_TRUE(conn.has_value());
        if (conn)
            co_await client(ex, *conn);
        listener->close();
    });
}

const WireRequest kPlain;

TEST(ClientIo, DescriptorsBytesAheadExpiryAndHeads)
{
    // Both answers go out in reply to the first request. The second request gets nothing, so its
    // response can come only from the bytes read ahead.
    const std::string two =
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nb";
    // Bytes that came with the first answer wait for the next read; a
    // descriptor given up with nothing read ahead carries on when taken
    // back.
    client_of({two, ""}, true, [&](Executor ex, Connection& conn) -> Awaitable<void> {
        // write_request gives back an error if there was one, so false is success.
        EXPECT_FALSE(co_await write_request(conn, kPlain));
        auto first = co_await read_response(conn, 1024);
        EXPECT_TRUE(first && first->body == "a");
        // The second answer was read along with the first and waits in the connection. It has to
        // survive the next write.
        EXPECT_GT(conn.buffered(), 0u);
        EXPECT_FALSE(co_await write_request(conn, kPlain));
        auto second = co_await read_response(conn, 1024);
        EXPECT_TRUE(second && second->status == 201 && second->body == "b");
        EXPECT_EQ(conn.buffered(), 0u);
    });
    client_of({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n"},
              true, [&](Executor ex, Connection& conn) -> Awaitable<void> {
                  EXPECT_FALSE(co_await write_request(conn, kPlain));
                  EXPECT_TRUE((co_await read_response(conn, 1024)).has_value());
                  // The descriptor now belongs to the caller and `conn` is no longer valid. Only
                  // the descriptor is handed over, so bytes read ahead would not go with it; here
                  // the peer has sent one answer, which was read whole.
                  int fd = conn.release();
                  EXPECT_GE(fd, 0);
                  EXPECT_FALSE(conn.valid());
                  auto back = Connection::adopt(ex, fd);
                  EXPECT_TRUE(back.has_value());
                  if (!back)
                      co_return;
                  EXPECT_FALSE(co_await write_request(*back, kPlain));
                  auto res = co_await read_response(*back, 1024);
                  EXPECT_TRUE(res && res->status == 202);
              });
    // A descriptor that is none comes back as an error. The temporary loop lives until the end of
    // the statement, so its executor is good for the call.
    EXPECT_FALSE(Connection::adopt(EventLoop().executor(), -1).has_value());

    // A peer that does not answer: the expiry ends the read in flight and
    // every later operation.
    client_of({""}, false, [&](Executor, Connection& conn) -> Awaitable<void> {
        auto started = std::chrono::steady_clock::now();
        // A point in time and not a span for each operation: the write and the read below share
        // the same 200 ms.
        conn.expire_at(started + 200ms);
        EXPECT_FALSE(conn.expired());
        EXPECT_FALSE(co_await write_request(conn, kPlain));
        auto res = co_await read_response(conn, 1024);
        EXPECT_FALSE(res.has_value());
        EXPECT_TRUE(conn.expired());
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 200ms);
        // Well before the peer lets go after 2 seconds, so it was the expiry that ended the read.
        EXPECT_LT(took, 1500ms);
        // An error this time: the expiry stays in force, and an operation begun after it fails as
        // well.
        EXPECT_TRUE(co_await write_request(conn, kPlain));
    });

    // The head only, and whether anything of an answer came.
    struct Case {
        const char* what;
        std::string answer;
        bool read;
        bool nothing_came;
    };
    // The first answer announces 100 bytes and sends 4, so its head can be read but its body never
    // completes. The other two fail in either way of reading, and differ in whether a single byte
    // had come.
    const Case cases[] = {
        {"a head with a body to come", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\nX-A: 1\r\n\r\npart",
         true, false},
        {"nothing", "", false, true},
        {"half a head", "HTTP/1.1 200 OK\r\nContent-Le", false, false},
    };
    for (const auto& c : cases) {
        for (bool head_only : {true, false}) {
            // Reading this answer whole would fail on the body that is cut short, so it is read to
            // its head only.
            if (head_only == false && c.read)
                continue;
            client_of({c.answer}, true, [&](Executor, Connection& conn) -> Awaitable<void> {
                EXPECT_FALSE(co_await write_request(conn, kPlain));
                NetResult<WireResponse> res = tl::unexpected(NetError{});
                if (head_only)
                    res = co_await read_response_head(conn);
                else
                    res = co_await read_response(conn, 1024);
                EXPECT_EQ(res.has_value(), c.read) << c.what;
                if (res) {
                    EXPECT_EQ(res->status, 503u) << c.what;
                    // The "part" that came behind the head does not get into the body.
                    EXPECT_EQ(res->body, "") << c.what;
                    EXPECT_EQ(res->headers.get("X-A"), "1") << c.what;
                } else {
                    // Tells a connection that ended before any answer from one that broke off
                    // inside an answer.
                    EXPECT_EQ(res.error().nothing_came, c.nothing_came) << c.what << " " << head_only;
                }
            });
        }
    }
}

TEST(ServerIo, StatusReasons)
{
    // Codes without a reason give an empty text and no failure, be they inside the usual range
    // (306, 418) or outside it: 0, 99, 999 and 4294967295, the largest value of 32 bits. That
    // matters to code that would use the status as an index.
    const std::pair<unsigned, std::string_view> cases[] = {
        {200, "OK"},
        {404, "Not Found"},
        {102, "Processing"},
        {308, "Permanent Redirect"},
        {451, "Unavailable For Legal Reasons"},
        {499, "Client Closed Request"},
        {599, "Network Connect Timeout Error"},
        {0, ""},
        {99, ""},
        {306, ""},
        {418, ""},
        {999, ""},
        {4294967295u, ""},
    };
    for (const auto& [status, reason] : cases)
        EXPECT_EQ(status_reason(status), reason) << status;
}

}  // namespace
}  // namespace pelunox::http
