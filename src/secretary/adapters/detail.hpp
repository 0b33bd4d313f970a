#pragma once
// Small helpers shared by the adapter runtime's sources.

#include <chrono>
#include <string>

#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::adapter::detail {

// The compact JSON text, or `fallback` when the value holds text that is
// not UTF-8.
inline std::string compact_or(const Json& value, const char* fallback)
{
    try {
        return value.dump();
    } catch (const std::exception&) {
        return fallback;
    }
}

inline Awaitable<void> pause_for(std::chrono::milliseconds d) { co_await real_clock()->sleep(d); }

}  // namespace pelunox::secretary::adapter::detail
