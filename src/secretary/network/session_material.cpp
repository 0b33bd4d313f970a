#include "secretary/network/session_material.hpp"

#include <algorithm>
#include <array>

#include "core/text/unicode.hpp"

namespace pelunox::secretary::network {

namespace {

std::string text_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> first_text(const Json& object, std::initializer_list<const char*> keys)
{
    if (!object.is_object())
        return std::nullopt;
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            continue;
        std::string_view v = unicode_trim(it->get_ref<const std::string&>());
        if (!v.empty())
            return std::string(v);
    }
    return std::nullopt;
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

std::optional<std::string> primary_token(const Json& material)
{
    if (auto top = first_text(material, {"token", "access_token", "accessToken", "jwt"}))
        return top;
    if (!material.is_object())
        return std::nullopt;
    auto jar = material.find("cookies");
    if (jar == material.end())
        return std::nullopt;
    return first_text(*jar, {"access_token", "token", "jwt", "session"});
}

}  // namespace pelunox::secretary::network
