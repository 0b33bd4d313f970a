#pragma once
// A bounded reader of OLE compound files over an in-memory buffer: the
// header, the sector allocation tables, the directory and stream reads.
// Every chain walk is bounded by the number of sectors in the buffer, so a
// hostile file can neither loop nor make it allocate past the buffer's size
// (streams are further capped by the caller).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dedevi/error.hpp"
#include "dedevi/shared/file_image.hpp"
#include "dedevi/shared/large_buffer.hpp"

namespace pelunox::dedevi::ole {

inline constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool has_signature(std::string_view bytes);

// Opened over the bytes of a FileImage lent on the thread, it reads the
// sectors it looks at from the file.
class CompoundFile {
public:
    // Fails with a plain text saying what is wrong with the structure.
    static Result<CompoundFile> open(std::string_view bytes);

    // Names of the root storage's children, shorter names first, equal
    // lengths compared case-insensitively (the directory's own order).
    std::vector<std::string> root_children() const;
    // "WordDocument", "ObjectPool/_1234/CONTENTS": names compared ignoring case.
    bool exists(std::string_view path) const;
    bool is_stream(std::string_view path) const;
    // The stream's bytes; fails when there is no such stream ("missing"),
    // when its chain is damaged, or when it is longer than max_bytes
    // ("too long") without reading it.
    enum class ReadError { Missing, Damaged, TooLong };
    tl::expected<std::string, ReadError> read(std::string_view path, uint64_t max_bytes) const;
    // The same bytes without a copy where the stream lies in one piece of
    // the buffer; otherwise read into `storage`. The view lives as long as
    // the buffer and `storage`.
    tl::expected<std::string_view, ReadError> view(std::string_view path, uint64_t max_bytes,
                                                   LargeBuffer& storage) const;

private:
    struct Entry {
        std::string name;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        uint32_t left = 0, right = 0, child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    tl::expected<const Entry*, ReadError> stream_entry(std::string_view path, uint64_t max_bytes) const;
    // Copies the stream's bytes to `out` (room for all of them); false when
    // its chain is damaged or ends early.
    bool gather(const Entry& e, char* out) const;
    // The stream's bytes where its sectors follow one another in the buffer.
    std::optional<std::string_view> in_place(const Entry& e) const;
    std::vector<uint32_t> children_of(uint32_t id) const;
    std::optional<uint32_t> find(std::string_view path) const;
    bool chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& out) const;
    std::string_view sector(uint32_t index) const;
    // Reads the sectors into the image in runs of neighbours (nothing to do
    // for a file in memory); false when one is outside the file.
    bool load_sectors(const std::vector<uint32_t>& sectors) const;

    std::string_view bytes_;
    const FileImage* image_ = nullptr;
    uint32_t sector_size_ = 512;
    uint32_t mini_cutoff_ = 4096;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> mini_fat_;
    std::vector<Entry> entries_;
    std::string mini_stream_;
};

}  // namespace pelunox::dedevi::ole
