#pragma once
// IndexManager: the process-wide registry of workspace indexes, one per
// folder id (memory::derive_id of memory::resolve_root of the requested
// folder), created on first use and kept for the life of the process. A
// search refreshes its index first when the last refresh is absent or at
// least refresh_interval old; a status call never refreshes. The registry
// lock and an index's own lock are never held together. Every operation
// blocks on file access: callers run it on a blocking worker thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/locked.hpp"
#include "workspace_index/workspace_index.hpp"

namespace pelunox::workspace_index {

// More chunks than this in an index folder give an empty index.
inline constexpr size_t kMaxLoadedChunks = 5'328'000;

using SharedIndex = std::shared_ptr<Locked<WorkspaceIndex>>;

class IndexManager {
public:
    explicit IndexManager(std::filesystem::path data_dir, Clock clock = {});

    SharedIndex load_or_create(const std::filesystem::path& folder);
    std::string search(const std::filesystem::path& folder, std::string_view query, size_t limit,
                       const std::optional<std::string>& glob);
    std::string status(const std::filesystem::path& folder);
    // <data>/index/<id>; nothing is created.
    std::filesystem::path index_dir(std::string_view id) const;

    std::chrono::steady_clock::duration refresh_interval = std::chrono::seconds(5);

private:
    std::filesystem::path data_dir_;
    Clock clock_;
    std::mutex mu_;
    std::map<std::string, SharedIndex> indexes_;
};

// The user's home folder: $HOME when set and not empty, else the password
// database's entry of this user; none when neither gives one.
std::optional<std::filesystem::path> home_folder();

}  // namespace pelunox::workspace_index
