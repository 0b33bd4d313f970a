/*
 * Computes a keyed 64-bit hash by mixing the input, as little-endian 8-byte words, into a
 * four-word state and folding that state at the end.
 */
#include "memory/siphash.hpp"

#include <cstring>

namespace pelunox::memory {

namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Reads at most 8 bytes, one by one, so the value depends on neither byte order nor alignment.
uint64_t load_le(const unsigned char* p, size_t n)
{
    uint64_t out = 0;
    for (size_t i = 0; i < n; ++i)
        out |= static_cast<uint64_t>(p[i]) << (8 * i);
    return out;
}

}  // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1)
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t whole = n - n % 8;
    for (size_t i = 0; i < whole; i += 8)
        s.absorb(load_le(p + i, 8));
    // The tail has at most 7 bytes, which leaves the top byte for the length: 10 input bytes give
    // 2 tail bytes and 10 << 56.
    uint64_t last = load_le(p + whole, n - whole) | (static_cast<uint64_t>(n & 0xff) << 56);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace pelunox::memory
