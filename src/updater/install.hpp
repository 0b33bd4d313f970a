#pragma once
// The desktop command install_update on Linux: ask the feed again, choose
// the package, download it into a private folder with "update://progress"
// window events, check its SHA-256 when the feed gives one, install it with
// the package tool (or swap the running AppImage), delete it and restart.
// On success the call restarts the application instead of answering.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "http/client.hpp"
#include "updater/app.hpp"
#include "updater/linux_feed.hpp"

namespace pelunox::updater {

inline constexpr std::string_view kProgressEvent = "update://progress";

// `download` false stops after the check: {"status": "available"} when an
// update is offered (nothing is downloaded or installed).
Awaitable<Result<Json>> install_update(const App& app, std::optional<std::string> lang, bool download);
Awaitable<Result<Json>> install_linux(const App& app, const FeedAnswer& feed);

// Streams the package to the file at `path`, which must not exist yet.
Awaitable<Result<uint64_t>> download_to_file(const App& app, http::Client& client, const std::string& url,
                                             const std::filesystem::path& path);

void emit_progress(const App& app, std::string_view phase, uint64_t downloaded, uint64_t total);

// Swaps $APPIMAGE (else the running executable) for the new file.
Result<void> replace_running_appimage(const std::filesystem::path& new_file);

}  // namespace pelunox::updater
