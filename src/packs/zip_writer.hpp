#pragma once
// Writing a ZIP archive in memory: file entries compressed with Deflate
// (level 6 unless told otherwise) and Unix mode 100644, folder entries
// stored with mode 40755, every entry stamped with one DOS date and time.
// A name the archive already holds is refused (the first entry stays).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/error.hpp"

namespace pelunox::packs {

class ZipWriter {
public:
    // Entries carry `when` (UTC) in DOS form; a moment before 1980 or after
    // 2107 is written as 1980-01-01 00:00:00.
    explicit ZipWriter(std::chrono::system_clock::time_point when = std::chrono::system_clock::now(), int level = 6);

    // False when the name is already in the archive.
    bool has(std::string_view name) const { return names_.contains(std::string(name)); }
    // A folder entry; `name` ends with "/".
    Result<void> add_folder(std::string_view name);
    Result<void> add_file(std::string_view name, std::string_view content);
    // The central directory and end record; the writer is spent afterwards.
    Result<std::string> finish();

    size_t entry_count() const { return count_; }

private:
    Result<void> add(std::string_view name, std::string_view content, bool folder);

    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    int level_ = 6;
    std::string out_;
    std::string directory_;
    std::unordered_set<std::string> names_;
    size_t count_ = 0;
    bool finished_ = false;
};

}  // namespace pelunox::packs
