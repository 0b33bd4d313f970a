/*
 * Answers from files under the data folder and from the skill manager whether a pack's needs are
 * met, and which connectors some workspaces use. Requirements are dispatched by kind, and channel
 * requirements again by id, each id with its own file and test. Nothing is cached, and a data file
 * that cannot be used counts as "not met" or "no connectors" instead of raising an error.
 */
#include "packs/requirements.hpp"

#include <algorithm>
#include <optional>

#include "plugins/manifest.hpp"
#include "stores/files.hpp"

namespace pelunox::packs {

namespace {

// Folds an unreadable file, a missing file and invalid JSON into nullopt, so callers cannot tell
// these cases apart. They still have to check the shape of the value they get.
std::optional<Json> read_data_json(const std::filesystem::path& data_dir, const char* file)
{
    auto text = stores::read_text_file(data_dir / "data" / file);
    if (!text || !*text)
        return std::nullopt;
    auto parsed = parse_json(**text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

bool channel_satisfied(const std::filesystem::path& data_dir, const std::string& id)
{
    if (id == "webapp-bale") {
        auto channels = read_data_json(data_dir, "channels.json");
        if (!channels || !channels->is_object())
            return false;
        // Iterating a JSON object visits its member values, so the channel's key plays no part;
        // one matching member is enough.
        return std::any_of(channels->begin(), channels->end(), [](const Json& c) {
            auto it = c.is_object() ? c.find("connector") : c.end();
            return c.is_object() && it != c.end() && *it == "secretary-webapp";
        });
    }
    if (id == "manager-app") {
        auto devices = read_data_json(data_dir, "manager_mobile_devices.json");
        return devices && devices->is_object() && !devices->empty();
    }
    if (id == "email-account") {
        auto accounts = read_data_json(data_dir, "email_accounts.json");
        if (!accounts)
            return false;
        // Two layouts are accepted: a bare array, or an object with an "accounts" array. Both []
        // and {"accounts": []} count as not configured.
        if (accounts->is_array())
            return !accounts->empty();
        if (accounts->is_object())
            if (auto it = accounts->find("accounts"); it != accounts->end() && it->is_array())
                return !it->empty();
        return false;
    }
    return false;
}

}  // namespace

bool requirement_satisfied(const std::filesystem::path& data_dir, const skills::SkillManager& company_skills,
                           const PackRequirement& r)
{
    if (r.kind == "skill") {
        const auto skills = company_skills.snapshot();
        return std::any_of(skills.begin(), skills.end(), [&](const skills::Skill& s) { return s.name == r.id; });
    }
    // An empty id would make the path name the plugins folder itself, so it is refused before the
    // lookup.
    if (r.kind == "plugin")
        return !r.id.empty() && plugins::find_plugin_manifest(data_dir / "config" / "plugins" / r.id).has_value();
    if (r.kind == "channel")
        return channel_satisfied(data_dir, r.id);
    return false;
}

Json requirement_status(const std::filesystem::path& data_dir, const skills::SkillManager& company_skills,
                        const std::vector<PackRequirement>& requirements)
{
    Json out = Json::object();
    for (const auto& r : requirements)
        out[r.id] = requirement_satisfied(data_dir, company_skills, r);
    return out;
}

std::vector<std::string> connectors_for_workspaces(const std::filesystem::path& data_dir,
                                                   const std::vector<std::string>& workspace_ids)
{
    std::vector<std::string> out;
    auto channels = read_data_json(data_dir, "channels.json");
    // An empty workspace list selects no channels; it does not mean "all workspaces".
    if (!channels || !channels->is_object() || workspace_ids.empty())
        return out;
    for (const auto& c : *channels) {
        if (!c.is_object())
            continue;
        auto ws = c.find("workspace");
        auto connector = c.find("connector");
        if (ws == c.end() || !ws->is_string() || ws->get_ref<const std::string&>().empty() ||
            connector == c.end() || !connector->is_string())
            continue;
        if (std::find(workspace_ids.begin(), workspace_ids.end(), ws->get<std::string>()) == workspace_ids.end())
            continue;
        auto kind = connector->get<std::string>();
        // The linear search keeps first-seen order while dropping repeats: connectors a, b, a give
        // [a, b].
        if (std::find(out.begin(), out.end(), kind) == out.end())
            out.push_back(std::move(kind));
    }
    return out;
}

}  // namespace pelunox::packs
