#pragma once
// WebSocket framing for the client side of a connection (RFC 6455): masked
// frames written into one output buffer, so that every message queued
// between two writes goes out in a single write, and a decoder of the
// server's frames working on the bytes read so far, which hands out whole
// messages without copying them where a message is one frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::browser_automation::cdp {

// Largest incoming message, and largest single frame of one.
inline constexpr size_t kMaxMessageBytes = 64u << 20;
inline constexpr size_t kMaxFrameBytes = 16u << 20;

enum class WsOpcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

using MaskKey = std::array<uint8_t, 4>;

// Appends one final, masked frame whose payload is the pieces one after
// the other.
void append_masked_frame(std::string& out, WsOpcode opcode, std::initializer_list<std::string_view> pieces,
                         MaskKey key);

// Mask keys from the system's strong random source, drawn many at a time.
class MaskKeys {
public:
    MaskKey next();

private:
    std::array<uint8_t, 1024> pool_{};
    size_t used_ = sizeof(pool_);
};

// True when the bytes are UTF-8 as a text message must be: no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool strict_utf8(std::string_view bytes);

// Decodes the frames a server sends. Read into space(), commit() what was
// read, then call next() until it asks for more.
class FrameReader {
public:
    struct Item {
        enum class Kind { NeedMore, Message, Ping, Close, Error } kind = Kind::NeedMore;
        bool text = false;         // for a message: its first frame was a text frame
        std::string_view payload;  // a message's or control frame's bytes; the error's text
    };

    explicit FrameReader(size_t max_frame = kMaxFrameBytes, size_t max_message = kMaxMessageBytes);

    // Room for the next read: at least what the frame being read still
    // needs, and never less than a good-sized read.
    std::span<char> space();
    void commit(size_t bytes);
    // Bytes that came with the handshake's response, before any read.
    void preload(std::string_view bytes);

    // The next message or control frame, an error that ends the connection,
    // or NeedMore. A payload stays valid until the next call of space() or
    // preload(), or of next() after a message.
    Item next();

private:
    Item fail(std::string_view why);

    size_t max_frame_, max_message_;
    std::vector<char> buf_;
    size_t begin_ = 0;  // first byte not yet decoded
    size_t end_ = 0;    // end of the bytes read
    size_t want_ = 0;   // bytes from begin_ that the frame at begin_ needs
    std::string message_;  // fragments of a message in progress
    bool in_message_ = false;
    bool message_text_ = false;
    bool failed_ = false;
};

}  // namespace pelunox::browser_automation::cdp
