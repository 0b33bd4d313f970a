#pragma once
// The record of an external skill server this process started: a small
// file "<skills folder>/.servers/<skill folder name>.json" holding the
// server's pid, its start time (seconds since the epoch, as /proc gives it)
// and its port. It is written when the server starts and removed when it is
// stopped or found dead. A manager that was killed without stopping its
// servers leaves its records behind; the next manager finds each recorded
// process by pid and start time, stops it (with its process group) and only
// then starts a server of its own, so a skill never runs two servers. A
// server whose recording process still runs (another process serving the
// same folder) is left to it and used as it is.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelunox::skills::server {

struct ServerRecord {
    pid_t pid = 0;
    std::int64_t started = 0;
    std::uint16_t port = 0;
    // The process that started the server, and its start time.
    pid_t owner = 0;
    std::int64_t owner_started = 0;
};

// Where the record of the skill in `skill_dir`, catalogued in `skills_dir`,
// is kept.
std::filesystem::path server_record_path(const std::filesystem::path& skills_dir,
                                         const std::filesystem::path& skill_dir);

// Writes the record of a server just started (its start time read from
// /proc now); a failure to write is passed over.
void write_server_record(const std::filesystem::path& skills_dir, const std::filesystem::path& skill_dir, pid_t pid,
                         std::uint16_t port);
void remove_server_record(const std::filesystem::path& skills_dir, const std::filesystem::path& skill_dir);
// Removes the record only while it names `pid`: the end of a server never
// takes away the record of another one started for the skill since.
void remove_server_record_of(const std::filesystem::path& skills_dir, const std::filesystem::path& skill_dir,
                             pid_t pid);
std::optional<ServerRecord> read_server_record(const std::filesystem::path& skills_dir,
                                               const std::filesystem::path& skill_dir);

// Whether the recorded process still runs as the one recorded: same start
// time, and the skill folder among its arguments.
bool record_still_running(const ServerRecord& record, const std::filesystem::path& skill_dir);

// Whether the process that recorded the server is another one that still
// runs.
bool owned_elsewhere(const ServerRecord& record);

// Stops the server a record names when it still runs and no other live
// process owns it (SIGTERM to its group
// and descendants, SIGKILL after a short grace) and removes the record.
// True when a process was stopped; a server owned elsewhere keeps running
// and keeps its record.
bool stop_recorded_server(const std::filesystem::path& skills_dir, const std::filesystem::path& skill_dir);

}  // namespace pelunox::skills::server
