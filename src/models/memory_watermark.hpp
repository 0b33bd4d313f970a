#pragma once
// How far memory extraction has read a session, and the profile stamp of a
// company, kept together in one map in memory (a restart starts empty).

#include <cstdint>
#include <optional>

namespace pelunox::models {

struct SessionWatermark {
    // Session keys: messages with content already covered; only grows.
    uint64_t processed = 0;
    // Profile keys: automatic memories of the company at its last rebuild.
    std::optional<uint64_t> persona_count;
};

}  // namespace pelunox::models
