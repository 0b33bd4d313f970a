#include "api/files/decode.hpp"

#include <cstdint>

#include "core/text/utf8.hpp"

namespace pelunox::api::files {

namespace {

std::uint32_t byte_at(std::string_view b, std::size_t i)
{
    return static_cast<unsigned char>(b[i]);
}

std::uint32_t unit16(std::string_view b, std::size_t i, bool little)
{
    return little ? byte_at(b, i) | byte_at(b, i + 1) << 8 : byte_at(b, i) << 8 | byte_at(b, i + 1);
}

bool starts_with_bytes(std::string_view b, std::string_view mark)
{
    return b.size() >= mark.size() && b.substr(0, mark.size()) == mark;
}

DecodedText text_result(std::string text, const char* label)
{
    return {std::move(text), label, false};
}

}  // namespace

bool valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Char c = utf8_decode(bytes, i);
        if (!c.valid)
            return false;
        i += c.size;
    }
    return true;
}

std::string fs_utf16_lossy(std::string_view bytes, bool little_endian)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t n = bytes.size() / 2 * 2;
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t u = unit16(bytes, i, little_endian);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            std::uint32_t low = unit16(bytes, i + 2, little_endian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

std::string fs_utf32_lossy(std::string_view bytes, bool little_endian)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t n = bytes.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        std::uint32_t u = little_endian ? byte_at(bytes, i) | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2) << 16 |
                                              byte_at(bytes, i + 3) << 24
                                        : byte_at(bytes, i) << 24 | byte_at(bytes, i + 1) << 16 |
                                              byte_at(bytes, i + 2) << 8 | byte_at(bytes, i + 3);
        bool scalar = u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
        utf8_append(out, scalar ? u : 0xFFFD);
    }
    return out;
}

DecodedText fs_decode_text(std::string_view b)
{
    using namespace std::string_view_literals;
    if (starts_with_bytes(b, "\xEF\xBB\xBF"sv) && valid_utf8(b.substr(3)))
        return text_result(std::string(b.substr(3)), "utf-8-bom");
    if (starts_with_bytes(b, "\xFF\xFE\x00\x00"sv))
        return text_result(fs_utf32_lossy(b.substr(4), true), "utf-32le");
    if (starts_with_bytes(b, "\x00\x00\xFE\xFF"sv))
        return text_result(fs_utf32_lossy(b.substr(4), false), "utf-32be");
    if (starts_with_bytes(b, "\xFF\xFE"sv))
        return text_result(fs_utf16_lossy(b.substr(2), true), "utf-16le");
    if (starts_with_bytes(b, "\xFE\xFF"sv))
        return text_result(fs_utf16_lossy(b.substr(2), false), "utf-16be");

    std::size_t n = b.size();
    bool wide_capable = n >= 4 && n % 2 == 0;
    bool utf8 = valid_utf8(b);
    bool has_zero = b.find('\0') != std::string_view::npos;
    if (utf8 && (!has_zero || !wide_capable))
        return text_result(std::string(b), "utf-8");
    DecodedText binary{"", "binary", true};
    if (!utf8 && !wide_capable)
        return binary;
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    std::size_t t = n / 10;
    if (even <= t && odd <= t)
        return utf8 ? text_result(std::string(b), "utf-8") : binary;
    bool little = odd > even;
    return text_result(fs_utf16_lossy(b, little), little ? "utf-16le" : "utf-16be");
}

}  // namespace pelunox::api::files
