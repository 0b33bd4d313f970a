#pragma once
// Looking at other processes through /proc (the stand-ins for the system's
// process list): whether a pid runs, which executable it runs, when it
// started, its children, and killing a whole tree.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelunox::platform {

// True while a process with this id exists (zombies excluded).
bool pid_running(pid_t pid);

// True when the process runs the same executable file as this process.
bool runs_same_executable(pid_t pid);

// When the process started, in seconds since the Unix epoch.
std::optional<std::int64_t> process_start_time(pid_t pid);

// Every process whose parent chain leads to `pid` (not `pid` itself).
std::vector<pid_t> descendants(pid_t pid);

// How long kill_tree waits for a tree it has sent SIGKILL to to be gone.
inline constexpr std::chrono::milliseconds kKilledTreeWait{5000};

// Ends the process and everything it started: SIGTERM to the process, its
// process group (when it leads one) and every descendant found under /proc;
// after `grace` SIGKILL to whatever is left. Returns once none of them runs
// any more (a zombie has ended), or kKilledTreeWait after the SIGKILL.
// Failures are ignored.
void kill_tree(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

}  // namespace pelunox::platform
