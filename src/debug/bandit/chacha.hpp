#pragma once
// The ChaCha stream cipher as a random generator: a 256-bit key, a 64-bit
// block counter and a zero stream id; the rounds are a parameter (the
// debug engine uses 12, RFC 8439 checks the block function at 20).

#include <array>
#include <cstdint>

namespace pelunox::debug::bandit {

class ChaCha {
public:
    ChaCha(const std::array<uint8_t, 32>& key, int rounds);
    // Keyed from the operating system's secure random source.
    static ChaCha from_os_random(int rounds);

    // The block function on a whole 16-word input state.
    static std::array<uint32_t, 16> block(const std::array<uint32_t, 16>& input, int rounds);

    uint32_t next_u32();
    // Two words, the first as the low half.
    uint64_t next_u64();
    // A uniform draw in [0, 1): the top 53 bits of next_u64() times 2^-53.
    double next_unit();

private:
    std::array<uint32_t, 16> state_{};
    std::array<uint32_t, 16> out_{};
    int rounds_;
    int used_ = 16;
};

}  // namespace pelunox::debug::bandit
