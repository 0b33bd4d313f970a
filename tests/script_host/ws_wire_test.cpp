// A script's WebSocket connections on the wire, against a raw peer: the
// upgrade request as sent (headers in order, the script's added beside the
// handshake's own, a second Host after the first), pongs, the close frame without a code, and the end of
// the stream told apart from a close.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "support/raw_peer.hpp"

using pelunox::test::Host;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One client frame: its first byte, whether it was masked, the payload.
struct Frame {
    int first = 0;
    bool masked = false;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Frame& f)
{
    return out << "{" << std::hex << f.first << std::dec << (f.masked ? " masked " : " plain ") << f.payload << "}";
}

// Reads one frame (short payloads only) from the client.
bool read_frame(tcp::socket& s, Frame& f)
{
    unsigned char head[2];
    boost::system::error_code ec;
    if (asio::read(s, asio::buffer(head), ec) != 2)
        return false;
    f.first = head[0];
    f.masked = (head[1] & 0x80) != 0;
    std::size_t length = head[1] & 0x7f;
    unsigned char mask[4] = {0, 0, 0, 0};
    if (f.masked && asio::read(s, asio::buffer(mask), ec) != 4)
        return false;
    f.payload.assign(length, '\0');
    if (length > 0 && asio::read(s, asio::buffer(f.payload), ec) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
    return true;
}

// A raw peer on 127.0.0.1 that takes one connection, keeps the upgrade
// request it reads (the key shown as "*"), accepts it and runs `script`.
class WsRawPeer : public pelunox::test::RawPeer {
public:
    explicit WsRawPeer(std::function<void(tcp::socket&)> script)
        : RawPeer([script = std::move(script)](Socket& s, std::string& head) {
              pelunox::test::accept_upgrade(s, head);
              script(s);
          })
    {}
};

TEST(WsWire, TheUpgradeRequestAsSent)
{
    struct Case {
        std::string host;  // in the URL
        std::string path;
        std::string headers;
        std::string expected;  // {P}: the port
    };
    const Case cases[] = {
        {"127.0.0.1", "/a?b", R"({"X-Test":"t"})",
         "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
         "Sec-WebSocket-Key: *\r\nSec-WebSocket-Version: 13\r\nX-Test: t\r\n\r\n"},
        {"localhost", "?x", R"({"User-Agent":"mine","Host":"h","X-N":5})",
         "GET /?x HTTP/1.1\r\nHost: localhost:{P}\r\nHost: h\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
         "Sec-WebSocket-Key: *\r\nSec-WebSocket-Version: 13\r\nUser-Agent: mine\r\n\r\n"},
    };
    for (const auto& c : cases) {
        WsRawPeer peer([](tcp::socket& s) {
            Frame f;
            read_frame(s, f);
        });
        Host h;
        std::string port = std::to_string(peer.port());
        std::string url = "ws://" + c.host + ":" + port + c.path;
        EXPECT_EQ(
            h.eval("const c = JSON.parse(await pnp.wsConnect('" + url + "', '" + c.headers +
                       "', 3000));"
                       " await pnp.wsClose(c.id); await new Promise(r => setTimeout(r, 100)); return String(c.ok);",
                   5s),
            "true");
        std::string expected = c.expected;
        for (auto at = expected.find("{P}"); at != std::string::npos; at = expected.find("{P}"))
            expected.replace(at, 3, port);
        EXPECT_EQ(peer.head, expected) << url;
    }
}

// The peer pings and sends a text; the client answers the ping at once and
// again when the script takes it, and closes with a frame that gives no
// code.
TEST(WsWire, PongsAndTheCloseFrame)
{
    std::vector<Frame> seen;
    WsRawPeer peer([&](tcp::socket& s) {
        asio::write(s, asio::buffer(std::string("\x89\x00\x81\x02hi", 6)));
        Frame f;
        while (read_frame(s, f)) {
            seen.push_back(f);
            if (f.first == 0x88)
                break;
        }
        asio::write(s, asio::buffer(std::string("\x88\x00", 2)));
    });
    Host h;
    EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('ws://127.0.0.1:" + std::to_string(peer.port()) +
                         "/', '', 3000)); const ping = await pnp.wsRecv(c.id, 2000);"
                         " const text = await pnp.wsRecv(c.id, 2000); await pnp.wsClose(c.id);"
                         " await new Promise(r => setTimeout(r, 200)); return ping + ' ' + text;",
                     5s),
              R"({"ok":true,"kind":"ping"} {"ok":true,"kind":"text","data":"hi"})");
    EXPECT_EQ(seen, (std::vector<Frame>{{0x8a, true, ""}, {0x8a, true, ""}, {0x88, true, ""}}));
}

// The end of the stream without a close frame, and a reset, are told apart
// from a close.
TEST(WsWire, TheEndOfTheStreamIsNoClose)
{
    struct Case {
        const char* what;
        bool reset;
        std::string expected;
    };
    const Case cases[] = {
        {"end", false, R"({"ok":false,"eof":true,"error":"connection closed"})"},
        {"reset", true, R"({"ok":false,"eof":true,"error":"Connection reset by peer"})"},
    };
    for (const auto& c : cases) {
        WsRawPeer peer([&](tcp::socket& s) {
            if (c.reset)
                s.set_option(asio::socket_base::linger(true, 0));
            s.close();
        });
        Host h;
        EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('ws://127.0.0.1:" + std::to_string(peer.port()) +
                             "/', '', 3000)); return await pnp.wsRecv(c.id, 2000);",
                         5s),
                  c.expected)
            << c.what;
    }
}

}  // namespace
