/*
 * Exercises the HTTP and WebSocket layer over real loopback sockets: the bytes written, the
 * messages read back, the kinds of failure, and timers. The code under test runs as coroutines
 * inside run(), while a plain blocking peer (RawPeer or exchange()) sits on a second thread, so
 * that one end of the wire does not depend on the layer itself. The WebSocket tests instead spawn
 * a server coroutine next to the client on the same loop. Results leave through variables captured
 * by reference and are mostly checked after run() has returned and the peer thread is joined.
 * Inside coroutines the checks are EXPECT_ followed by co_return, because the ASSERT_ macros
 * contain a plain return, which a coroutine may not have.
 */
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "http/http_io.hpp"
#include "http/ws_stream.hpp"
#include "support/run_loop.hpp"
#include "support/ws_serve.hpp"

namespace pelunox::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Runs `work` on a loop of its own until everything it started has ended;
// what it throws fails the test.
void run(const std::function<Awaitable<void>(Executor)>& work) { pelunox::test::run_loop(work); }

// A plain blocking peer on 127.0.0.1, on a thread of its own, that takes one
// connection and runs `script` on its socket. It ends with its script; when
// no client came within five seconds, it lets one of its own in.
class RawPeer {
public:
    // The acceptor is bound and listening before the thread starts, so port() is valid and a
    // client can connect as soon as the constructor returns, even if the thread has not reached
    // accept() yet. Port 0 lets the system pick a free port.
    explicit RawPeer(std::function<void(tcp::socket&)> script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          finished_(done_.get_future()),
          thread_([this, script = std::move(script)] {
              boost::system::error_code ec;
              tcp::socket socket(io_);
              acceptor_.accept(socket, ec);
              // A failed accept skips the script but still falls through to set_value(), so the
              // destructor does not sit out its five seconds for nothing.
              if (!ec)
                  script(socket);
              // Signalled only after the script has returned, so "finished" covers the whole
              // exchange and not just the accept. The socket is closed a moment later, when the
              // thread's lambda ends.
              done_.set_value();
          })
    {}
    ~RawPeer()
    {
        // Without this wait and the knock after it, a test whose client never connected would hang
        // in join(), since the thread would stay blocked in accept().
        if (finished_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            asio::io_context io;
            tcp::socket knock(io);
            boost::system::error_code ignored;
            // If the thread is still in accept(), this connection releases it; the script then
            // runs on a socket that closes at once, so its reads end with an error code. If the
            // thread is already in a slow script, the connection just waits in the backlog and
            // join() waits for the script.
            knock.connect(acceptor_.local_endpoint(), ignored);
            knock.close(ignored);
        }
        thread_.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

private:
    // The order of these members matters: they are built from top to bottom, and thread_ comes
    // last because its lambda uses io_, acceptor_ and done_ immediately. finished_ follows done_
    // because it is taken from it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::promise<void> done_;
    std::future<void> finished_;
    std::thread thread_;
};

// A blocking client that sends `bytes` to a listener and reads the answer
// until the server closes.
std::string exchange(uint16_t port, const std::string& bytes)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The bytes go out in one piece, so a string holding two requests sends the second without
    // waiting for the first answer.
    asio::write(socket, asio::buffer(bytes));
    std::string answer;
    boost::system::error_code ec;
    // Reads until end of stream, so this returns only when the server has closed its side. The end
    // arrives as an error in ec rather than as an exception, and what was read before it stays in
    // answer.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

// The head and body of one message read by the raw peer: up to the blank
// line, and then Content-Length bytes.
std::string read_message(tcp::socket& socket)
{
    std::string data;
    boost::system::error_code ec;
    // read_until returns the length up to and including the blank line, but data may already hold
    // more, since a read can bring part of the body with it. The size check further down relies on
    // that difference.
    size_t head = asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
    if (ec)
        return data;
    size_t length = 0;
    // The match must lie inside the head, so the same words in a body are not taken for the
    // header. Without the header the length stays 0 and only the head is waited for.
    if (auto at = data.find("Content-Length: "); at != std::string::npos && at < head)
        length = std::stoul(data.substr(at + 16));
    // Asks only for what is still due. With a head of 90 bytes, a length of 2 and 91 bytes in
    // data, it reads 90 + 2 - 91 = 1 byte; with 92 bytes in data it does not read, which would
    // block on a peer that has nothing more to send.
    if (data.size() < head + length)
        asio::read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(head + length - data.size()), ec);
    return data;
}

// ---- requests and responses on the wire ------------------------------------

TEST(NetMessages, RequestsAreWrittenAsBuilt)
{
    // body tells "none" (nullopt) from "present but empty" (""). The first two rows differ in
    // nothing else, and only the second expects a Content-Length.
    struct Case {
        const char* name;
        std::string method;
        std::optional<std::string> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no body: no length", "POST", std::nullopt,
         "POST /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nx-Extra: a\r\nAuthorization: Basic b\r\n\r\n"},
        {"an empty body of a POST has its length", "POST", "",
         "POST /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nx-Extra: a\r\nAuthorization: Basic b\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"an empty body of a GET has none", "GET", "",
         "GET /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nx-Extra: a\r\nAuthorization: Basic b\r\n\r\n"},
        {"an extension method keeps its case", "get", "{}",
         "get /api/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nx-Extra: a\r\nAuthorization: Basic b\r\n"
         "Content-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        {
            // seen is written on the peer's thread. The inner block ends the peer, and its
            // destructor joins that thread, before seen is compared below; without the block the
            // comparison would race with the write.
            RawPeer peer([&](tcp::socket& s) {
                seen = read_message(s);
                asio::write(s, asio::buffer(std::string("HTTP/1.1 204 No Content\r\n\r\n")));
            });
            run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
                auto conn = co_await connect_tcp(ex, "127.0.0.1", peer.port());
                EXPECT_TRUE(conn.has_value());
                if (!conn)
                    co_return;
                WireRequest req;
                req.method = c.method;
                req.target = "/api/x?q=1";
                // Host is put in with set() and the others with add(). The expected text has the
                // headers in this order and with this spelling, and Content-Length after them.
                req.headers.set("Host", "127.0.0.1:1");
                req.headers.add("x-Extra", "a");
                req.headers.add("Authorization", "Basic b");
                req.body = c.body;
                auto failed1 = co_await write_request(*conn, req);
                EXPECT_FALSE(failed1);
                // A 204 has no body, so the read completes at the blank line although the answer
                // carries no length and the peer has not closed yet.
                auto res = co_await read_response(*conn, std::nullopt);
                EXPECT_TRUE(res.has_value());
                if (res) {
                    EXPECT_EQ(res->status, 204u);
                }
            });
        }
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(NetMessages, ResponsesSayWhetherTheConnectionStays)
{
    struct Case {
        unsigned version;
        bool keep;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {11, true, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
        {11, false,
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
         "2\r\n\r\n{}"},
        {10, true,
         "HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\nConnection: keep-alive\r\nContent-Length: "
         "2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string seen;
        {
            // The script only reads and sends nothing back, so the connection ends after one
            // message and write_response is checked on its own.
            RawPeer peer([&](tcp::socket& s) { seen = read_message(s); });
            run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
                auto conn = co_await connect_tcp(ex, "127.0.0.1", peer.port());
                EXPECT_TRUE(conn.has_value());
                auto res = json_response(404, c.version, "{}", c.keep);
                if (conn) {
                    auto failed2 = co_await write_response(*conn, res);
                    EXPECT_FALSE(failed2);
                }
            });
        }
        EXPECT_EQ(seen, c.expected);
    }
}

