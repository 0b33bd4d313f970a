#pragma once
// The update state file "update_state.json" in the application's data
// folder: when the last network check started ("last_check_at") and the
// last result ("last_result"). Read whole and written whole, so keys this
// module does not know survive; every call reads the file anew.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "updater/app.hpp"
#include "updater/update_info.hpp"

namespace pelunox::updater {

// Six hours: an unforced check inside this window answers from the file.
inline constexpr long long kCheckIntervalSeconds = 21600;

// The file in the data folder ("." when there is none); creates the folder.
std::filesystem::path state_path(const App& app);
// The state object; an empty object when the file is missing, unreadable,
// not JSON or not an object.
Json load_state(const std::filesystem::path& path);
void save_state(const std::filesystem::path& path, const Json& state);
void mark_checked(const std::filesystem::path& path);
void save_result(const std::filesystem::path& path, const UpdateInfo& info);
// True when "last_check_at" is absent, not an RFC 3339 text, or at least six
// hours old. `now` is seconds since the epoch (the clock when absent).
bool should_check(const std::filesystem::path& path, std::optional<long long> now = std::nullopt);
std::optional<UpdateInfo> cached_result(const std::filesystem::path& path);

// Seconds since the epoch of an RFC 3339 date-time (any offset).
std::optional<long long> parse_rfc3339(std::string_view text);

// The maker's download page for a language ("en" when empty).
std::string download_url(std::string_view lang);
// The lower-cased extension of the URL's last path segment (query cut).
std::optional<std::string> ext_from_url(std::string_view url);

}  // namespace pelunox::updater
