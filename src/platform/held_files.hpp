#pragma once
// Files reached from a folder held open: opened without following /proc's
// magic links, and written as a fresh file made in the held folder, then
// renamed over the name there, so that whatever lay at the name (a link
// included) is replaced, never written through.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace pelunox::platform::held {

// openat2(2) from `dir` without magic links (RESOLVE_NO_MAGICLINKS plus the
// given resolve flags), close-on-exec; -1 and errno on failure.
int open_at(int dir, const std::filesystem::path& path, int flags, uint64_t resolve = 0);

// The whole of a regular file from its start, at most `limit` bytes (EFBIG
// beyond).
tl::expected<std::string, std::error_code> read_all(int fd, uint64_t limit = UINT64_MAX);

// The mode a new file of the user's takes: 0666 less the user's file mask.
mode_t new_file_mode();

// Writes `content` as the file `name` of the held folder `folder`, with
// `mode`: a fresh file made there, synced, then renamed over the name.
tl::expected<void, std::error_code> replace(int folder, const std::string& name, mode_t mode, std::string_view content);
// The same with the bytes of the regular file open on `from`, copied by the
// kernel piece by piece; the bytes copied.
tl::expected<uint64_t, std::error_code> replace_from(int folder, const std::string& name, mode_t mode, int from);

// The folder `name` of the held folder `at` (one plain name), made when
// missing and held without following a link: a link, FIFO or file found at
// the name is removed (never what a link leads to) and the folder made in
// its place. Empty, with errno, when it cannot be had.
UniqueFd folder_at(int at, const std::string& name);

// Removes whatever lies at `name` in the held folder `at`, a folder with all
// it holds, never following a link; nothing there is no error.
std::error_code remove_at(int at, const std::string& name);

}  // namespace pelunox::platform::held
