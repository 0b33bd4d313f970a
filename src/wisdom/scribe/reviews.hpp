#pragma once
// What the correction scribe and retro reflection reach, handed down from the
// chat layer: the wisdom services (stores, events, the learned-rules store),
// the retro clock, the clock of the time limits, the executor their
// background tasks run on, and the limits of their review calls.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "llm/messages.hpp"
#include "wisdom/forward.hpp"
#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::scribe {

struct ReviewLimits {
    std::chrono::milliseconds scribe{30'000};
    std::chrono::milliseconds gate{30'000};
    std::chrono::milliseconds distill{45'000};
};

struct Reviews {
    std::shared_ptr<WisdomServices> services;
    LastRetro last_retro;
    std::shared_ptr<Clock> clock;
    Executor executor;
    ReviewLimits limits;
};

using ReviewsPtr = std::shared_ptr<const Reviews>;

// One call of the review model (no tools) within the limit: the reply text,
// or "no configured provider", `timeout_message`, or the provider's error.
// No lock is held while it waits.
Awaitable<Result<std::string>> review_reply(const Reviews& r, std::vector<llm::ChatRequestMessage> messages,
                                            std::chrono::milliseconds limit, std::string timeout_message);

}  // namespace pelunox::wisdom::scribe
