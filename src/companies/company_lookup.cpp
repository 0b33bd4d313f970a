#include "companies/company_lookup.hpp"

#include <algorithm>

#include "core/json/json_member.hpp"
#include "core/text/unicode.hpp"
#include "models/company_ids.hpp"
#include "stores/files.hpp"

namespace pelunox::companies {

namespace fs = std::filesystem;

namespace {

fs::path workspaces_file(const fs::path& root) { return root / "activity" / "workspaces.json"; }

// The components of a path, ignoring repeated separators, "." components
// (other than a leading one) and a trailing separator.
std::vector<std::string> components(const fs::path& p)
{
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || (s == "." && !out.empty()))
            continue;
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<fs::path> canonical_of(const fs::path& p)
{
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (ec)
        return std::nullopt;
    return c;
}

}  // namespace

std::optional<Json> read_json_file(const fs::path& path)
{
    auto text = stores::read_text_file(path);
    if (!text || !*text)
        return std::nullopt;
    auto v = parse_json(**text, {.allow_top_level_duplicates = true});
    if (!v)
        return std::nullopt;
    return std::move(*v);
}

std::string company_for_channel(const fs::path& root, std::string_view channel_id)
{
    auto channels = read_json_file(root / "data" / "channels.json");
    if (!channels || !channels->is_object())
        return std::string(models::default_company_id);
    auto ch = channels->find(channel_id);
    if (ch == channels->end() || !ch->is_object())
        return std::string(models::default_company_id);
    auto ws = ch->find("workspace");
    if (ws == ch->end() || !ws->is_string())
        return std::string(models::default_company_id);
    std::string workspace = ws->get<std::string>();

    auto workspaces = read_json_file(workspaces_file(root));
    if (!workspaces)
        return company_for_workspace_path(root, workspace);
    if (workspaces->is_object()) {
        auto it = workspaces->find(workspace);
        if (it != workspaces->end())
            return models::workspace_company(string_member_or_empty(*it, "company_id"));
    }
    return company_for_workspace_path(root, workspace);
}

std::string company_for_workspace_id(const fs::path& root, std::string_view workspace_id)
{
    if (unicode_trim(workspace_id).empty())
        return std::string(models::default_company_id);
    auto workspaces = read_json_file(workspaces_file(root));
    if (!workspaces || !workspaces->is_object())
        return std::string(models::default_company_id);
    auto it = workspaces->find(workspace_id);
    if (it == workspaces->end())
        return std::string(models::default_company_id);
    return models::workspace_company(string_member_or_empty(*it, "company_id"));
}

std::string company_for_workspace_path(const fs::path& root, std::string_view path)
{
    auto workspaces = read_json_file(workspaces_file(root));
    if (!workspaces || !workspaces->is_object())
        return std::string(models::default_company_id);
    fs::path wanted(path);
    auto wanted_canonical = canonical_of(wanted);
    for (const auto& [id, ws] : workspaces->items()) {
        std::string ws_path = string_member_or_empty(ws, "path");
        if (unicode_trim(ws_path).empty())
            continue;
        auto ws_canonical = canonical_of(ws_path);
        bool same = (wanted_canonical && ws_canonical)
                        ? components(*wanted_canonical) == components(*ws_canonical)
                        : components(wanted) == components(fs::path(ws_path));
        if (same)
            return models::workspace_company(string_member_or_empty(ws, "company_id"));
    }
    return std::string(models::default_company_id);
}

fs::path company_memory_dir(const fs::path& root, std::string_view company_id)
{
    if (models::normalize_company_id(company_id) == models::default_company_id)
        return root / "ai" / "memory";
    return root / "ai" / ("memory-" + models::sanitize_company_id(company_id));
}

std::vector<fs::path> all_company_memory_dirs(const fs::path& root)
{
    std::vector<fs::path> out{company_memory_dir(root, models::default_company_id)};
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(root / "ai", ec);
    if (ec)
        return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec))
            continue;
        std::string name = it->path().filename().string();
        if (name.size() > 6 && name.starts_with("memory-"))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

}  // namespace pelunox::companies