// A small server on the layer: answers each request with what it read, as
// JSON-ish text, until the client stops keeping the connection.
asio::awaitable<void> echo_requests(Connection conn, uint64_t limit, std::vector<WireRequest>& seen)
{
    // One turn per request on the same connection. The loop ends on a failed read or after
    // answering a request that does not keep the connection, and a blocking exchange() on the
    // other side can return only once the connection is closed.
    for (;;) {
        auto req = co_await read_request(conn, limit);
        if (!req) {
            auto refusal = json_response(413, 11, "{}", false);
            // Only a body over the limit is answered, with 413. For other read errors, such as a
            // client that has gone, there is nobody to answer, so the coroutine just ends.
            if (req.error().kind == NetError::Kind::too_large)
                co_await write_response(conn, refusal);
            co_return;
        }
        // Recorded before the answer is written, so a request counts as seen even if the answer
        // cannot be delivered. A request that fails in read_request never gets here.
        seen.push_back(*req);
        bool keep = req->keep_alive;
        auto res = json_response(200, req->version, "{}", keep);
        co_await write_response(conn, res);
        if (!keep)
            co_return;
    }
}

TEST(NetMessages, RequestsAreReadWithTheirHeadersInOrderAndKeepAlive)
{
    std::vector<WireRequest> seen;
    std::string answer;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        EXPECT_TRUE(listener.has_value());
        if (!listener)
            co_return;
        uint16_t port = listener->port();
        // The client blocks, so it needs a thread of its own: on the loop's thread its connect and
        // reads would keep the coroutine that serves it from running. It sends both requests back
        // to back, which makes the reader stop exactly after the first body.
        std::thread client([&, port] {
            answer =
                exchange(port, "POST /webhook/e?x=1 HTTP/1.1\r\nHost: h\r\nX-Entry-Secret: s\r\nx-a: 1\r\nx-a: 2\r\n"
                               "Content-Length: 3\r\n\r\nabc"
                               "GET /two HTTP/1.0\r\n\r\n");
        });
        auto conn = co_await listener->accept();
        EXPECT_TRUE(conn.has_value());
        if (conn)
            co_await echo_requests(std::move(*conn), 1024, seen);
        // Joined before the coroutine ends, because a joinable std::thread that is destroyed
        // terminates the program and because answer is written on that thread. The join blocks the
        // loop, which is harmless here since echo_requests has already finished with the
        // connection.
        client.join();
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/webhook/e?x=1");
    // Exactly the three announced bytes; the "GET /two" that follows them directly belongs to the
    // next request.
    EXPECT_EQ(seen[0].body, "abc");
    EXPECT_TRUE(seen[0].keep_alive);
    std::vector<std::string> names;
    for (const auto& h : seen[0].headers)
        names.push_back(h.name + "=" + h.value);
    // The repeated x-a stays two entries in the order sent, neither merged nor overwritten.
    EXPECT_EQ(names, (std::vector<std::string>{"Host=h", "X-Entry-Secret=s", "x-a=1", "x-a=2", "Content-Length=3"}));
    // The lookup ignores case, while the list above shows that the stored name keeps the spelling
    // it was sent with.
    EXPECT_EQ(seen[0].headers.get("x-entry-secret"), "s");
    // HTTP/1.0 without keep-alive: answered, then the connection ends.
    EXPECT_EQ(seen[1].version, 10u);
    EXPECT_FALSE(seen[1].keep_alive);
    EXPECT_EQ(seen[1].body, "");
    // Searched for anywhere in the text and not just at the start, because the answer to the first
    // request, with its own HTTP/1.1 status line, comes before it.
    EXPECT_NE(answer.find("HTTP/1.0 200 OK"), std::string::npos) << answer;
}

