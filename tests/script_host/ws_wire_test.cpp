// A script's WebSocket connections on the wire, against a raw peer: the
// upgrade request as sent (headers in order, the script's added beside the
// handshake's own, a second Host after the first), pongs, the close frame without a code, and the end of
// the stream told apart from a close.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "host_fixture.hpp"

using pelunox::test::Host;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string accept_value(const std::string& key)
{
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), n);
}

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
class WsRawPeer {
public:
    explicit WsRawPeer(std::function<void(tcp::socket&)> script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          thread_([this, script = std::move(script)] {
              tcp::socket s(io_);
              boost::system::error_code ec;
              acceptor_.accept(s, ec);
              if (ec)
                  return;
              std::string data;
              std::size_t n = asio::read_until(s, asio::dynamic_buffer(data), "\r\n\r\n", ec);
              if (ec)
                  return;
              head = data.substr(0, n);
              std::string key;
              if (auto at = head.find("Sec-WebSocket-Key: "); at != std::string::npos) {
                  auto end = head.find("\r\n", at);
                  key = head.substr(at + 19, end - at - 19);
                  head.replace(at + 19, end - at - 19, "*");
              }
              std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " + accept_value(key) + "\r\n\r\n";
              asio::write(s, asio::buffer(answer), ec);
              script(s);
          })
    {}
    ~WsRawPeer()
    {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    std::string head;

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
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
        EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('" + url + "', '" + c.headers + "', 3000));"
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
    EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('ws://127.0.0.1:" + std::to_string(peer.port())
                         + "/', '', 3000)); const ping = await pnp.wsRecv(c.id, 2000);"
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
        EXPECT_EQ(h.eval("const c = JSON.parse(await pnp.wsConnect('ws://127.0.0.1:" + std::to_string(peer.port())
                             + "/', '', 3000)); return await pnp.wsRecv(c.id, 2000);",
                         5s),
                  c.expected)
            << c.what;
    }
}

}  // namespace
