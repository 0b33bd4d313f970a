#pragma once
// The file work of installing a plugin: unpacking ".zip" (libzip, in
// process) and ".tar.gz"/".tgz" (tar) archives, copying a plugin tree, and
// downloading an archive. Nothing is ever written outside the destination:
// archive entries with absolute paths, ".." components or link types are
// refused, and the copy passes over symbolic links.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::plugins {

namespace fs = std::filesystem;

// Names a plugin produces while it runs; never copied.
bool is_left_out_name(std::string_view name);

// An archive entry name that stays inside the folder it is unpacked into.
bool archive_name_safe(std::string_view name);

// The caps of unpacking, the same as for store archives: entries, and bytes
// once unpacked. An archive past either is refused (what it wrote is left in
// the caller's work folder, which the install removes).
struct ArchiveLimits {
    std::uint64_t max_entries = 50'000;
    std::uint64_t max_bytes = 1ull << 30;  // 1 GiB unpacked
};

Result<void> extract_archive(const fs::path& archive, const fs::path& dest, ArchiveLimits limits = {});
Result<void> copy_recursive(const fs::path& src, const fs::path& dest);
// Creates the destination (ignoring a failure), then copy_recursive.
Result<void> copy_plugin_dir(const fs::path& src, const fs::path& dest);

// Limits of a download.
struct DownloadLimits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds total{300000};
    uint64_t max_bytes = 256ull << 20;
};

// https, or http to a loopback host.
bool download_url_allowed(std::string_view url);

// Streams the body of one GET into the file; "download failed: ..." texts.
Awaitable<Result<void>> download_to_file(std::string url, fs::path file, DownloadLimits limits = {});

}  // namespace pelunox::plugins