// "hello world" is 11 bytes against a limit of 10, so one byte too many is enough for the refusal.
TEST(NetMessages, ABodyOverTheLimitIsToldApart)
{
    std::vector<WireRequest> seen;
    std::string answer;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        if (!listener)
            co_return;
        uint16_t port = listener->port();
        std::thread client(
            [&, port] { answer = exchange(port, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"); });
        auto conn = co_await listener->accept();
        if (conn)
            co_await echo_requests(std::move(*conn), 10, seen);
        client.join();
    });
    // The oversized request must not reach the handler's side at all; the client learns of it only
    // through the 413.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
}

TEST(NetMessages, AResponseCutInItsBodyFailsAfterTheHead)
{
    // Announces 10 bytes, sends 3 and returns, which closes the socket. The client therefore gets
    // a whole head and then an end of stream inside the body.
    RawPeer peer([](tcp::socket& s) {
        read_message(s);
        asio::write(s, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")));
    });
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto conn = co_await connect_tcp(ex, "127.0.0.1", peer.port());
        if (!conn)
            co_return;
        WireRequest req;
        auto failed3 = co_await write_request(*conn, req);
        EXPECT_FALSE(failed3);
        auto res = co_await read_response(*conn, std::nullopt);
        EXPECT_FALSE(res.has_value());
        if (!res) {
            // after_head tells a response that had already begun from one that never came, a
            // difference a caller cannot see from the failure alone.
            EXPECT_TRUE(res.error().after_head);
        }
    });
}

