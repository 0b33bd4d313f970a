#include "auth_pelunox/account.hpp"

#include <limits>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "maker_addresses/addresses.hpp"
#include "stores/files.hpp"

namespace pelunox::auth_pelunox {

namespace {

std::string text_or_empty(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json PelunoxAuth::to_json() const
{
    Json out = Json::object();
    out["base_url"] = base_url;
    out["api_token"] = api_token;
    out["refresh_token"] = refresh_token;
    out["phone"] = phone;
    out["user_id"] = user_id ? Json(*user_id) : Json(nullptr);
    out["logged_in_at"] = logged_in_at ? Json(*logged_in_at) : Json(nullptr);
    out["language"] = language;
    out["display_name"] = display_name;
    out["email"] = email;
    return out;
}

PelunoxAuth PelunoxAuth::from_json(const Json& value)
{
    PelunoxAuth a;
    if (!value.is_object())
        return a;
    a.base_url = text_or_empty(value, "base_url");
    a.api_token = text_or_empty(value, "api_token");
    a.refresh_token = text_or_empty(value, "refresh_token");
    a.phone = text_or_empty(value, "phone");
    if (auto it = value.find("user_id"); it != value.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned())
            a.user_id = it->get<std::int64_t>();
        else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            a.user_id = static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (auto it = value.find("logged_in_at"); it != value.end() && it->is_string())
        a.logged_in_at = it->get<std::string>();
    a.language = text_or_empty(value, "language");
    a.display_name = text_or_empty(value, "display_name");
    a.email = text_or_empty(value, "email");
    return a;
}

std::filesystem::path auth_path(const std::filesystem::path& data_dir) { return data_dir / "config" / "auth.json"; }

PelunoxAuth load_auth(const std::filesystem::path& data_dir)
{
    auto text = stores::read_text_file(auth_path(data_dir));
    if (!text || !*text)
        return {};
    // A sign-in file that does not parse is left where it is: the user can
    // sign in again, and nothing here rewrites it.
    auto parsed = parse_json(**text, JsonParseOptions{.allow_top_level_duplicates = true});
    if (!parsed)
        return {};
    return PelunoxAuth::from_json(*parsed);
}

Result<void> save_auth(const std::filesystem::path& data_dir, const PelunoxAuth& auth)
{
    return stores::save_json_file(auth_path(data_dir), auth.to_json());
}

bool is_pelunox_base(std::string_view url)
{
    std::string_view v = unicode_trim(url);
    while (!v.empty() && v.back() == '/')
        v.remove_suffix(1);
    if (v.empty())
        return false;
    const std::string folded = ascii_lower(v);
    const std::string base = ascii_lower(maker_addresses::service_base());
    return folded == base || (folded.size() > base.size() && folded.compare(0, base.size(), base) == 0 &&
                              folded[base.size()] == '/');
}

}  // namespace pelunox::auth_pelunox
