/*
 * Reads the adjustable system clock, so a later call can return a smaller value.
 */
#include "llm/config.hpp"

#include <chrono>

namespace pelunox::llm {

uint64_t now_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count would become a huge number in the cast.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace pelunox::llm
