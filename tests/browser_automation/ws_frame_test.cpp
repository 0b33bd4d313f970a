/*
 * Checks the WebSocket layer in both directions, from the opening handshake to single frames.
 * Client frames made by append_masked_frame are taken apart again by unmask_all, a small decoder
 * independent of the reader. Server bytes are built with server_frame and run through read_all,
 * which drives a FrameReader as a connection would: take items until it needs more, ask for space,
 * copy bytes in, commit them. Strict UTF-8 checking and the checks on the handshake answer are
 * tested directly.
 */
#include "browser-automation/src/cdp/ws_frame.hpp"
#include "browser-automation/src/cdp/ws_handshake.hpp"

#include <cstring>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <gtest/gtest.h>

#include "support/cdp_peer.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

using test::server_frame;

// A header announcing `size` bytes, without them.
std::string long_header(uint8_t first_byte, uint64_t size)
{
    // A second byte of 127 has the mask bit clear and says that a 64-bit length follows.
    std::string out{char(first_byte), char(127)};
    // The length goes out with its highest byte first, as the protocol requires. For 1 << 63 that
    // is 0x80 followed by seven zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(char(size >> shift & 0xff));
    return out;
}

// One client frame after unmasking. The first byte is kept whole, so a test can check the
// final-frame bit and the opcode together: 0x81 is a complete text frame.
struct Decoded {
    uint8_t first_byte;
    std::string payload;
};

// Undoes the client's framing, checking that every frame is masked.
std::vector<Decoded> unmask_all(std::string_view bytes)
{
    std::vector<Decoded> out;
    while (!bytes.empty()) {
        // The shortest masked frame is two header bytes and a four-byte key with no payload.
        EXPECT_GE(bytes.size(), 6u);
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise turn
        // negative and spoil the length arithmetic.
        const auto at = [&](size_t i) { return uint8_t(bytes[i]); };
        EXPECT_TRUE(at(1) & 0x80) << "client frames are masked";
        // The low seven bits are the length itself up to 125. The values 126 and 127 instead
        // announce a length in the next two or eight bytes, and header then moves to where the key
        // starts.
        uint64_t len = at(1) & 0x7f;
        size_t header = 2;
        if (len == 126) {
            len = uint64_t(at(2)) << 8 | at(3);
            header = 4;
        } else if (len == 127) {
            len = 0;
            for (size_t k = 2; k < 10; ++k)
                len = len << 8 | at(k);
            header = 10;
        }
        const std::string_view key = bytes.substr(header, 4);
        std::string payload(bytes.substr(header + 4, len));
        // The key repeats every four bytes, counted from the start of this payload, so payload
        // byte 5 uses key byte 1.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ key[i % 4]);
        out.push_back({at(0), std::move(payload)});
        bytes.remove_prefix(header + 4 + len);
    }
    return out;
}

// Feeds the bytes in pieces of `step` and gives what the reader made of
// them, one line per item: "text:...", "binary:...", "ping:...",
// "close:<size>", "error:...".
std::vector<std::string> read_all(std::string_view bytes, size_t step, FrameReader reader = FrameReader())
{
    std::vector<std::string> out;
    using Kind = FrameReader::Item::Kind;
    for (size_t fed = 0;;) {
        // Takes out everything the reader can already give before adding bytes, since one piece
        // may complete several frames. Payloads are copied into strings before next() is called
        // again.
        for (auto item = reader.next(); item.kind != Kind::NeedMore; item = reader.next()) {
            switch (item.kind) {
            case Kind::Message: out.push_back((item.text ? "text:" : "binary:") + std::string(item.payload)); break;
            case Kind::Ping: out.push_back("ping:" + std::string(item.payload)); break;
            case Kind::Close: out.push_back("close:" + std::to_string(item.payload.size())); break;
            // An error ends the reading at once, so it is the last entry; the tests for broken
            // frames rely on that by looking at back().
            default: out.push_back("error:" + std::string(item.payload)); return out;
            }
        }
        // Tested after the inner loop, so items completed by the last piece are still collected.
        if (fed == bytes.size())
            return out;
        // The room offered may be smaller than the step, so the smallest of room, step and
        // remaining bytes is copied. The reader has to offer at least one byte here, or the loop
        // would not advance.
        auto room = reader.space();
        const size_t n = std::min({room.size(), step, bytes.size() - fed});
        std::memcpy(room.data(), bytes.data() + fed, n);
        reader.commit(n);
        fed += n;
    }
}

