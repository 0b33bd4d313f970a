#pragma once
// The budget of one conversion: grid positions over all tables, bytes of
// model text and Markdown output, wall-clock time and an optional cancel
// flag. The entry points install one for the calling thread, so readers and
// helpers keep their one-argument form and charge it through the free
// functions below; without a budget installed the charges do nothing.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "dedevi/error.hpp"

namespace pelunox::dedevi::conversion {

class Budget {
public:
    explicit Budget(const std::atomic<bool>* cancel = nullptr,
                    std::chrono::steady_clock::duration time_limit =
                        std::chrono::seconds(limits::max_conversion_seconds));
    ~Budget();
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    Expected<void> charge_cells(uint64_t n);
    // Fails as charge_cells(n) would, charging nothing.
    Expected<void> ensure_cells(uint64_t n) const;
    Expected<void> charge_bytes(uint64_t n);
    Expected<void> check_time() const;
    uint64_t cells_left() const;
    uint64_t bytes_left() const;
    // What the conversion built: a large one leaves much freed heap behind.
    uint64_t cells_charged() const { return cells_; }
    uint64_t bytes_charged() const { return bytes_; }

private:
    const std::atomic<bool>* cancel_;
    std::chrono::steady_clock::time_point deadline_;
    uint64_t cells_ = 0;
    uint64_t bytes_ = 0;
    Budget* previous_;
};

// Charges the budget of this thread's conversion, if any.
Expected<void> charge_cells(uint64_t n);
// For readers that know a table's size before they build it.
Expected<void> ensure_cells(uint64_t n);
Expected<void> charge_bytes(uint64_t n);
Expected<void> check_time();
// What the budget has left; without a budget, the limits themselves.
uint64_t cells_left();
uint64_t bytes_left();

}  // namespace pelunox::dedevi::conversion
