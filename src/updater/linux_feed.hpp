#pragma once
// The maker's JSON update feed as Linux builds ask it, the choice of the
// package kind that suits the running system, and the version rule that
// keeps the check from offering what is already installed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "updater/app.hpp"
#include "updater/update_info.hpp"

namespace pelunox::updater {

// "linux-x86_64" on this build.
std::string target_triple();

// The feed's answer: the record, and the SHA-256 the feed gives for its
// packages: "sha256" for `url`, "sha256s" (kind -> hex) for the assets.
struct FeedAnswer {
    UpdateInfo info;
    std::optional<std::string> url_sha256;
    std::map<std::string, std::string> asset_sha256;

    // The SHA-256 given for the package chosen as (kind, URL), if any.
    std::optional<std::string> sha256_for(const std::string& kind, const std::string& url) const;
};

// The feed request's URL for this build and version.
std::string feed_url(std::string_view os, std::string_view version);

// Maps a feed body (parsed) to the answer.
FeedAnswer feed_answer_from_json(const Json& body);

// Asks the feed. 204 is the up-to-date record; another status outside 2xx
// fails with "update check failed: HTTP ..."; a body that is not JSON with
// "bad update json: ...".
Awaitable<Result<FeedAnswer>> check_linux_feed(const App& app);
Awaitable<Result<UpdateInfo>> check_linux(const App& app);

// What pick_linux_asset reads of the running system (injectable for tests).
struct SystemProbe {
    std::optional<std::string> appimage;  // $APPIMAGE
    std::string executable;               // the running executable's path
    std::function<bool(const std::filesystem::path&)> exists;
    static SystemProbe current();
};

struct PackageChoice {
    std::string kind;
    std::string url;
    bool operator==(const PackageChoice&) const = default;
};

std::optional<PackageChoice> pick_linux_asset(const UpdateInfo& info, const SystemProbe& probe = SystemProbe::current());

using VersionTuple = std::array<uint64_t, 3>;
VersionTuple parse_version_tuple(std::string_view text);
// True when the record has a version and the running one is the same or
// newer, by (major, minor, patch).
bool update_already_applied(const App& app, const UpdateInfo& info);

}  // namespace pelunox::updater