TEST(WsFrames, ClientFramesAreMaskedAndCarryTheirLength)
{
    MaskKeys keys;
    std::string wire;
    // The sizes sit on both sides of each change in length encoding: 125 is the last to fit in
    // seven bits, 126 and 65535 bound the two-byte form, and 65536 is the first to need eight
    // bytes.
    const size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 100003};
    for (size_t size : sizes) {
        // For 100003 bytes the first piece below has 33334, which leaves 2 over when divided by 4,
        // so the second piece has to start with key byte 2. Restarting the key at the seam would
        // garble the rest.
        std::string body(size, 'x');
        for (size_t i = 0; i < size; ++i)
            body[i] = char('a' + i % 26);
        // Two pieces of odd lengths: the mask runs on across the seam.
        append_masked_frame(wire, WsOpcode::Text, {std::string_view(body).substr(0, size / 3), std::string_view(body).substr(size / 3)},
                            keys.next());
    }
    append_masked_frame(wire, WsOpcode::Pong, {"p"}, keys.next());
    auto frames = unmask_all(wire);
    ASSERT_EQ(frames.size(), std::size(sizes) + 1);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(frames[i].first_byte, 0x81) << sizes[i];
        ASSERT_EQ(frames[i].payload.size(), sizes[i]);
        // ASSERT stops at the first wrong byte instead of reporting thousands.
        for (size_t k = 0; k < sizes[i]; ++k)
            ASSERT_EQ(frames[i].payload[k], char('a' + k % 26)) << sizes[i] << " at " << k;
    }
    EXPECT_EQ(frames.back().first_byte, 0x8a);
    EXPECT_EQ(frames.back().payload, "p");
}

TEST(WsFrames, MessagesComeWholeHoweverTheBytesArrive)
{
    // Longer than 65535 bytes, so its header needs the 64-bit length.
    const std::string big(70000, 'b');
    const std::string wire = server_frame(0x81, R"({"id":1})") + server_frame(0x82, "bin") +
                             // a fragmented text with a ping and a pong between its parts
                             server_frame(0x01, "fr") + server_frame(0x89, "hi") + server_frame(0x8a, "") +
                             server_frame(0x00, "ag") + server_frame(0x80, "ment") + server_frame(0x81, big) +
                             server_frame(0x88, std::string("\x03\xe8", 2));
    // The ping comes before "fragment" because that message is complete only with its 0x80 frame.
    // The pong leaves no entry, and the close carries its two-byte status code.
    const std::vector<std::string> expected = {R"(text:{"id":1})", "binary:bin", "ping:hi", "text:fragment",
                                               "text:" + big, "close:2"};
    // One read for everything, a byte at a time, and reads that split
    // headers and payloads at odd places.
    for (size_t step : {wire.size(), size_t(1), size_t(3), size_t(4093)})
        EXPECT_EQ(read_all(wire, step), expected) << "step " << step;
}

