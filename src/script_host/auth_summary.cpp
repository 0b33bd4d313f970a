#include "script_host/auth_summary.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace pelunox::script_host {

namespace {

constexpr const char* kApiBase = "https://api.pelunox.com";
constexpr const char* kWeb = "https://pelunox.com";

std::string string_member(const nlohmann::json& record, const char* name)
{
    auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string auth_summary_json(const std::filesystem::path& data_dir)
{
    nlohmann::json record = nlohmann::json::object();
    std::ifstream in(data_dir / "config" / "auth.json", std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_object())
            record = std::move(parsed);
    }
    std::string token = string_member(record, "api_token");
    nlohmann::ordered_json out;
    out["logged_in"] = !token.empty();
    out["api_token"] = token;
    out["api_base"] = kApiBase;
    out["web"] = kWeb;
    auto id = record.find("user_id");
    if (id != record.end() && (id->is_number_integer() || id->is_number_unsigned())
        && !(id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        out["user_id"] = id->get<std::int64_t>();
    else
        out["user_id"] = nullptr;
    out["email"] = string_member(record, "email");
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelunox::script_host
