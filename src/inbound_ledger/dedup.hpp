#pragma once
// The inbound dedup: every platform message id seen in the last 6 hours,
// per channel, in "data/dedup.json" ({key: first-seen time}). The router
// and the scheduler's dedup of fires (workflows/dedup.hpp) write it, each
// under the file's in-process lock (stores/file_mutex.hpp); a new id
// rewrites the file whole (atomically, so a crash never leaves half a file).
// The parsed table stays in the application's DedupTables while the file
// keeps the version it wrote; a file changed by anyone else is read again.
//
//   if (!inbound_ledger::dedup_ok(app.ledgers->dedup, data_dir, message.channel_id, message.platform_msg_id))
//       ... a repeat ...

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::inbound_ledger {

inline constexpr std::chrono::seconds kDedupWindow{21'600};
inline constexpr std::size_t kDedupCap = 2000;

// The file's key of an id: the channel, a unit separator, the id. The same
// counter value on two channels is two messages.
std::string dedup_key(std::string_view channel_id, std::string_view platform_msg_id);

// The dedup tables an application has read or written, kept in memory by
// file (inbound_ledger/kept_file.hpp). It locks itself. The application
// keeps one (inbound_ledger/kept_ledgers.hpp), so another application in the
// process never relies on what this one kept.
class DedupTables {
public:
    DedupTables();
    DedupTables(const DedupTables&) = delete;
    DedupTables& operator=(const DedupTables&) = delete;
    ~DedupTables();

    struct Kept;  // defined with dedup_ok
    Kept& kept() const { return *kept_; }

private:
    std::unique_ptr<Kept> kept_;
};

// True when the id is new on the channel (it is remembered from now on),
// false when it was first seen within the window. An empty id is never a
// repeat and is not remembered. A repeat does not refresh the time. The
// file's table is taken from `tables` while the file is as it was kept.
bool dedup_ok(DedupTables& tables, const std::filesystem::path& data_dir, std::string_view channel_id,
              std::string_view platform_msg_id,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The time of an RFC 3339 text ("2025-03-01T08:15:30.25+00:00", "...Z"), or
// nothing when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text);

}  // namespace pelunox::inbound_ledger
