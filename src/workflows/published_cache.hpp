#pragma once
// The published workflows of a data directory, with a cache of the files it
// has parsed. A kept file is served only while it has the version (device,
// inode, size, modification and change times) it was read at, so a file
// that changed, appeared or went away is seen at the next listing; files
// changed in the last moments are not kept at all (two writes within one
// tick of the file system's clock can leave equal versions). A warm listing
// therefore only lists the folders and checks each file's status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/workflow.hpp"

namespace pelunox::workflows {

using PublishedPtr = std::shared_ptr<const models::PublishedWorkflow>;

class PublishedCache {
public:
    // A file is kept once both its times are at least `settle` old.
    explicit PublishedCache(std::chrono::nanoseconds settle = kDefaultSettle);
    PublishedCache(const PublishedCache&) = delete;
    PublishedCache& operator=(const PublishedCache&) = delete;
    ~PublishedCache();

    // (workspace folder, published version) for every readable published
    // file under `workflows_root`, in no set order. Files that are not a
    // published workflow are left out.
    std::vector<std::pair<std::string, PublishedPtr>> list(const std::filesystem::path& workflows_root);

    // Drops every kept file.
    void clear();

    // Files kept, readable or not.
    std::size_t kept_files() const;

    static constexpr std::chrono::nanoseconds kDefaultSettle = std::chrono::seconds(2);
    // Data directories kept at once; the one listed longest ago goes first.
    static constexpr std::size_t kMaxRoots = 8;

private:
    struct Root;
    void keep(const std::string& root, std::shared_ptr<const Root> kept);

    const std::chrono::nanoseconds settle_;
    mutable std::mutex mutex_;
    struct Slot {
        std::shared_ptr<const Root> root;
        std::uint64_t last_used = 0;
    };
    std::unordered_map<std::string, Slot> roots_;
    std::uint64_t tick_ = 0;
};

}  // namespace pelunox::workflows
