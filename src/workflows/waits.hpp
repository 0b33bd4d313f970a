#pragma once
// Waiting runs: one file per paused run under "runs/.waiting", the test that
// decides whether an inbound message answers one, and the duration and
// deadline helpers every wait uses.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/waiting_record.hpp"

namespace re2 {
class RE2;
}

namespace pelunox::workflows::waits {

namespace fs = std::filesystem;

// A pattern of a workflow document compiled once for the process (RE2 runs
// in linear time on inbound text; a pattern that does not compile gives an
// object whose ok() is false). The cache holds at most 1,024 patterns.
std::shared_ptr<const re2::RE2> compiled_pattern(const std::string& pattern);
using Clock = std::chrono::system_clock;

fs::path waiting_dir(const fs::path& root);

// The match fields of the waiting-run files read so far, per file, so that
// matching an inbound message does not parse every paused run again. A kept
// entry is used while its file keeps the inode, modification time and size
// it was read with (every save renames a new file into place). It locks
// itself; an application keeps one (workflows/caches.hpp).
class ProbeCache {
public:
    // The match fields of the record file (run_id left empty); nothing when
    // the file cannot be read or is not a valid record.
    std::optional<models::WaitingRecord> probe(const fs::path& path);

    // Files kept at most; past it the cache starts again empty.
    static constexpr std::size_t kMaxFiles = 100000;

private:
    struct Stamp {
        std::uint64_t ino = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        std::optional<models::WaitingRecord> probe;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};
// Fails for a run id that is not a single file name.
Result<fs::path> path_for(const fs::path& root, std::string_view run_id);

// Writes the record whole; a failed write is an error.
Result<void> save(const fs::path& root, const models::WaitingRecord& record);
std::optional<models::WaitingRecord> load(const fs::path& root, std::string_view run_id);
// Every valid record, by deadline text (stable).
std::vector<models::WaitingRecord> list(const fs::path& root);
// As list, with only run_id, wait_kind, channel, peer, pattern and
// deadline_iso filled; a file unchanged since it was last read is not read
// again (`probes` keeps what was read), so a pass over many records that are
// not due stays cheap.
std::vector<models::WaitingRecord> list_probes(const fs::path& root, ProbeCache& probes);
void remove(const fs::path& root, std::string_view run_id);
// Removes the waiting runs of one workflow of one workspace; their run ids.
std::vector<std::string> clear_for_workflow(const fs::path& root, std::string_view workspace,
                                            std::string_view workflow_id);

// Records not expired at `now` that the message answers, in list order. A
// message merged from several quick ones answers when the pattern is found
// in its whole text or in any one of `parts`, the texts it was merged from.
// The records are first tested on their match fields, kept in `probes`.
std::vector<models::WaitingRecord> find_matches(const fs::path& root, ProbeCache& probes, std::string_view channel,
                                                std::string_view peer, std::string_view alt_peer, std::string_view text,
                                                Clock::time_point now = Clock::now(),
                                                std::span<const std::string> parts = {});
bool matches_message_full(const models::WaitingRecord& record, std::string_view channel, std::string_view peer,
                          std::string_view alt_peer, std::string_view text,
                          std::span<const std::string> parts = {});
bool matches_message(const models::WaitingRecord& record, std::string_view channel, std::string_view peer,
                     std::string_view text);

// An unreadable deadline never expires; equal to now counts as expired.
bool is_expired(std::string_view deadline_iso, Clock::time_point now);
// A duration setting ("90", "2d", "1.5h", 45, ...) in whole seconds.
std::uint64_t parse_secs(const Json& value, std::uint64_t default_secs);
// Now plus `secs`; a deadline past the year 9999 is written as its last second.
std::string deadline_iso_from_now(std::uint64_t secs, Clock::time_point now = Clock::now());
std::set<std::string> to_visited_set(const std::vector<std::string>& visited);

// An RFC 3339 time with any offset, as seconds since the epoch.
std::optional<double> parse_rfc3339_seconds(std::string_view text);

}  // namespace pelunox::workflows::waits
