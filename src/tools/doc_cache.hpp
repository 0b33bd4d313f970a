#pragma once
// The process-wide cache of converted documents behind read_document. An
// entry holds the unmasked text (every answer is masked with the reading
// turn's own guard) and the file's stamp when it was read: modification and
// change times, size, device and inode, so an edit that kept the
// modification time still misses. The cache is bounded by the bytes it
// holds; the least recently used entries go first.

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pelunox::tools::files {

struct FileStamp {
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileStamp&) const = default;
    // The stamp of a regular file; none when it cannot be read or is not one.
    static std::optional<FileStamp> of(const std::filesystem::path& path);
};

class DocumentCache {
public:
    explicit DocumentCache(uint64_t capacity_bytes) : capacity_(capacity_bytes) {}

    // The text cached for the path when its stamp still matches.
    std::optional<std::string> get(const std::string& path, const FileStamp& stamp);
    // Stores (or replaces) the path's text; a text larger than the whole
    // capacity is not kept.
    void put(const std::string& path, const FileStamp& stamp, std::string text);

    uint64_t bytes() const;
    size_t entries() const;

    // The one cache of the process.
    static DocumentCache& shared();
    static constexpr uint64_t kDefaultCapacity = 256ull << 20;

private:
    struct Entry {
        std::string path;
        FileStamp stamp;
        std::string text;
    };
    using Order = std::list<Entry>;  // most recently used first

    void erase(Order::iterator it);

    mutable std::mutex mu_;
    uint64_t capacity_;
    uint64_t bytes_ = 0;
    Order order_;
    std::unordered_map<std::string, Order::iterator> by_path_;
};

}  // namespace pelunox::tools::files
