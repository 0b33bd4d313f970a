#pragma once
// Packages built in memory for the converter tests: ZIP archives with full
// control over declared sizes and entry counts (ZIP64 end records past
// 65535 entries), and small OLE compound files with streams in the root.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::test {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    std::optional<uint32_t> declared_size;  // written instead of the real size
    // Already deflated (large zero runs): the body, its CRC and real size.
    struct Deflated {
        std::string body;
        uint32_t crc = 0;
        uint64_t size = 0;
    };
    std::optional<Deflated> deflated;
};

std::string make_zip(const std::vector<ZipEntry>& entries);
// `count` empty stored entries named e0, e1, ...
std::string make_zip_with_entries(size_t count);
// A deflated entry of `size` zero bytes (a bomb when the size is large).
ZipEntry zeros_entry(std::string name, size_t size, std::optional<uint32_t> declared = std::nullopt);

struct CfbStream {
    std::string name;
    std::string data;
};

// A version 3 compound file whose root storage holds these streams.
std::string make_cfb(const std::vector<CfbStream>& streams);

}  // namespace pelunox::test
