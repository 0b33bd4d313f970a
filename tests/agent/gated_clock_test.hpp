#pragma once
// A turn clock that waits for the test's events instead of for real time,
// and a watcher of the parts a turn shows on its session's events.
//
// GatedClock: time stands still until a sleep ends (as on a ManualClock),
// and a sleep ends only once the test's gate is open -- "the provider's
// answer of this attempt has reached the turn", "the interrupt has been
// sent". So a turn never takes a slow machine for a silent provider, and a
// retry wait cannot run out before the test has done its part. The gate is
// read every millisecond of real time; once a sleep has waited `limit` for
// it, the clock stops waiting for good, so that a test with a fault fails
// instead of hanging.
//
//   PartWatch parts(f.state->events);
//   auto clock = std::make_shared<GatedClock>([&] { return parts.count(is_retry) >= 1; });

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"

namespace pelunox::agent::testing {

class GatedClock final : public Clock {
public:
    explicit GatedClock(std::function<bool()> open, std::chrono::milliseconds limit = std::chrono::seconds(30))
        : open_(std::move(open)), limit_(limit)
    {
    }

    TimePoint now() const override { return TimePoint(Duration(offset_.load())); }
    uint64_t wall_ms() const override
    {
        return kWallStartMs + static_cast<uint64_t>(
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Duration(offset_.load())).count());
    }
    boost::asio::awaitable<void> sleep(Duration d) override
    {
        const Duration::rep start = offset_.load();
        boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
        const auto give_up = std::chrono::steady_clock::now() + limit_;
        do {
            tick.expires_after(std::chrono::milliseconds(1));
            co_await tick.async_wait(boost::asio::use_awaitable);
        } while (!gave_up_.load() && !open_() && !(gave_up_ = std::chrono::steady_clock::now() >= give_up));
        auto cur = offset_.load();
        while (cur < start + d.count() && !offset_.compare_exchange_weak(cur, start + d.count())) {
        }
    }

    // Time since the clock was made.
    Duration elapsed() const { return Duration(offset_.load()); }

private:
    static constexpr uint64_t kWallStartMs = 1'700'000'000'000ull;
    std::function<bool()> open_;
    std::chrono::milliseconds limit_;
    std::atomic<bool> gave_up_{false};
    std::atomic<Duration::rep> offset_{0};
};

// Collects the parts shown on session "s1" (thread-safe).
class PartWatch {
public:
    explicit PartWatch(events::EventBus& bus) : rx_(events::subscribe(bus, "s1")) {}

    // How many parts shown so far satisfy `match`.
    size_t count(const std::function<bool(const Json&)>& match)
    {
        std::lock_guard lock(mu_);
        while (auto ev = rx_.try_next())
            if (ev->data.contains("part"))
                parts_.push_back(ev->data.at("part"));
        size_t n = 0;
        for (const auto& p : parts_)
            n += match(p) ? 1 : 0;
        return n;
    }

private:
    std::mutex mu_;
    events::Receiver rx_;
    std::vector<Json> parts_;
};

// Part matchers.
inline std::function<bool(const Json&)> part_of_type(std::string type)
{
    return [type = std::move(type)](const Json& p) { return p.value("type", "") == type; };
}
inline std::function<bool(const Json&)> text_delta_with(std::string text)
{
    return [text = std::move(text)](const Json& p) {
        return p.value("type", "") == "text_delta" && p.value("text", "").find(text) != std::string::npos;
    };
}

}  // namespace pelunox::agent::testing
