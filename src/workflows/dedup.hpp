#pragma once
// A persistent memory of keys already handled ("data/dedup.json": key to
// the UTC time it was first recorded), capped at 2,000 entries. Scheduled
// fires and inbound channel messages share the file.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::workflows::dedup {

namespace fs = std::filesystem;

inline constexpr std::size_t kCapacity = 2000;

fs::path file_path(const fs::path& root);
// Held around every load-change-save of the file in this process; the
// inbound dedup, which shares the file, takes it too.
std::mutex& file_mutex(const fs::path& root);
// Empty when the file is missing, unreadable or not an object of texts.
std::map<std::string, std::string> load(const fs::path& root);
// True when the key was recorded before; otherwise records it now and keeps
// the 2,000 latest entries.
bool seen(const fs::path& root, std::string_view key);
std::size_t count(const fs::path& root);
Json stats(const fs::path& root);

}  // namespace pelunox::workflows::dedup
