#include "addonstore/inventory.hpp"

#include "core/json/json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "plugins/manifest.hpp"
#include "stores/files.hpp"

namespace pelunox::addonstore {

namespace {

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::directory_entry> list_folder(const fs::path& dir)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(*it);
    return out;
}

std::optional<std::string> utf8_name(const fs::path& p)
{
    std::string s = p.string();
    if (!utf8_well_formed(s))
        return std::nullopt;
    return s;
}

std::string read_or_empty(const fs::path& file)
{
    auto text = stores::read_text_file(file);
    return text && *text ? std::move(**text) : std::string();
}

bool plain_segment(std::string_view s)
{
    return s != "." && s != ".." && s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos;
}

template <typename F>
void for_each_mcp_file(const fs::path& data_dir, F f)
{
    for (const auto& e : list_folder(mcp_config_dir(data_dir))) {
        std::error_code ec;
        if (e.path().extension() != ".toml" || !e.is_regular_file(ec))
            continue;
        if (auto stem = utf8_name(e.path().stem()))
            f(*stem, e.path());
    }
}

template <typename F>
void for_each_plugin(const fs::path& data_dir, F f)
{
    for (const auto& e : list_folder(plugins_dir(data_dir))) {
        std::error_code ec;
        if (!e.is_directory(ec))
            continue;
        auto manifest = plugins::find_plugin_manifest(e.path());
        if (!manifest)
            continue;
        if (auto name = utf8_name(e.path().filename()))
            f(*name, *manifest);
    }
}

}  // namespace

fs::path mcp_config_dir(const fs::path& data_dir) { return data_dir / "config" / "ai" / "mcp"; }
fs::path plugins_dir(const fs::path& data_dir) { return data_dir / "config" / "plugins"; }

std::vector<std::string> local_skill_names(const AddonHandle& app, std::string_view company)
{
    auto skills = app.skills_for_company(company);
    skills.reload();
    std::vector<std::string> out;
    for (const auto& s : skills.list_json())
        if (auto it = s.find("name"); it != s.end() && it->is_string())
            out.push_back(it->get<std::string>());
    return out;
}

std::vector<std::string> local_mcp_names(const fs::path& data_dir)
{
    std::vector<std::string> out;
    for_each_mcp_file(data_dir, [&](const std::string& stem, const fs::path&) { out.push_back(stem); });
    return out;
}

std::vector<std::string> local_plugin_names(const fs::path& data_dir)
{
    std::vector<std::string> out;
    for_each_plugin(data_dir, [&](const std::string& name, const fs::path&) { out.push_back(name); });
    return out;
}

std::string mcp_version_line(std::string_view toml_text)
{
    size_t start = 0;
    while (start <= toml_text.size()) {
        size_t nl = toml_text.find('\n', start);
        std::string_view line = toml_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = ascii_trim(line);
        if (line.starts_with("version")) {
            auto rest = ascii_trim_start(line.substr(7));
            if (!rest.empty() && rest.front() == '=') {
                auto value = ascii_trim(rest.substr(1));
                while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                    value.remove_prefix(1);
                while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                    value.remove_suffix(1);
                return std::string(value);
            }
        }
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return {};
}

InstalledVersions installed_versions(const AddonHandle& app, std::string_view company)
{
    InstalledVersions out;
    auto skills = app.skills_for_company(company);
    skills.reload();
    for (const auto& s : skills.list_json()) {
        auto name = s.find("name");
        auto version = s.find("version");
        // The catalogue lists a skill that declares no version with an
        // empty one; such a skill has no installed version.
        if (name != s.end() && name->is_string() && version != s.end() && version->is_string() &&
            !version->get_ref<const std::string&>().empty())
            out[{"skill", name->get<std::string>()}] = version->get<std::string>();
    }
    for_each_plugin(app.data_dir, [&](const std::string& name, const fs::path& manifest) {
        std::string version;
        if (auto parsed = parse_json(read_or_empty(manifest)); parsed && parsed->is_object())
            if (auto it = parsed->find("version"); it != parsed->end() && it->is_string())
                version = it->get<std::string>();
        out[{"plugin", name}] = version;
    });
    for_each_mcp_file(app.data_dir, [&](const std::string& stem, const fs::path& file) {
        out[{"mcp", stem}] = mcp_version_line(read_or_empty(file));
    });
    return out;
}

std::optional<fs::path> resolve_local_dir(const fs::path& root, std::string_view name, std::string_view kind)
{
    if (!plain_segment(name) || !plain_segment(kind) || name.empty())
        return std::nullopt;
    std::error_code ec;
    if (kind == "mcp") {
        auto file = mcp_config_dir(root) / (std::string(name) + ".toml");
        return fs::is_regular_file(file, ec) ? std::optional(file) : std::nullopt;
    }
    if (kind == "plugin") {
        auto dir = plugins_dir(root) / std::string(name);
        return plugins::find_plugin_manifest(dir) ? std::optional(dir) : std::nullopt;
    }
    auto dir = root / "config" / "ai" / "skills" / std::string(name);
    return fs::is_regular_file(dir / "SKILL.md", ec) ? std::optional(dir) : std::nullopt;
}

}  // namespace pelunox::addonstore
