#pragma once
// Stopping the manager of a port and attaching to (or starting) one. Both
// block the calling thread; they run before any asynchronous runtime exists.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_file.hpp"

namespace pelunox::app {

// manager.log's bound: past 8 MiB it is rotated, three old ones are kept.
inline constexpr log::Bound kManagerLogBound{8u << 20, 3};

struct StopTimings {
    std::chrono::milliseconds first_wait{15'000};   // after the first request
    std::chrono::milliseconds second_wait{10'000};  // after the second one
    std::chrono::milliseconds poll{400};
    std::chrono::milliseconds kill_grace{1'500};
};

// Asks the manager of the port to shut down, waits for it to go, asks again,
// and finally kills its process tree. A process is only killed when it is
// the lock's owner: its pid runs this same executable and started no later
// than the lock was written. True when nothing is left running; false when
// a manager still runs (or could not be identified to be killed).
bool stop_manager(std::uint16_t port, const StopTimings& timings = {});

struct EnsureTimings {
    std::chrono::milliseconds ready_wait{10'000};
    std::chrono::milliseconds poll{300};
    StopTimings stop{};
};

// True when a manager answers on the port when it returns: a running,
// current manager that covers the host is attached to; a stale one (older
// build, or bound elsewhere) is stopped; otherwise a detached manager is
// started (this executable, or PELUNOX_MANAGER) with its output appended to
// "manager.log" and PELUNOX_SURFACE set to `surface`.
bool ensure_manager(std::string_view host, std::uint16_t port, std::string_view surface,
                    const EnsureTimings& timings = {});

}  // namespace pelunox::app