TEST(WsFrames, BrokenFramesEndTheConnection)
{
    const std::string sixteen_mib(kMaxFrameBytes, 'x');
    struct Case {
        std::string wire;
        const char* error;
    };
    // The first literal is split because a hex escape would otherwise swallow the letters "abcd"
    // as further digits. Its 0x82 is the mask bit plus a length of 2. Among the control frames,
    // 0x09 is a ping without the final bit, and 126 bytes is one over the 125 a control frame may
    // carry.
    const Case cases[] = {
        {"\x81\x82" "abcd" "xy", "masked frame from the server"},
        {server_frame(0xc1, "x"), "reserved bits set in a frame"},
        {server_frame(0x83, "x"), "unknown opcode"},
        {server_frame(0x8b, "x"), "unknown opcode"},
        {server_frame(0x09, "x"), "fragmented or long control frame"},
        {server_frame(0x89, std::string(126, 'p')), "fragmented or long control frame"},
        {server_frame(0x80, "x"), "continuation without a message"},
        {server_frame(0x01, "a") + server_frame(0x81, "b"), "new message before the last one ended"},
        // Refused from the header alone: nothing of the payload is awaited.
        {long_header(0x81, kMaxFrameBytes + 1), "frame too large"},
        {long_header(0x81, uint64_t(1) << 63), "frame too large"},
        {server_frame(0x81, "caf\xc3"), "text message is not valid UTF-8"},
        {server_frame(0x01, "caf\xc3") + server_frame(0x80, "\xa9!") + server_frame(0x81, "\xed\xa0\x80"),
         "text message is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        auto items = read_all(c.wire, 1 << 20);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), std::string("error:") + c.error) << c.error;
    }
    // A message of several frames is held to its own limit (small ones
    // here: 4-byte frames, 10-byte messages).
    const std::string ten = server_frame(0x01, "abcd") + server_frame(0x00, "efgh") + server_frame(0x80, "ij");
    // Both limits are inclusive: frames of 4, 4 and 2 bytes add up to exactly 10. The next check
    // ends with 3 bytes instead, and 11 is refused.
    EXPECT_EQ(read_all(ten, 3, FrameReader(4, 10)), std::vector<std::string>{"text:abcdefghij"});
    EXPECT_EQ(read_all(ten + server_frame(0x01, "abcd") + server_frame(0x00, "efgh") + server_frame(0x80, "ijk"), 3,
                       FrameReader(4, 10))
                  .back(),
              "error:message too large");
    // Five bytes would fit the message limit, but the frame limit applies first.
    EXPECT_EQ(read_all(server_frame(0x81, "abcde"), 3, FrameReader(4, 10)).back(), "error:frame too large");

    // At the limits themselves all is well; a binary message need not be
    // UTF-8 (the client skips it).
    auto at_limit = read_all(server_frame(0x82, sixteen_mib) + server_frame(0x82, "\xff"), 1 << 20);
    ASSERT_EQ(at_limit.size(), 2u);
    EXPECT_EQ(at_limit[0].size(), std::string("binary:").size() + kMaxFrameBytes);
    EXPECT_EQ(at_limit[1], "binary:\xff");
}

TEST(WsFrames, TextMustBeStrictUtf8)
{
    // In the last case seven letters put 0xc3 in the eighth byte and the wrong follower in the
    // ninth, so the broken sequence lies across the edge of an eight-byte step.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii, long enough for the eight-byte steps", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
        {"\xc0\x80", false},          // overlong NUL
        {"\xe0\x80\xaf", false},      // overlong slash
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"ab\xe2\x82", false},        // cut short
        {"\x80", false},
        {"abcdefg\xc3(", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(strict_utf8(text), ok) << text;
}

TEST(WsHandshake, RequestAndAnswer)
{
    WsUrl url;
    url.host = "127.0.0.1";
    url.port = 9222;
    url.target = "/devtools/browser/abc";
    EXPECT_EQ(handshake_request(url, "dGhlIHNhbXBsZSBub25jZQ=="),
              "GET /devtools/browser/abc HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n"
              "Connection: upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Sixteen bytes in base64 take 24 characters, padding included.
    EXPECT_EQ(new_handshake_key().size(), 24u);
    EXPECT_NE(new_handshake_key(), new_handshake_key());

    namespace http = boost::beast::http;
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The key and this answer are the example pair from RFC 6455, so the result is checked against
    // the standard rather than against the code itself.
    EXPECT_EQ(expected_accept(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // Builds an HTTP/1.1 answer and checks it against the key. A null argument leaves that header
    // out, and a check that returns no error text becomes "ok".
    auto answer = [&](unsigned status, const char* upgrade, const char* connection, const char* accept) {
        http::response<http::empty_body> response{http::status(status), 11};
        if (upgrade) response.set(http::field::upgrade, upgrade);
        if (connection) response.set(http::field::connection, connection);
        if (accept) response.set(http::field::sec_websocket_accept, accept);
        return check_handshake_response(response, key).value_or("ok");
    };
    const char* good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    EXPECT_EQ(answer(101, "websocket", "Upgrade", good), "ok");
    // Header values are compared without regard to case, and upgrade may be one entry in a
    // Connection list.
    EXPECT_EQ(answer(101, "WebSocket", "keep-alive, upgrade", good), "ok");
    // The status is judged before the headers: all three are missing here, yet the error names the
    // 404.
    EXPECT_EQ(answer(404, nullptr, nullptr, nullptr), "HTTP error: 404 Not Found");
    EXPECT_EQ(answer(101, nullptr, "Upgrade", good), "WebSocket protocol error: no Upgrade: websocket");
    EXPECT_EQ(answer(101, "websocket", "close", good), "WebSocket protocol error: no Connection: upgrade");
    EXPECT_EQ(answer(101, "websocket", "Upgrade", "AAAA"), "WebSocket protocol error: wrong Sec-WebSocket-Accept");
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp
