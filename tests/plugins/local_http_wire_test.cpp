// The loopback client on the wire, against a raw peer: the request bytes it
// sends (headers in order, the length, Connection), what it makes of the
// answers, and its failures' texts.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"
#include "plugins/connection_pool.hpp"
#include "plugins/local_http.hpp"
#include "support/raw_peer.hpp"

namespace pelunox::plugins::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Takes one connection on 127.0.0.1, keeps the request it reads (head and
// Content-Length bytes), writes `answer` and then closes, or with `hold`
// keeps the connection until the client ends it.
class OneShotPeer : public pelunox::test::RawPeer {
public:
    // The handler ignores the request text it is handed, so a peer gives its one fixed answer
    // whatever the client sent. The write reports through `ec`, so a client that has already gone
    // does not make it throw.
    OneShotPeer(std::string answer, bool hold)
        : RawPeer([answer = std::move(answer), hold](Socket& s, const std::string&) {
              boost::system::error_code ec;
              asio::write(s, asio::buffer(answer), ec);
              // Blocks until the client closes or sends a byte. Meanwhile the client sees no end
              // of stream, so it has to finish the call on its own: from the head, the announced
              // length or its time limit.
              if (hold) {
                  char c;
                  s.read_some(asio::buffer(&c, 1), ec);
              }
          })
    {}
};

// Folds success and failure into one string, so a row needs a single expected value. A 404 with an
// empty body gives "404 " with the space kept.
std::string outcome(const Result<LocalReply>& r)
{
    if (!r)
        return "error: " + r.error().to_string();
    return std::to_string(r->status) + " " + r->body;
}

TEST(LocalHttpWire, RequestsAndAnswersByteForByte)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        std::string method;
        std::optional<std::string> json;
        bool pooled;
        bool headers_only;
        std::string answer;
        bool hold;
        std::string request;  // {P}: the port
        std::string outcome;
    };
    // The pooled row expects no Connection header, the others "Connection: close". Length 7 counts
    // the bytes of {"a":1}. In "the head only" the peer announces 100 bytes, sends 4 and holds on,
    // so waiting for the body could not give "503 ". 67108865 is 64 * 1024 * 1024 + 1; no body
    // byte follows and the connection stays open, so that error has to come from the announced
    // length.
    const Case cases[] = {
        {"GET", "GET", std::nullopt, false, false, ok, false,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "200 ok"},
        {"POST with a body, pooled", "POST", "{\"a\":1}", true, false, ok, false,
         "POST /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n"
         "{\"a\":1}",
         "200 ok"},
        {"POST without a body", "POST", std::nullopt, false, false, ok, false,
         "POST /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", "200 ok"},
        {"DELETE, another method", "DELETE", std::nullopt, false, false,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false,
         "DELETE /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "404 "},
        {"the head only", "GET", std::nullopt, false, true,
         "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npart", true,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "503 "},
        {"chunked", "GET", std::nullopt, false, false,
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "201 abc"},
        {"no answer", "GET", std::nullopt, false, false, "", false,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "error: end of stream"},
        {"no answer, the head only", "GET", std::nullopt, false, true, "", false,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "error: end of stream"},
        {"a body cut short", "GET", std::nullopt, false, false, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         false, "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n",
         "error: reading the body: partial message"},
        {"an announced body over the limit", "GET", std::nullopt, false, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", true,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "error: body limit exceeded"},
        {"a bad status line", "GET", std::nullopt, false, false, "HTTP/1.1 2x0 OK\r\n\r\n", false,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "error: bad status"},
        {"no time left", "GET", std::nullopt, false, false, "", true,
         "GET /t?x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", "error: operation timed out"},
    };
    for (const auto& c : cases) {
        OneShotPeer peer(c.answer, c.hold);
        LocalRequest r;
        r.method = c.method;
        r.port = peer.port();
        r.target = "/t?x";
        r.json_body = c.json;
        // With an empty answer and a held connection, only the limit can end this call, hence the
        // short one. The row is picked by its `what` text: renaming it there alone would put it
        // back on 5 seconds.
        r.limit = std::string(c.what) == "no time left" ? 300ms : 5000ms;
        r.headers_only = c.headers_only;
        if (c.pooled)
            r.keep_alive = std::make_shared<ConnectionPool>();
        auto got = run_co(local_http(std::move(r)));
        EXPECT_EQ(outcome(got), c.outcome) << c.what;
        std::string expected = c.request;
        // The port is known once the peer is up, so it is filled in here. Each expected request
        // needs one {P}: without it `find` gives npos and `replace` throws, and a second one would
        // stay as it is.
        expected.replace(expected.find("{P}"), 3, std::to_string(peer.port()));
        // Checked for the failing rows too: the request must have gone out whole before the error.
        EXPECT_EQ(peer.request, expected) << c.what;
    }
}

TEST(LocalHttpWire, ConnectFailures)
{
    std::uint16_t closed;
    {
        // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
        // after its port was read, so nothing listens there when the client connects and the
        // connection is refused.
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed = a.local_endpoint().port();
    }
    LocalRequest r;
    r.port = closed;
    EXPECT_EQ(outcome(run_co(local_http(std::move(r)))), "error: Connection refused");
}

}  // namespace
}  // namespace pelunox::plugins::test
