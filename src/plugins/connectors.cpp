#include "plugins/connectors.hpp"

#include <toml++/toml.h>

namespace pelunox::plugins {

namespace {

std::optional<toml::table> parse_toml_file(const fs::path& path)
{
    try {
        return toml::parse_file(path.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json toml_to_json(const toml::node& node)
{
    if (auto* t = node.as_table()) {
        Json j = Json::object();
        for (const auto& [k, v] : *t)
            j[std::string(k.str())] = toml_to_json(v);
        return j;
    }
    if (auto* a = node.as_array()) {
        Json j = Json::array();
        for (const auto& v : *a)
            j.push_back(toml_to_json(v));
        return j;
    }
    if (auto v = node.value<std::string>(); v && node.is_string())
        return *v;
    if (node.is_boolean())
        return *node.value<bool>();
    if (node.is_integer())
        return *node.value<int64_t>();
    if (node.is_floating_point())
        return *node.value<double>();
    return Json();
}

std::string string_key(const toml::table& t, std::string_view key)
{
    if (auto v = t[key].value<std::string>(); v && t[key].is_string())
        return *v;
    return {};
}

}  // namespace

std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path)
{
    auto t = parse_toml_file(toml_path);
    if (!t || !(*t)["name"].is_string())
        return std::nullopt;
    ConnectorConfig c;
    c.name = string_key(*t, "name");
    c.version = string_key(*t, "version");
    c.kind = string_key(*t, "kind");
    c.runtime = string_key(*t, "runtime");
    c.description = string_key(*t, "description");
    c.dir = toml_path.parent_path();
    return c;
}

std::optional<Json> connector_capabilities(const ConnectorConfig& record)
{
    auto t = parse_toml_file(record.dir / "connector.toml");
    if (!t)
        return std::nullopt;
    const toml::table* caps = (*t)["capabilities"].as_table();
    if (!caps)
        return std::nullopt;
    return toml_to_json(*caps);
}

std::optional<std::string> read_connector_version(const fs::path& toml_path)
{
    auto t = parse_toml_file(toml_path);
    if (!t)
        return std::nullopt;
    auto node = (*t)["version"];
    if (!node)
        return std::string();
    if (!node.is_string())
        return std::nullopt;
    return *node.value<std::string>();
}

}  // namespace pelunox::plugins
