#pragma once
// One folder's full-text index: its chunks of text, the inverted index over
// them and the manifest of indexed files. It is held behind a lock of its own
// by the IndexManager; refresh_from_disk (index_refresh.cpp) follows the
// folder on disk and search (index_search.cpp) ranks chunks with BM25.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelunox::workspace_index {

using MonoTime = std::chrono::steady_clock::time_point;
// The monotonic clock an index reads; tests replace it.
using Clock = std::function<MonoTime()>;

// One piece of a file's text. The text is shared, so a refresh keeps an
// unchanged file's chunks without copying them.
struct Chunk {
    std::string rel_path;
    std::shared_ptr<const std::string> chunk_text;
    uint64_t ordinal = 0;     // 0-based position within its file
    uint64_t start_line = 1;  // 1-based line of the first character
    uint32_t token_count = 0;

    std::string_view text() const { return chunk_text ? std::string_view(*chunk_text) : std::string_view(); }
};

struct Posting {
    uint32_t chunk_no = 0;
    uint16_t term_freq = 0;  // saturates at 65,535
};

using Postings = std::unordered_map<std::string, std::vector<Posting>>;

// One indexed file, as "manifest.json" holds it.
struct FileMeta {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t chunk_count = 0;

    bool operator==(const FileMeta&) const = default;
};

using FileMetas = std::unordered_map<std::string, FileMeta>;

// What a search reads.
struct IndexData {
    std::vector<Chunk> chunks;
    Postings postings;
    float avg_len = 1.0f;
};

class WorkspaceIndex {
public:
    std::string folder_id;
    std::filesystem::path root_dir;
    IndexData index_data;
    std::optional<std::string> disabled_reason;
    std::optional<MonoTime> last_refresh;
    FileMetas file_metas;
    // Where the index folder lies (IndexManager::index_dir of folder_id).
    std::filesystem::path index_folder;
    Clock clock = [] { return std::chrono::steady_clock::now(); };

    // Brings the index up to date with root_dir and writes the index folder;
    // a limit that is reached disables the index instead. Never fails.
    void refresh_from_disk();

    // The report for an agent: header, hint and the best files. A limit of
    // 0 counts as 1. Never fails.
    std::string search(std::string_view query, size_t limit, const std::optional<std::string>& glob) const;

    // Empties the index and keeps the reason; nothing is written.
    void disable(std::string reason);

    // Sets every chunk's token count, the average length and the postings
    // from the chunks.
    void rebuild_derived();
};

// "never", "just now" (under 2 s) or the whole seconds followed by "s".
std::string age_str(const std::optional<MonoTime>& when, MonoTime now);

}  // namespace pelunox::workspace_index
