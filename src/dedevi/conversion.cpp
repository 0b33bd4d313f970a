#include "dedevi/conversion.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "core/per_process.hpp"
#include "dedevi/shared/saturating.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELUNOX_DEDEVI_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELUNOX_DEDEVI_SANITIZED_HEAP 1
#endif
#endif

namespace pelunox::dedevi::conversion {

namespace {
// The budget of the conversion on this thread, set and put back by Budget.
thread_local Budget* current_budget = nullptr;

// How often a conversion looks at the shared memory, and how long a waiting
// one sleeps between looks when nobody tells it of a change.
constexpr auto kLookEvery = std::chrono::milliseconds(1);
constexpr auto kWaitStep = std::chrono::milliseconds(20);

// The conversions that share the memory bound, oldest first.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<const Budget*> running;
    // The ones waiting to join, in the order they came.
    std::list<const Budget*> joining;
    // The process's memory when the first of them began, read at its first
    // look (a conversion of less than a look's interval reads nothing): what
    // they hold together is measured above it.
    uint64_t base = 0;
    bool base_known = false;
};

Shared& shared() { return per_process<Shared>(); }

uint64_t held_above(Shared& s)
{
    const uint64_t now = resident_bytes();
    if (!s.base_known) {
        s.base = now;
        s.base_known = true;
    }
    return now > s.base ? now - s.base : 0;
}

}  // namespace

uint64_t resident_bytes()
{
#ifdef PELUNOX_DEDEVI_SANITIZED_HEAP
    // A sanitizer's allocator and shadow memory are no measure of what a
    // conversion holds.
    return 0;
#else
    // The second field of statm: resident pages. The file stays open, read
    // from its start at each look: opening and closing it took three
    // quarters of a look's time, at a look every millisecond of every
    // conversion. It names the process that opened it: a child forked
    // since opens its own at each look.
    struct Statm {
        pid_t owner = ::getpid();
        int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    };
    static const Statm kept;
    const bool own = kept.fd >= 0 && kept.owner == ::getpid();
    const int fd = own ? kept.fd : ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (!own)
        ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    const uint64_t pages = std::strtoull(end, nullptr, 10);
    static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    return pages * page;
#endif
}

namespace {

std::atomic<bool> memory_left_to_exit{false};

}  // namespace

void leave_memory_to_exit() { memory_left_to_exit.store(true, std::memory_order_relaxed); }

bool leaves_memory_to_exit() { return memory_left_to_exit.load(std::memory_order_relaxed); }

Budget::Budget(const std::atomic<bool>* cancel, std::chrono::steady_clock::duration time_limit)
    : cancel_(cancel), deadline_(std::chrono::steady_clock::now() + time_limit), previous_(current_budget)
{
    current_budget = this;
}

Budget::~Budget()
{
    leave();
    current_budget = previous_;
}

namespace {

ConvertError cells_exceeded()
{
    return ConvertError::resource_limit("max_document_cells",
                                        fmt::format("tables exceed {} grid positions", limits::max_document_cells));
}

// What a conversion gets when it alone holds more than the bound: what it
// gets when the heap has nothing more to give.
ConvertError out_of_memory() { return ConvertError::resource_limit("memory", "the conversion ran out of memory"); }

ConvertError told_to_start_again()
{
    return ConvertError::resource_limit("memory", "the conversion starts again once there is room");
}

}  // namespace

Expected<void> Budget::charge_cells(uint64_t n)
{
    cells_ = sat::add(cells_, n);
    if (cells_ > limits::max_document_cells)
        return failure(cells_exceeded());
    return {};
}

Expected<void> Budget::ensure_cells(uint64_t n) const
{
    if (sat::add(cells_, n) > limits::max_document_cells)
        return failure(cells_exceeded());
    return {};
}

Expected<void> Budget::charge_bytes(uint64_t n)
{
    bytes_ = sat::add(bytes_, n);
    if (bytes_ > limits::max_document_bytes)
        return failure(ConvertError::resource_limit(
            "max_document_bytes", fmt::format("document text exceeds {} bytes", limits::max_document_bytes)));
    return {};
}

Expected<void> Budget::check_limits() const { return check_limits(std::chrono::steady_clock::now()); }

Expected<void> Budget::check_limits(std::chrono::steady_clock::time_point now) const
{
    if (cancel_ && cancel_->load(std::memory_order_relaxed))
        return failure(ConvertError::resource_limit("max_conversion_time", "conversion cancelled"));
    if (now > deadline_)
        return failure(ConvertError::resource_limit(
            "max_conversion_time", fmt::format("conversion exceeds {} s", limits::max_conversion_seconds)));
    return {};
}

