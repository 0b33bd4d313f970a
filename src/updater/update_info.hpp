#pragma once
// The answer of the update check, as the desktop UI receives it and as the
// state file keeps it: nine keys, always written, in a fixed order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace pelunox::updater {

struct UpdateInfo {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> url;
    std::map<std::string, std::string> assets;  // package kind -> URL (Linux feed only)
    bool force = false;
    std::string platform;
    std::optional<double> download_progress;  // JSON "downloadProgress"
    std::string status;

    bool operator==(const UpdateInfo&) const = default;
};

// The record's JSON object; none values are null.
Json to_json(const UpdateInfo& info);

// Reads a record back: absent keys take their empty value, unknown keys are
// ignored, a value of the wrong type (a null one included) gives none.
std::optional<UpdateInfo> update_info_from_json(const Json& value);

// The empty answer with this status ("up-to-date", "throttled") and platform.
UpdateInfo empty_info(std::string status, std::string platform);

}  // namespace pelunox::updater
