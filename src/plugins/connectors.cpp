#include "plugins/connectors.hpp"

#include <fstream>
#include <iterator>

#include <toml++/toml.h>

#include "core/text/utf8.hpp"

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

}  // namespace

std::optional<ConnectorConfig> load_connector_config(const fs::path& toml_path)
{
    std::ifstream in(toml_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8_valid(text))
        return std::nullopt;
    toml::table t;
    try {
        t = toml::parse(text, toml_path.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ConnectorConfig c;
    c.runtime = std::string(default_connector_runtime);
    for (auto [key, field] : {std::pair{"name", &c.name}, std::pair{"version", &c.version}, std::pair{"kind", &c.kind},
                              std::pair{"runtime", &c.runtime}, std::pair{"description", &c.description}}) {
        const toml::node* node = t.get(key);
        if (!node)
            continue;
        if (!node->is_string())
            return std::nullopt;
        *field = *node->value<std::string>();
    }
    if (!t.contains("name"))
        return std::nullopt;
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
