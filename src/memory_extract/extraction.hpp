#pragma once
// What memory extraction reaches of the application, handed down from the
// chat layer: the stores (through the turn services, which keep the
// application alive while a background task runs), the watermark map, the
// set of sessions whose extraction runs, the clock of the time limits and
// idle waits, the executor background tasks run on, and the guard whose
// secret rules keep secrets out of memory files.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"
#include "guard/forward.hpp"
#include "models/memory_watermark.hpp"
#include "services/turn_services.hpp"

namespace pelunox::memory_extract {

using Watermarks = Locked<std::map<std::string, models::SessionWatermark>>;
using RunningSet = Locked<std::set<std::string>>;

// Time limits of the review calls.
struct ReviewLimits {
    std::chrono::milliseconds extract{45'000};
    std::chrono::milliseconds merge{30'000};
    std::chrono::milliseconds persona{60'000};
};

struct Extraction {
    std::shared_ptr<services::TurnServices> services;
    std::shared_ptr<Watermarks> watermarks;
    std::shared_ptr<RunningSet> running;
    std::shared_ptr<Clock> clock;
    Executor executor;
    ReviewLimits limits;
    // The secret rules of the chat: a proposed memory that holds a secret
    // is never stored (none when unset).
    std::shared_ptr<const guard::Guard> guard;
};

using ExtractionPtr = std::shared_ptr<const Extraction>;

}  // namespace pelunox::memory_extract
