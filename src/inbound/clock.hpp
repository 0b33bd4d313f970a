#pragma once
// The pacer's clock: the monotonic now and a sleep, replaced in tests by a
// clock they move by hand.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace pelunox::routing {

class PacerClock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~PacerClock() = default;
    virtual Instant now() const = 0;
    // Returns once `d` has passed on this clock.
    virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) = 0;
};

// The steady clock and Asio timers.
class SteadyPacerClock final : public PacerClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds d) override;
};

}  // namespace pelunox::routing
