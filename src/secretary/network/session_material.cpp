#include "secretary/network/session_material.hpp"

#include <algorithm>

namespace pelunox::secretary::network {

namespace {

std::string text_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json merge_session_material(const std::optional<Json>& adapter_result, const std::vector<Json>& cookies,
                            const std::vector<std::string>& allowed_origins)
{
    Json material = Json::object();
    if (adapter_result && adapter_result->is_object())
        for (const auto& [key, value] : adapter_result->items())
            if (key != "ok")
                material[key] = value;

    Json jar = Json::object();
    for (const auto& cookie : cookies) {
        if (!cookie.is_object())
            continue;
        const std::string name = text_member(cookie, "name");
        const std::string value = text_member(cookie, "value");
        if (name.empty() || value.empty())
            continue;
        std::string domain = text_member(cookie, "domain");
        domain.erase(0, domain.find_first_not_of('.'));
        // Exact hosts only: a parent domain's cookie is not the app's.
        if (std::ranges::find(allowed_origins, "https://" + domain) == allowed_origins.end())
            continue;
        jar[name] = value;  // a later cookie of the same name wins, in the first one's place
    }
    if (!jar.empty())
        material["cookies"] = std::move(jar);
    return material;
}

}  // namespace pelunox::secretary::network
