#pragma once
// MemoryService: the memories of one scope, a list of folders read in order
// (an entry of an earlier folder hides one with the same id in a later
// folder) with new entries written to the first. A light value built for one
// request and dropped afterwards: every operation reads the folders afresh
// and writes whole files; it keeps nothing between calls and takes no lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "memory/memory_entry.hpp"
#include "memory/retriever.hpp"

namespace pelunox::memory {

// Milliseconds since the Unix epoch (0 before it).
using Clock = std::function<uint64_t()>;
uint64_t system_clock_ms();

// An entry with the folder its file lies in.
struct ScopedEntry {
    std::filesystem::path folder;
    MemoryEntry entry;
};

struct AddResult {
    MemoryEntry entry;
    bool merged = false;  // folded into an existing near duplicate
};

using Scored = std::vector<std::pair<MemoryEntry, float>>;

inline constexpr float kNearDuplicate = 0.8f;

class MemoryService {
public:
    // Over any non-empty list of folders: new entries go to the first.
    explicit MemoryService(std::vector<std::filesystem::path> roots, Clock clock = system_clock_ms);

    // The default company's folder.
    static MemoryService open(const std::filesystem::path& data_dir);
    // The company's folder (a blank id means the default company).
    static MemoryService open_for(const std::filesystem::path& data_dir, std::string_view company_id);
    // The workspace folder of the path, then its company's folder; without a
    // path, as open.
    static MemoryService for_workspace(const std::filesystem::path& data_dir,
                                       const std::optional<std::filesystem::path>& path);
    // A conversation without a workspace: the default company's folder,
    // which is also where the user profile looks. The folder that such
    // conversations were once given, the workspace folder of the directory
    // the manager ran from, is read after it while it exists, so that what
    // was kept there is still recalled; nothing new is written to it.
    static MemoryService without_workspace(const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& former_folder);
    // The channel's folder, then its company's folder.
    static MemoryService for_channel(const std::filesystem::path& data_dir, std::string_view channel_id);

    std::vector<ScopedEntry> load_all() const;
    std::optional<ScopedEntry> find(std::string_view id) const;
    // find, counted as a recall: recalls + 1, salience + 0.2 (at most 5),
    // updated now, saved where it lies (a failed save is passed over).
    std::optional<MemoryEntry> get(std::string_view id) const;
    // Newest update first, equal times in loading order.
    std::vector<MemoryEntry> list() const;
    std::vector<ScopedEntry> list_with_scope() const;
    size_t count_by_tag(std::string_view tag) const;

    Result<MemoryEntry> add(std::string_view kind, std::vector<std::string> tags, std::string_view body) const;
    // A near duplicate (Jaccard ≥ 0.8) is reinforced instead when `check` is
    // on; otherwise a new entry is written to `dir` under a fresh id.
    Result<AddResult> add_ext(std::string_view kind, std::vector<std::string> tags, std::string_view body,
                              float salience, bool check) const;
    std::optional<ScopedEntry> near_duplicate(std::string_view body) const;
    bool has_near_duplicate(std::string_view body) const { return near_duplicate(body).has_value(); }
    // Entries with min(minimum, 0.8) ≤ similarity < 0.8, most similar first.
    std::vector<std::pair<MemoryEntry, float>> merge_candidates(std::string_view body, float minimum,
                                                                size_t limit) const;
    std::optional<MemoryEntry> update(std::string_view id, const std::optional<std::string>& body,
                                      const std::optional<std::vector<std::string>>& tags,
                                      const std::optional<std::string>& kind) const;

    bool forget(std::string_view id) const;
    // Removes the id's file from every folder; true when one went.
    bool forget_all(std::string_view id) const;
    // Removes every entry holding all the tags (all entries for no tags).
    size_t forget_by_tags(const std::vector<std::string>& tags) const;

    // "count: N  total_recalls: R" and a line "  kind: n" per kind, most
    // frequent first.
    std::string stats() const;

    // Removes expired entries (not updated for more than `days`), weakest
    // first, while more than `keep` entries remain.
    size_t clean_expired(uint64_t days, uint64_t keep) const;
    // Removes entries never recalled, with salience below 0.5, not updated
    // for 31 days or more.
    size_t hygiene_prune() const;

    Scored search(std::string_view query, size_t k) const;
    // search for 2 × max(k, 1), then the first max(k, 1) scoring at least
    // `min_score`.
    Scored recall(std::string_view query, size_t k, float min_score) const;

    std::filesystem::path dir;
    std::vector<std::filesystem::path> roots;
    Bm25Retriever retriever;
    Clock clock;

private:
    uint64_t now_secs() const { return clock() / 1000; }
};

}  // namespace pelunox::memory
