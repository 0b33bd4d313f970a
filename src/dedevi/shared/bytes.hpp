#pragma once
// Little-endian reads from file buffers of the binary formats. Every offset
// and length is 64-bit and goes through fits(), so 32-bit file fields added
// together can neither wrap nor reach past the buffer; a read that does not
// fit gives nothing (or 0 for the _or0 forms).

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace pelunox::dedevi::bytes {

// Whether [offset, offset + length) lies inside the buffer.
inline bool fits(std::string_view buffer, uint64_t offset, uint64_t length)
{
    return offset <= buffer.size() && length <= buffer.size() - offset;
}

// The raw reads are a single load on a little-endian machine, and always
// inlined: record walks read headers by the hundred thousand, and the
// compiler neither merged the bytes nor kept the call away on its own.
template <typename T>
[[gnu::always_inline]] inline T raw_le(std::string_view b, uint64_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = std::byteswap(v);
    return v;
}
[[gnu::always_inline]] inline uint8_t raw_u8(std::string_view b, uint64_t at) { return uint8_t(b[at]); }
[[gnu::always_inline]] inline uint16_t raw_u16(std::string_view b, uint64_t at) { return raw_le<uint16_t>(b, at); }
[[gnu::always_inline]] inline uint32_t raw_u32(std::string_view b, uint64_t at) { return raw_le<uint32_t>(b, at); }

inline std::optional<uint8_t> u8(std::string_view b, uint64_t at)
{
    return fits(b, at, 1) ? std::optional<uint8_t>(raw_u8(b, at)) : std::nullopt;
}
inline std::optional<uint16_t> u16(std::string_view b, uint64_t at)
{
    return fits(b, at, 2) ? std::optional<uint16_t>(raw_u16(b, at)) : std::nullopt;
}
inline std::optional<uint32_t> u32(std::string_view b, uint64_t at)
{
    return fits(b, at, 4) ? std::optional<uint32_t>(raw_u32(b, at)) : std::nullopt;
}

inline uint8_t u8_or0(std::string_view b, uint64_t at) { return u8(b, at).value_or(0); }
inline uint16_t u16_or0(std::string_view b, uint64_t at) { return u16(b, at).value_or(0); }
inline uint32_t u32_or0(std::string_view b, uint64_t at) { return u32(b, at).value_or(0); }

// The bytes [offset, offset + length), or nothing when they do not fit.
inline std::optional<std::string_view> slice(std::string_view b, uint64_t offset, uint64_t length)
{
    if (!fits(b, offset, length))
        return std::nullopt;
    return b.substr(size_t(offset), size_t(length));
}

}  // namespace pelunox::dedevi::bytes
