#pragma once
// Unpacking an archive held in memory into a folder, bounded and kept
// inside that folder:
//  - an entry whose name holds a NUL or control byte, a ".." or a "\"
//    segment, or an empty segment (unless it names a folder) is passed over;
//    leading "/" are dropped, so "/dir/" is the folder "dir";
//  - only folders and regular files (mode 0644) are made, whatever mode an
//    entry claims; no write follows a link that is already in the target
//    (such an entry fails the unpacking);
//  - the entry count and the unpacked bytes are capped; the bytes are
//    counted while inflating, so an archive that lies about its sizes fails
//    too.
// Entries are written in archive order; a failure leaves what was written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::packs {

// The application keeps its own (AppState::unpack_limits, which tests
// lower); these are the production values.
struct UnpackLimits {
    std::uint64_t max_entries = 50'000;
    std::uint64_t max_bytes = 1ull << 30;  // 1 GiB unpacked
};

struct UnpackRules {
    UnpackLimits limits;
    // Entries (relative names without leading "/") passed over besides the
    // unsafe ones.
    std::function<bool(std::string_view name)> skip;
    // Read "\" in entry names as "/" (archives written on Windows) before
    // the name rules apply.
    bool backslash_separates = false;
};

Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& target, const UnpackRules& rules = {});

// Whether a stored entry name may be written (the name rules above).
bool safe_entry_name(std::string_view name);

}  // namespace pelunox::packs
