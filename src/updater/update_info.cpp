#include "updater/update_info.hpp"

namespace pelunox::updater {

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// False when the key is present with a value of the wrong type.
template <typename T>
bool read_opt_text(const Json& o, const char* key, std::optional<T>& out)
{
    if (!o.contains(key) || o.at(key).is_null())
        return true;
    const Json& v = o.at(key);
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string())
            return false;
        out = v.get<std::string>();
    } else {
        if (!v.is_number())
            return false;
        out = v.get<double>();
    }
    return true;
}

bool read_bool(const Json& o, const char* key, bool& out)
{
    if (!o.contains(key))
        return true;
    if (!o.at(key).is_boolean())
        return false;
    out = o.at(key).get<bool>();
    return true;
}

bool read_text(const Json& o, const char* key, std::string& out)
{
    if (!o.contains(key))
        return true;
    if (!o.at(key).is_string())
        return false;
    out = o.at(key).get<std::string>();
    return true;
}

}  // namespace

Json to_json(const UpdateInfo& info)
{
    Json assets = Json::object();
    for (const auto& [k, v] : info.assets)
        assets[k] = v;
    Json j = Json::object();
    j["available"] = info.available;
    j["version"] = opt(info.version);
    j["notes"] = opt(info.notes);
    j["url"] = opt(info.url);
    j["assets"] = std::move(assets);
    j["force"] = info.force;
    j["platform"] = info.platform;
    j["downloadProgress"] = info.download_progress ? Json(*info.download_progress) : Json(nullptr);
    j["status"] = info.status;
    return j;
}

std::optional<UpdateInfo> update_info_from_json(const Json& o)
{
    if (!o.is_object())
        return std::nullopt;
    UpdateInfo info;
    bool ok = read_bool(o, "available", info.available) && read_opt_text(o, "version", info.version) &&
              read_opt_text(o, "notes", info.notes) && read_opt_text(o, "url", info.url) &&
              read_bool(o, "force", info.force) && read_text(o, "platform", info.platform) &&
              read_opt_text(o, "downloadProgress", info.download_progress) && read_text(o, "status", info.status);
    if (!ok)
        return std::nullopt;
    if (o.contains("assets")) {
        const Json& a = o.at("assets");
        if (!a.is_object())
            return std::nullopt;
        for (const auto& [k, v] : a.items()) {
            if (!v.is_string())
                return std::nullopt;
            info.assets[k] = v.get<std::string>();
        }
    }
    return info;
}

UpdateInfo empty_info(std::string status, std::string platform)
{
    UpdateInfo info;
    info.status = std::move(status);
    info.platform = std::move(platform);
    return info;
}

}  // namespace pelunox::updater