TEST(NetListeners, AddressesAndPortsThatCannotBeHad)
{
    // The loop only lends its executor and is never run: open() is a plain call whose failure
    // comes back in its result, so ASSERT_ can be used here.
    EventLoop loop;
    auto bad = Listener::open(loop.executor(), "not-an-address", 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, NetError::Kind::bad_address);

    // Port 0 gets a port from the system. first stays alive while second asks for that same port,
    // which is what makes the second open fail.
    auto first = Listener::open(loop.executor(), "127.0.0.1", 0);
    ASSERT_TRUE(first.has_value());
    auto second = Listener::open(loop.executor(), "127.0.0.1", first->port());
    ASSERT_FALSE(second.has_value()) << "a second listener on a held port";
    // The address itself is fine this time, so the failure must be of another kind than for the
    // malformed one, and it must carry a text.
    EXPECT_NE(second.error().kind, NetError::Kind::bad_address);
    EXPECT_FALSE(second.error().message.empty());
}

TEST(NetListeners, ClosingEndsTheWaitingAccept)
{
    std::optional<NetError::Kind> ended;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        if (!listener)
            co_return;
        Timer later(ex);
        // The listener and timer are passed as arguments, not captured: a coroutine started from a
        // lambda keeps its parameters in its own frame, whereas captures live in the lambda
        // object, which may be gone when the coroutine resumes.
        auto closer = [](Listener& l, Timer& t) -> asio::awaitable<void> {
            co_await t.wait_for(50ms);
            l.close();
        };
        // Started first, so that the close falls 50 ms into the accept below. Both objects live in
        // this coroutine's frame, which stays until the accept has been ended by that close.
        spawn(ex, closer(*listener, later));
        auto conn = co_await listener->accept();
        if (!conn)
            ended = conn.error().kind;
    });
    EXPECT_EQ(ended, NetError::Kind::cancelled);
}

// ---- WebSockets ---------------------------------------------------------------

// A WebSocket server on the layer for one client: echoes each message with
// its kind, and closes after "bye".
asio::awaitable<void> echo_socket(Listener& listener, std::size_t max_message, std::vector<std::string>& log)
{
    auto conn = co_await listener.accept();
    if (!conn)
        co_return;
    // A WebSocket begins as an ordinary HTTP request, so it is read with the normal reader, here
    // with a body limit of 1 MiB, and then handed to accept() together with the connection it came
    // on.
    auto req = co_await read_request(*conn, 1 << 20);
    if (!req || !is_websocket_upgrade(*req))
        co_return;
    auto ws = co_await WebSocket::accept(std::move(*conn), *req, max_message);
    if (!ws)
        co_return;
    for (;;) {
        auto frame = co_await ws->read();
        if (!frame) {
            // A failed read ends the session either way; the log only keeps apart a message over
            // max_message and any other end, which is what the tests compare.
            log.push_back(frame.error().kind == NetError::Kind::too_large ? "server: too large" : "server: ended");
            co_return;
        }
        log.push_back(std::string("server: ") + (frame->text ? "text " : "binary ") + frame->data);
        // "bye" is logged but not echoed, so the next thing the client reads is the close and not
        // a message.
        if (frame->data == "bye") {
            co_await ws->close();
            co_return;
        }
        co_await ws->write(frame->data, frame->text);
    }
}

