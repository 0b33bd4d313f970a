#pragma once
// The budget of one conversion: grid positions over all tables, bytes of
// model text and Markdown output, wall-clock time and an optional cancel
// flag. The entry points install one for the calling thread, so readers and
// helpers keep their one-argument form and charge it through the free
// functions below; without a budget installed the charges do nothing.
//
// The conversions running at once in a process also share one bound on the
// memory they hold together (shared_memory_bound): each one joins in turn,
// and at its checks of the time a conversion beside the oldest one waits,
// in order, while they hold more than shared_memory_room together. The
// oldest never waits for the others: past the bound it has the youngest
// one start again once there is room, and alone past it, it fails.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "dedevi/error.hpp"

namespace pelunox::dedevi::conversion {

// What the conversions running at once may hold together (the documents'
// bound), and what the ones beside the oldest may go on building within.
inline constexpr uint64_t shared_memory_bound = uint64_t(1) << 30;
inline constexpr uint64_t shared_memory_room = uint64_t(128) << 20;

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
    // The time and the cancel flag; for a conversion that shares the
    // memory bound, also where it waits for room.
    Expected<void> check_time() const;
    uint64_t cells_left() const;
    uint64_t bytes_left() const;
    // What the conversion built: a large one leaves much freed heap behind.
    uint64_t cells_charged() const { return cells_; }
    uint64_t bytes_charged() const { return bytes_; }

    // Joins the conversions that share the memory bound, after the ones
    // that joined before it: waits while they hold more than the room, up
    // to the time limit or the cancel flag. A budget inside another one on
    // the same thread shares the outer one's place.
    Expected<void> join();
    // Gives its place back at once; the destructor does too.
    void leave();
    // Told to start again by the oldest conversion, which needed the room:
    // every check fails from then on, so that the conversion unwinds; it
    // leaves, joins again and runs from the start. False for one that was
    // asked but ended before a check told it.
    bool evicted() const;
    // The charges of a run told to start again are forgotten; the time
    // limit runs on.
    void restart();
    // The most the shared memory grew above where it was when the first of
    // the conversions running at once began, as this one saw it.
    uint64_t shared_seen() const { return seen_; }

private:
    Expected<void> check_limits() const;
    Expected<void> check_limits(std::chrono::steady_clock::time_point now) const;
    Expected<void> wait_for_room(bool joining) const;

    const std::atomic<bool>* cancel_;
    std::chrono::steady_clock::time_point deadline_;
    uint64_t cells_ = 0;
    uint64_t bytes_ = 0;
    Budget* previous_;
    bool joined_ = false;
    // Under the shared lock.
    mutable bool waiting_ = false;
    mutable bool evicted_ = false;
    mutable bool told_ = false;
    mutable uint64_t seen_ = 0;
    mutable std::chrono::steady_clock::time_point next_look_{};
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

// The memory the process holds now (its resident set), as the shared bound
// measures it; 0 where it is not measured.
uint64_t resident_bytes();

// For a process that ends with its conversion (dedevi::keep_documents_until_exit):
// what a reader built and is done with, a part's tree, is left to the
// process's end, which gives its pages back at once, instead of freed a
// block at a time. Not undone.
void leave_memory_to_exit();
bool leaves_memory_to_exit();

// What a process that leaves memory to its end holds at most when it leaves
// one more thing there: past it, freeing what is done with keeps its peak
// down, and the teardown of so much work is a small part of its time.
inline constexpr uint64_t left_to_exit_below = uint64_t(64) << 20;

// The values moved to the heap and left there until the process ends, in a
// process that leaves memory to its end and holds less than
// left_to_exit_below; otherwise untouched, for their owners to destroy.
template <typename... T>
void leave_to_exit(T&... values)
{
    if (leaves_memory_to_exit() && resident_bytes() < left_to_exit_below)
        (new T(std::move(values)), ...);
}

}  // namespace pelunox::dedevi::conversion
