// A remote app's calls and event streams on the wire, against a raw relay:
// the webhook request bytes (request line, headers in order, the length),
// what comes back of each answer, and the socket entry's upgrade request
// and first frame.

#include <gtest/gtest.h>

#include "remote_fixture.hpp"
#include "support/raw_peer.hpp"

namespace pelunox::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The relay's side: one connection, its request kept (support/raw_peer.hpp).
using RawRelay = RawPeer;

std::string with_port(std::string text, unsigned short port)
{
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, std::to_string(port));
    return text;
}

TEST(RemoteWire, WebhookCallsByteForByte)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        std::string method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string answer;
        bool hold;            // the relay keeps the connection after its answer
        std::string request;  // {P}: the port
        unsigned status;
        std::string returned;  // the body that comes back
        std::string type;
    };
    const Case cases[] = {
        {"GET",
         "GET",
         "",
         {{"Cookie", "k=v"}, {"Authorization", "Bearer t"}},
         ok,
         false,
         "GET /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         200,
         "ok",
         "text/plain"},
        {"POST with a body",
         "POST",
         R"({"a":1})",
         {{"Content-Type", "application/json"}},
         ok,
         false,
         "POST /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\ncontent-type: application/json\r\n"
         "x-entry-secret: s3\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
         200,
         "ok",
         "text/plain"},
        {"POST without a body",
         "POST",
         "",
         {},
         ok,
         false,
         "POST /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         200,
         "ok",
         "text/plain"},
        {"another method",
         "PROPFIND",
         "",
         {},
         "HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n",
         false,
         "PROPFIND /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         207,
         "",
         "application/json"},
        {"chunked",
         "GET",
         "",
         {},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false,
         "GET /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         200,
         "abc",
         "application/json"},
        {"no answer",
         "GET",
         "",
         {},
         "",
         false,
         "GET /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         502,
         R"({"error":"bridge unreachable: end of stream"})",
         "application/json"},
        {"a body cut short",
         "GET",
         "",
         {},
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         false,
         "GET /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         502,
         R"({"error":"remote answer unreadable: partial message"})",
         "application/json"},
        {"a bad head",
         "GET",
         "",
         {},
         "HTTP/1.1 2x0 OK\r\n\r\n",
         false,
         "GET /webhook/e1/api/t/1?x=%20y&z HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nx-entry-secret: s3\r\n\r\n",
         502,
         R"({"error":"bridge unreachable: bad status"})",
         "application/json"},
    };
    RemoteApi a;
    a.shares({Json{{"service", "b"}, {"api_entry", "e1"}, {"api_secret", "s3"}}});
    a.activate("b");
    for (const auto& c : cases) {
        RawRelay relay([&](tcp::socket& s, const std::string&) {
            boost::system::error_code ec;
            asio::write(s, asio::buffer(c.answer), ec);
            if (c.hold) {
                char byte;
                s.read_some(asio::buffer(&byte, 1), ec);
            }
        });
        a.relay_at(relay.port());
        auto r = a.call(c.method, "/api/t/1?x=%20y&z", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.returned) << c.what;
        EXPECT_EQ(r.header("content-type"), c.type) << c.what;
        EXPECT_EQ(relay.request, with_port(c.request, relay.port())) << c.what;
    }
}

// A HEAD call reads the answer's head only, whatever length it announces.
TEST(RemoteWire, AHeadCallReadsTheHeadOnly)
{
    RemoteApi a;
    a.shares({Json{{"service", "b"}, {"api_entry", "e1"}}});
    a.activate("b");
    RawRelay relay([](tcp::socket& s, const std::string&) {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(std::string("HTTP/1.1 204 No Content\r\nX-A: 1\r\nContent-Length: 100\r\n\r\n")),
                    ec);
        char byte;
        s.read_some(asio::buffer(&byte, 1), ec);
    });
    a.relay_at(relay.port());
    auto r = a.call("HEAD", "/api/t");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(relay.request, with_port("HEAD /webhook/e1/api/t HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n", relay.port()));
}

// The socket entry's upgrade request, and the subscribe frame after it.
TEST(RemoteWire, TheStreamsUpgradeAndSubscribe)
{
    RemoteApi a;
    a.shares({Json{{"service", "b"}, {"api_entry", "e1"}, {"stream_entry", "s1"}, {"api_secret", "a+b&c=d"}}});
    a.activate("b");
    std::string head_seen;
    std::string first_frame;
    RawRelay relay([&](tcp::socket& s, const std::string& head) {
        head_seen = head;
        accept_upgrade(s, head_seen);
        boost::system::error_code ec;
        unsigned char h[2];
        unsigned char mask[4];
        if (asio::read(s, asio::buffer(h), ec) != 2 || asio::read(s, asio::buffer(mask), ec) != 4)
            return;
        std::string payload(h[1] & 0x7f, '\0');
        asio::read(s, asio::buffer(payload), ec);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        first_frame = std::to_string(h[0]) + " " + std::to_string(h[1] & 0x80) + " " + payload;
        // The relay ends the connection: the stream ends.
    });
    a.relay_at(relay.port());
    auto r = a.call("GET", "/api/remote/b/api/sessions/x/events");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(head_seen, with_port("GET /socket/s1?secret=a%2Bb%26c%3Dd HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n"
                                   "Upgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: *\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n",
                                   relay.port()));
    EXPECT_EQ(first_frame, R"(129 128 {"type":"subscribe","sid":"x"})");
}

}  // namespace
}  // namespace pelunox::test