TEST(NetWebSockets, FramesGoBothWaysWithTheirKindAndTheCloseEndsTheClientsRead)
{
    std::vector<std::string> log;
    std::vector<std::string> upgrade_headers;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        if (!listener)
            co_return;
        // The server waits in accept() on the same loop while the client connects below; each
        // side's co_await lets the other one run, so no thread is needed.
        spawn(ex, echo_socket(*listener, 0, log));
        WsClientOptions options;
        options.host = "127.0.0.1";
        options.port = std::to_string(listener->port());
        options.target = "/connect/manager?service=a";
        options.headers = [] {
            Headers h;
            h.set("Authorization", "Bearer t");
            return h;
        };
        auto ws = co_await connect_websocket(ex, std::move(options));
        EXPECT_TRUE(ws.has_value());
        if (!ws)
            co_return;
        std::string text = R"({"type":"x"})";
        // The length is given because the text starts with a zero byte; built from the pointer
        // alone, the string would be empty.
        std::string binary("\0\1", 2);
        auto failed4 = co_await ws->write(text);
        EXPECT_FALSE(failed4);
        auto back = co_await ws->read();
        EXPECT_TRUE(back && back->text && back->data == text);
        auto failed5 = co_await ws->write(binary, false);
        EXPECT_FALSE(failed5);
        back = co_await ws->read();
        EXPECT_TRUE(back && !back->text && back->data == binary);
        // The ping is no message: the server's read() does not hand it out, and the expected log
        // has no entry between the binary frame and "bye".
        auto failed6 = co_await ws->ping();
        EXPECT_FALSE(failed6);
        std::string bye = "bye";
        auto failed7 = co_await ws->write(bye);
        EXPECT_FALSE(failed7);
        auto end = co_await ws->read();
        EXPECT_FALSE(end.has_value());
        if (!end) {
            // An orderly close by the peer has a kind of its own, so a caller can tell it from a
            // broken connection.
            EXPECT_EQ(end.error().kind, NetError::Kind::closed);
        }
    });
    // 17 is the 15 characters of "server: binary " plus the two data bytes; as above, the zero
    // byte makes an explicit length necessary.
    EXPECT_EQ(log, (std::vector<std::string>{"server: text {\"type\":\"x\"}", std::string("server: binary \0\1", 17),
                                             "server: text bye"}));
}

TEST(NetWebSockets, TheUpgradeCarriesTheClientsHeadersAndIsRecognised)
{
    std::optional<WireRequest> upgrade;
    WireRequest request;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        if (!listener)
            co_return;
        spawn(ex, pelunox::test::serve_one_websocket(*listener, request, [&](WebSocket& ws) -> asio::awaitable<void> {
                  // Copied while the handler runs, so upgrade stays empty when no WebSocket was
                  // ever established, and the ASSERT_ after run() reports that.
                  upgrade = request;
                  co_await ws.close();
              }));
        WsClientOptions options;
        options.host = "127.0.0.1";
        options.port = std::to_string(listener->port());
        options.target = "/socket/e?secret=s";
        options.headers = [] {
            Headers h;
            h.set("x-pelunox-instance", "inst");
            return h;
        };
        auto ws = co_await connect_websocket(ex, std::move(options));
        EXPECT_TRUE(ws.has_value());
        // Keeps the client's socket alive until the server's close arrives; leaving at once would
        // drop the connection while the server is still closing it.
        if (ws)
            co_await ws->read();
    });
    ASSERT_TRUE(upgrade.has_value());
    EXPECT_TRUE(is_websocket_upgrade(*upgrade));
    EXPECT_EQ(upgrade->target, "/socket/e?secret=s");
    EXPECT_EQ(upgrade->headers.get("x-pelunox-instance"), "inst");
    ASSERT_TRUE(upgrade->headers.get("host").has_value());
    // The client was given no Host header, so it made this one itself from host and port.
    EXPECT_TRUE(upgrade->headers.get("host")->starts_with("127.0.0.1:"));

    // What is no upgrade.
    WireRequest plain;
    plain.headers.add("Upgrade", "websocket");
    EXPECT_FALSE(is_websocket_upgrade(plain)) << "no Connection: upgrade";
    // A copy of the real upgrade with nothing but the method changed, so the refusal can only come
    // from the method.
    WireRequest post = *upgrade;
    post.method = "POST";
    EXPECT_FALSE(is_websocket_upgrade(post));
}

