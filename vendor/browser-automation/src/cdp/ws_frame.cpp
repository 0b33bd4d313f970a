#include "browser-automation/src/cdp/ws_frame.hpp"

#include <algorithm>
#include <cstring>
#include <random>

#include <openssl/rand.h>

namespace pelunox::browser_automation::cdp {

namespace {

// Reads are at least this large; a buffer grown past the keep size for a
// large message goes back to the read size once it is empty.
constexpr size_t kReadBytes = 64u << 10;
constexpr size_t kKeepBytes = 1u << 20;

uint64_t load64(const char* at)
{
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Copies `n` bytes masked with the key, starting at key byte `phase`;
// eight bytes at a time.
void copy_masked(char* dst, const char* src, size_t n, const MaskKey& key, size_t phase)
{
    uint8_t pattern[8];
    for (size_t i = 0; i < 8; ++i)
        pattern[i] = key[(phase + i) % 4];
    const uint64_t wide = load64(reinterpret_cast<const char*>(pattern));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t v = load64(src + i) ^ wide;
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        dst[i] = char(uint8_t(src[i]) ^ pattern[i % 8]);
}

}  // namespace

void append_masked_frame(std::string& out, WsOpcode opcode, std::initializer_list<std::string_view> pieces,
                         MaskKey key)
{
    size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    char header[14];
    size_t used = 0;
    header[used++] = char(0x80 | uint8_t(opcode));
    if (total < 126) {
        header[used++] = char(0x80 | total);
    } else if (total <= 0xffff) {
        header[used++] = char(0x80 | 126);
        header[used++] = char(total >> 8);
        header[used++] = char(total & 0xff);
    } else {
        header[used++] = char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header[used++] = char(uint64_t(total) >> shift & 0xff);
    }
    std::memcpy(header + used, key.data(), key.size());
    used += key.size();
    const size_t start = out.size();
    // (resize_and_overwrite of libstdc++ 12 sets a wrong size.)
    out.resize(start + used + total);
    char* data = out.data();
    std::memcpy(data + start, header, used);
    size_t at = start + used;
    for (std::string_view piece : pieces) {
        copy_masked(data + at, piece.data(), piece.size(), key, (at - start - used) % 4);
        at += piece.size();
    }
}

MaskKey MaskKeys::next()
{
    if (used_ + 4 > pool_.size()) {
        if (RAND_bytes(pool_.data(), int(pool_.size())) != 1) {
            std::random_device device;
            for (auto& b : pool_)
                b = uint8_t(device());
        }
        used_ = 0;
    }
    MaskKey key;
    std::memcpy(key.data(), pool_.data() + used_, key.size());
    used_ += key.size();
    return key;
}

bool strict_utf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && (load64(bytes.data() + i) & 0x8080808080808080ull) == 0) {
            i += 8;
            continue;
        }
        const uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The range the second byte must fall in, and how many bytes follow.
        uint8_t lo = 0x80, hi = 0xbf;
        size_t follow;
        if (b >= 0xc2 && b <= 0xdf) {
            follow = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            follow = 2;
            if (b == 0xe0) lo = 0xa0;
            if (b == 0xed) hi = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            follow = 3;
            if (b == 0xf0) lo = 0x90;
            if (b == 0xf4) hi = 0x8f;
        } else {
            return false;
        }
        if (i + follow >= n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= follow; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += follow + 1;
    }
    return true;
}

FrameReader::FrameReader(size_t max_frame, size_t max_message)
    : max_frame_(max_frame), max_message_(max_message), buf_(kReadBytes)
{
}

std::span<char> FrameReader::space()
{
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (want_ == 0 && buf_.size() > kKeepBytes)
            std::vector<char>(kReadBytes).swap(buf_);
    }
    const size_t room_wanted = std::max(want_, end_ - begin_ + kReadBytes / 4);
    if (begin_ > 0 && buf_.size() - begin_ < room_wanted) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buf_.size() - begin_ < room_wanted)
        buf_.resize(std::max(begin_ + room_wanted, std::min(buf_.size() * 2, begin_ + max_frame_ + 14)));
    return {buf_.data() + end_, buf_.size() - end_};
}

void FrameReader::commit(size_t bytes)
{
    end_ += bytes;
}

void FrameReader::preload(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto room = space();
        const size_t n = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        bytes.remove_prefix(n);
    }
}

FrameReader::Item FrameReader::fail(std::string_view why)
{
    failed_ = true;
    message_.assign(why);
    return {Item::Kind::Error, false, message_};
}

FrameReader::Item FrameReader::next()
{
    if (failed_)
        return {Item::Kind::Error, false, message_};
    if (!in_message_ && message_.capacity() > kKeepBytes)
        std::string().swap(message_);
    for (;;) {
        const size_t avail = end_ - begin_;
        const auto* p = reinterpret_cast<const uint8_t*>(buf_.data() + begin_);
        if (avail < 2) {
            want_ = 2;
            return {};
        }
        const size_t header = (p[1] & 0x7f) == 126 ? 4 : (p[1] & 0x7f) == 127 ? 10 : 2;
        if (avail < header) {
            want_ = header;
            return {};
        }
        uint64_t len = p[1] & 0x7f;
        if (header == 4)
            len = uint64_t(p[2]) << 8 | p[3];
        else if (header == 10)
            for (size_t k = 2; k < 10; ++k)
                len = (k == 2 ? 0 : len << 8) | p[k];
        const bool fin = p[0] & 0x80;
        const auto op = WsOpcode(p[0] & 0x0f);
        if (p[0] & 0x70)
            return fail("reserved bits set in a frame");
        if (p[1] & 0x80)
            return fail("masked frame from the server");
        if (uint8_t(op) >= 8) {
            if (op != WsOpcode::Close && op != WsOpcode::Ping && op != WsOpcode::Pong)
                return fail("unknown opcode");
            if (!fin || len > 125)
                return fail("fragmented or long control frame");
        } else {
            if (op != WsOpcode::Continuation && op != WsOpcode::Text && op != WsOpcode::Binary)
                return fail("unknown opcode");
            if ((op == WsOpcode::Continuation) != in_message_)
                return fail(in_message_ ? "new message before the last one ended" : "continuation without a message");
            if (len > max_frame_)
                return fail("frame too large");
            if ((in_message_ ? message_.size() : 0) + len > max_message_)
                return fail("message too large");
        }
        if (avail - header < len) {
            want_ = header + size_t(len);
            return {};
        }
        want_ = 0;
        const std::string_view payload(buf_.data() + begin_ + header, size_t(len));
        begin_ += header + size_t(len);

        if (op == WsOpcode::Pong)
            continue;
        if (op == WsOpcode::Ping || op == WsOpcode::Close)
            return {op == WsOpcode::Ping ? Item::Kind::Ping : Item::Kind::Close, false, payload};
        std::string_view whole = payload;
        if (op != WsOpcode::Continuation)
            message_text_ = op == WsOpcode::Text;
        if (!fin || in_message_) {
            if (!in_message_)
                message_.clear();
            message_.append(payload);
            in_message_ = !fin;
            if (!fin)
                continue;
            whole = message_;
        }
        if (message_text_ && !strict_utf8(whole))
            return fail("text message is not valid UTF-8");
        return {Item::Kind::Message, message_text_, whole};
    }
}

}  // namespace pelunox::browser_automation::cdp
