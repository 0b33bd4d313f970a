#pragma once
// The journal of memory changes: every writer (the memory tools, extraction,
// the daily upkeep) builds one MemoryChangeReport per run; `record` keeps it
// in <data>/ai/memory_reports.json (newest first, at most 50) and announces
// it with the global event "memory.changed" {summary, report}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "events/forward.hpp"

namespace pelunox::memory_report {

struct MemoryChangeItem {
    std::string kind;     // the entry's kind, or a word such as "deleted"
    std::string preview;  // at most 120 characters of the text

    // The first 120 characters of `content` as the preview.
    static MemoryChangeItem of(std::string_view kind, std::string_view content);
    Json to_json() const;
    static Result<MemoryChangeItem> from_json(const Json& v);
};

struct MemoryChangeReport {
    std::string at;  // UTC, RFC 3339
    std::optional<std::string> session_id;
    std::string source;  // "chat", "extract" or "maintenance"
    std::vector<MemoryChangeItem> added;
    std::vector<MemoryChangeItem> merged;
    std::vector<MemoryChangeItem> skipped;
    uint64_t reinforced = 0;
    uint64_t pruned = 0;

    // A report stamped now, with nothing in it.
    static MemoryChangeReport make(std::string source, std::optional<std::string> session_id);
    bool has_changes() const;
    // "2 new, 1 merged, 1 reinforced, 3 skipped, 4 pruned" (parts that are 0
    // left out), or "no changes".
    std::string summary() const;
    Json to_json() const;
    static Result<MemoryChangeReport> from_json(const Json& v);
};

inline constexpr size_t kMaxReports = 50;

std::filesystem::path reports_path(const std::filesystem::path& data_dir);

// The stored reports, newest first; nothing when the file is missing or
// cannot be read.
std::vector<MemoryChangeReport> load(const std::filesystem::path& data_dir);

// Stores the report at the front of the journal and sends "memory.changed";
// a report without changes is neither stored nor sent. Records of one
// process are serialised; a journal that cannot be read is set aside before
// it is replaced. A failed write does not stop the event.
void record(const std::filesystem::path& data_dir, events::EventBus& bus, const MemoryChangeReport& report);

}  // namespace pelunox::memory_report
