#pragma once
// The run listing of one workflow's runs folder, with a cache of the run
// files it has parsed. A cached file is served only while its stamp (device,
// inode, size, modification and change times) is the one it was read with;
// any write, rename or in-place edit gives a new change time, so a file that
// changed is always read again. Files changed in the last moments are not
// kept at all: two writes within one tick of the file system's clock can
// leave equal stamps, and such a file is read afresh until it has settled.
// Several processes may write the folder; the stamps come from the file
// system, so their writes are seen like our own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelunox::workflows {

// One listed run: a record file or an index line in compact JSON, and its
// "id" when that is a string.
struct ListedRun {
    std::string json;
    std::optional<std::string> id;
};

using ListedRunPtr = std::shared_ptr<const ListedRun>;

class RunCache {
public:
    // A file is kept once both its times are at least `settle` old.
    explicit RunCache(std::chrono::nanoseconds settle = kDefaultSettle,
                      std::size_t max_bytes = kDefaultMaxBytes);
    RunCache(const RunCache&) = delete;
    RunCache& operator=(const RunCache&) = delete;
    ~RunCache();

    // The runs of `dir`: the record files (latest file name first) after
    // the index lines of runs that have no readable record, oldest start
    // first. A missing folder lists nothing.
    std::vector<ListedRunPtr> list(const std::filesystem::path& dir);

    // Drops every kept file.
    void clear();

    // Bytes of JSON text kept.
    std::size_t kept_bytes() const;

    static constexpr std::chrono::nanoseconds kDefaultSettle = std::chrono::seconds(2);
    // Past this much kept text the folders listed longest ago are dropped.
    static constexpr std::size_t kDefaultMaxBytes = std::size_t(96) << 20;

private:
    struct Folder;
    void keep(const std::string& dir, std::shared_ptr<const Folder> folder);

    const std::chrono::nanoseconds settle_;
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    struct Slot {
        std::shared_ptr<const Folder> folder;
        std::uint64_t last_used = 0;
    };
    std::unordered_map<std::string, Slot> folders_;
    std::size_t bytes_ = 0;
    std::uint64_t tick_ = 0;
};

}  // namespace pelunox::workflows