TEST(NetWebSockets, AMessageOverTheLimitEndsTheSocket)
{
    std::vector<std::string> log;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto listener = Listener::open(ex, "127.0.0.1", 0);
        if (!listener)
            co_return;
        // With a limit of 8, the 8 byte message is still echoed and the 9 byte one ends the
        // session, so the limit itself is allowed.
        spawn(ex, echo_socket(*listener, 8, log));
        WsClientOptions options;
        options.host = "127.0.0.1";
        options.port = std::to_string(listener->port());
        auto ws = co_await connect_websocket(ex, std::move(options));
        if (!ws)
            co_return;
        std::string small = "12345678";
        std::string big = "123456789";
        co_await ws->write(small);
        co_await ws->read();
        co_await ws->write(big);
        auto end = co_await ws->read();
        EXPECT_FALSE(end.has_value());
    });
    EXPECT_EQ(log, (std::vector<std::string>{"server: text 12345678", "server: too large"}));
}

TEST(NetWebSockets, ConnectFailuresSayWhy)
{
    // A listener that takes the connection and never answers the handshake.
    asio::io_context io;
    // accept() is never called on it. The system still completes the TCP connection from the
    // listen backlog, so connecting succeeds and only the handshake that follows gets no answer.
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string silent_port = std::to_string(silent.local_endpoint().port());
    // A port bound and not listening refuses connections, and while it is
    // held no other program of a busy machine can start listening there.
    tcp::socket refusing(io, tcp::v4());
    refusing.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string closed_port = std::to_string(refusing.local_endpoint().port());
    struct Case {
        const char* name;
        std::string port;
        bool secure;
        std::string ca_file;
        NetError::Kind kind;
        // Compared only when it is not empty; for the other rows the test asks just that there is
        // some text, since the wording may vary.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no handshake within the limit", silent_port, false, "", NetError::Kind::timeout, ""},
        {"no TLS handshake within the limit", silent_port, true, "", NetError::Kind::timeout, ""},
        {"nothing listening", closed_port, false, "", NetError::Kind::other, "Connection refused"},
        {"trusted certificates that cannot be read", silent_port, true, "/nonexistent/ca.pem", NetError::Kind::other,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
            WsClientOptions options;
            options.host = "127.0.0.1";
            options.port = c.port;
            options.secure = c.secure;
            options.ca_file = c.ca_file;
            // Short, so that the two silent rows end quickly. The limit has to cover the
            // handshakes too, as the TCP connection to the silent port comes up at once.
            options.connect_limit = 200ms;
            auto ws = co_await connect_websocket(ex, std::move(options));
            EXPECT_FALSE(ws.has_value());
            if (ws)
                co_return;
            EXPECT_EQ(ws.error().kind, c.kind) << ws.error().message;
            EXPECT_FALSE(ws.error().message.empty());
            if (!c.message.empty()) {
                EXPECT_EQ(ws.error().message, c.message);
            }
        });
        // Far above the 200 ms limit, so a busy machine does not fail the test, yet low enough to
        // catch a connect that ignores its limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

// ---- timers -------------------------------------------------------------------

TEST(NetTimers, ACancelEndsTheWaitAlsoBeforeItBegan)
{
    struct Outcome {
        bool ran_out = false;
        std::chrono::steady_clock::duration took{};
    };
    Outcome elapsed, cut, early;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto wait = [](Timer& t, std::chrono::milliseconds limit, Outcome& out) -> asio::awaitable<void> {
            auto start = std::chrono::steady_clock::now();
            out.ran_out = co_await t.wait_for(limit);
            out.took = std::chrono::steady_clock::now() - start;
        };
        Timer a(ex), b(ex), c(ex);
        // Cancelled before anyone waits on it. The wait for one hour further down must still end
        // at once, so the timer has to remember the cancel.
        c.cancel();
        spawn(ex, wait(b, 1h, cut));
        // Does two jobs: it shows a timer that runs out, and it gives the spawned wait on b 30 ms
        // to begin, so that the cancel of b meets a wait in progress.
        co_await wait(a, 30ms, elapsed);
        b.cancel();
        co_await wait(c, 1h, early);
        // Lets the wait on b resume and store its outcome while b, which lives in this coroutine's
        // frame, still exists.
        co_await sleep_for(10ms);
    });
    EXPECT_TRUE(elapsed.ran_out);
    EXPECT_GE(elapsed.took, 30ms);
    EXPECT_FALSE(cut.ran_out);
    EXPECT_FALSE(early.ran_out);
    EXPECT_LT(early.took, 1s);
}

}  // namespace
}  // namespace pelunox::http
