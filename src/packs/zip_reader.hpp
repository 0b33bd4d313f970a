#pragma once
// Reading a ZIP archive held in memory, entry by entry: the central
// directory (ZIP64 included), and each entry's content inflated in pieces
// and checked against its CRC. Encrypted entries and methods other than
// Stored and Deflate are refused with an error.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::packs {

struct ZipEntry {
    std::string name;  // as stored (raw bytes; may hold any byte)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t external_attributes = 0;

    bool is_folder() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
public:
    // Reads the central directory; the bytes must outlive the reader. An
    // archive that claims more than `max_entries` entries is refused before
    // its directory is read.
    static Result<ZipReader> open(std::string_view bytes, std::uint64_t max_entries = UINT64_MAX);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Hands the entry's content to `sink` piece by piece. Fails when the
    // content would exceed `limit` bytes (counted while inflating, whatever
    // the entry declares), is damaged, or when the sink fails.
    using Sink = std::function<Result<void>(std::string_view piece)>;
    Result<void> read(const ZipEntry& entry, const Sink& sink, std::uint64_t limit = UINT64_MAX) const;

    // The whole content of an entry (at most `limit` bytes).
    Result<std::string> read_all(const ZipEntry& entry, std::uint64_t limit = UINT64_MAX) const;

private:
    explicit ZipReader(std::string_view bytes) : bytes_(bytes) {}
    std::string_view bytes_;
    std::vector<ZipEntry> entries_;
};

}  // namespace pelunox::packs