Expected<void> Budget::check_time() const
{
    // One reading of the clock for both: a part's parser checks at every
    // node.
    const auto now = std::chrono::steady_clock::now();
    TRY(check_limits(now));
    if (!joined_)
        return {};
    if (now < next_look_)
        return {};
    next_look_ = now + kLookEvery;
    return wait_for_room(false);
}

// Under the shared lock, oldest first: the oldest goes on while they all
// hold no more than the bound; past it, the youngest starts again (one at a
// time, the oldest waiting until it has left) and, with nobody left to make
// room, the oldest fails. Any other goes on while they hold no more than the
// room and none older waits; else it waits. One that joins comes after all
// of them, and after the ones that came to join before it.
Expected<void> Budget::wait_for_room(bool joining) const
{
    Shared& s = shared();
    std::unique_lock lock(s.mutex);
    if (joining)
        s.joining.push_back(this);
    const auto stop = [&](Expected<void> why) -> Expected<void> {
        waiting_ = false;
        if (joining)
            s.joining.remove(this);
        s.changed.notify_all();
        return why;
    };
    const auto go = [&]() -> Expected<void> {
        if (joining) {
            s.joining.remove(this);
            if (s.running.empty())
                s.base_known = false;
            s.running.push_back(this);
        }
        if (waiting_ || joining) {
            waiting_ = false;
            s.changed.notify_all();  // the next one in order may go on
        }
        return {};
    };
    for (;;) {
        if (evicted_) {
            told_ = true;
            return stop(failure(told_to_start_again()));
        }
        if (auto within = check_limits(); !within)
            return stop(within);
        if (joining && s.joining.front() != this) {
            waiting_ = true;
            s.changed.wait_for(lock, kWaitStep);
            continue;
        }
        if (joining && s.running.empty())
            return go();
        const uint64_t held = held_above(s);
        if (held > seen_)
            seen_ = held;
        if (!joining && s.running.front() == this) {
            if (held <= shared_memory_bound)
                return go();
            const Budget* youngest = nullptr;
            bool leaving = false;
            for (auto it = s.running.rbegin(); it != s.running.rend(); ++it) {
                if ((*it)->evicted_)
                    leaving = true;
                else if (*it != this && !youngest)
                    youngest = *it;
            }
            if (!leaving) {
                if (!youngest)
                    return stop(failure(out_of_memory()));
                youngest->evicted_ = true;
                s.changed.notify_all();
            }
            s.changed.wait_for(lock, kWaitStep);
            continue;
        }
        bool older_waits = false;
        for (const Budget* other : s.running) {
            if (other == this)
                break;
            older_waits = older_waits || other->waiting_;
        }
        if (held <= shared_memory_room && !older_waits)
            return go();
        waiting_ = true;
        s.changed.wait_for(lock, kWaitStep);
    }
}

Expected<void> Budget::join()
{
    if (joined_)
        return {};
    // A conversion inside a conversion on this thread: the outer one holds
    // the place for both, and its checks wait for both.
    for (const Budget* outer = previous_; outer; outer = outer->previous_)
        if (outer->joined_)
            return {};
    TRY(wait_for_room(true));
    joined_ = true;
    next_look_ = std::chrono::steady_clock::now() + kLookEvery;
    return {};
}

void Budget::leave()
{
    if (!joined_)
        return;
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    s.running.remove(this);
    joined_ = false;
    waiting_ = false;
    s.changed.notify_all();
}

bool Budget::evicted() const
{
    if (!joined_)
        return false;
    std::lock_guard lock(shared().mutex);
    return told_;
}

void Budget::restart()
{
    cells_ = 0;
    bytes_ = 0;
    std::lock_guard lock(shared().mutex);
    evicted_ = false;
    told_ = false;
}

uint64_t Budget::cells_left() const { return cells_ >= limits::max_document_cells ? 0 : limits::max_document_cells - cells_; }

uint64_t Budget::bytes_left() const { return bytes_ >= limits::max_document_bytes ? 0 : limits::max_document_bytes - bytes_; }

uint64_t cells_left() { return current_budget ? current_budget->cells_left() : limits::max_document_cells; }

uint64_t bytes_left() { return current_budget ? current_budget->bytes_left() : limits::max_document_bytes; }

Expected<void> charge_cells(uint64_t n) { return current_budget ? current_budget->charge_cells(n) : Expected<void>{}; }

Expected<void> ensure_cells(uint64_t n) { return current_budget ? current_budget->ensure_cells(n) : Expected<void>{}; }

Expected<void> charge_bytes(uint64_t n) { return current_budget ? current_budget->charge_bytes(n) : Expected<void>{}; }

Expected<void> check_time() { return current_budget ? current_budget->check_time() : Expected<void>{}; }

}  // namespace pelunox::dedevi::conversion
