/*
 * Expands a key into a stream of random words. The constructor lays out the 16-word state, block()
 * mixes a copy of it, and next_u32() serves the result word by word, refilling when it runs out.
 * The other draws are built on next_u32(), so the same key, rounds and order of calls give the
 * same numbers.
 */
#include "debug/bandit/chacha.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pelunox::debug::bandit {

namespace {

constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::array<uint32_t, 16>& x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaCha::ChaCha(const std::array<uint8_t, 32>& key, int rounds) : rounds_(rounds)
{
    state_[0] = 0x61707865;
    state_[1] = 0x3320646e;
    state_[2] = 0x79622d32;
    state_[3] = 0x6b206574;
    // Key bytes are read little-endian on every machine: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 8; ++i)
        state_[4 + i] = uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
                        uint32_t(key[4 * i + 3]) << 24;
    // Words 12 and 13: the block counter; 14 and 15: the stream id, zero.
}

ChaCha ChaCha::from_os_random(int rounds)
{
    std::array<uint8_t, 32> key{};
    size_t got = 0;
    while (got < key.size()) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what it has.
        ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    return ChaCha(key, rounds);
}

std::array<uint32_t, 16> ChaCha::block(const std::array<uint32_t, 16>& input, int rounds)
{
    std::array<uint32_t, 16> x = input;
    // One pass is two rounds, columns and then diagonals, so an odd count is rounded up: 7 runs 8.
    for (int i = 0; i < rounds; i += 2) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i)
        x[i] += input[i];
    return x;
}

uint32_t ChaCha::next_u32()
{
    // used_ starts at 16, so the first call makes block 0. The counter's low word carries into
    // word 13 when it wraps.
    if (used_ == 16) {
        out_ = block(state_, rounds_);
        if (++state_[12] == 0)
            ++state_[13];
        used_ = 0;
    }
    return out_[used_++];
}

uint64_t ChaCha::next_u64()
{
    // Separate statements fix the order of the two draws, which a single expression would leave
    // open.
    uint64_t low = next_u32();
    uint64_t high = next_u32();
    return high << 32 | low;
}

double ChaCha::next_unit()
{
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

}  // namespace pelunox::debug::bandit
