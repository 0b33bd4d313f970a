#pragma once
// The manager lock file "manager.lock" in the data directory: one manager
// per machine and port. The manager that claims it holds an exclusive flock
// on the file for its whole life, so two managers starting at once cannot
// both win, and a lock left by a manager that died is free again (the system
// drops the flock with the process). A process only ever deletes a lock that
// it holds, or one that nobody holds.
//
// Content: one compact JSON object, keys in this order: "pid", "port",
// "hostname", "started_at", and "bin_len"/"bin_mtime" when the executable's
// size and modification time are known.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelunox::app {

// "manager.lock" in the data directory (resolved afresh on every call).
std::filesystem::path lock_path();

// The fields of the lock that readers use; a missing, unreadable or
// malformed file gives nothing, a value of the wrong type counts as absent.
struct LockContents {
    std::optional<std::uint32_t> pid;
    std::optional<std::uint16_t> port;
    std::optional<std::string> hostname;
    std::optional<std::string> started_at;
    std::optional<std::uint64_t> bin_len;
    std::optional<std::int64_t> bin_mtime;
};
std::optional<LockContents> read_lock();
std::optional<std::uint32_t> locked_pid();
std::optional<std::string> locked_hostname();
// The port of the data folder's running manager: the lock's port while a
// live process holds the lock, else nothing.
std::optional<std::uint16_t> running_manager_port();

// Claims the lock for this process (data directory created when missing).
// False when another live process holds it. The claim lasts until
// release_lock() or the end of the process.
bool try_claim_lock_on(std::uint16_t port, std::string_view host);
bool try_claim_lock(std::uint16_t port);

// Deletes the lock file if this process holds it, and lets go of it.
void release_lock();
// True while this process holds the lock.
bool holds_lock();

// True while some live process holds the lock file.
bool lock_held_by_other();
// Deletes a lock file that no process holds; a held one stays.
void remove_stale_lock();

// Size in bytes and modification time (seconds since 1970) of the running
// executable; nothing when unknown or dated before 1970.
std::optional<std::pair<std::uint64_t, std::int64_t>> current_bin_sig();

// True when the running manager (per the lock) was built from a different
// executable, unless PELUNOX_KEEP_MANAGER is "1".
bool manager_is_stale();

// The address used to reach a manager given host H: "127.0.0.1" for the
// wildcard hosts, else H trimmed.
std::string probe_host(std::string_view host);

// True when a manager bound to `lock_host` also serves `requested_host`.
bool bind_covered(std::string_view lock_host, std::string_view requested_host);

// Seconds since 1970 of an RFC 3339 time ("2025-03-01T08:15:30.123+00:00").
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace pelunox::app
