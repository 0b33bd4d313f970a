#pragma once
// Reading a file as text with its detected encoding, a path's size and
// modification time, and saving a file without ever leaving it half
// written.

#include <cstdint>
#include <string_view>

#include "api/files/answer.hpp"

namespace pelunox::api::files {

// Files above this size are answered from their metadata alone.
inline constexpr std::uint64_t kReadLimit = 10 * 1024 * 1024;

// GET /api/fs/read: {"ok", "text", "encoding", "binary", "size", "modified"},
// or {"ok", "too_large", "size"}.
Answer fs_read(std::string_view path);

// GET /api/fs/stat: {"ok", "size", "modified"}.
Answer fs_stat(std::string_view path);

// POST /api/fs/write: the bytes of `content_base64` when it is not blank,
// else `content`. They go to a new file in the same folder that takes the
// old file's mode and then replaces it, so a failure leaves the old file
// whole.
Answer fs_write(std::string_view path, std::string_view content, std::string_view content_base64);

}  // namespace pelunox::api::files
