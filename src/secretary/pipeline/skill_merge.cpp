#include "secretary/pipeline/skill_merge.hpp"

#include <algorithm>
#include <filesystem>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "secretary/adapters/lookup.hpp"
#include "skills/skill.hpp"
#include "skills/skill_manager.hpp"
#include "stores/files.hpp"

namespace pelunox::secretary::pipeline {

namespace {

constexpr std::string_view kAppSkillPrefix = "webapp-";
constexpr std::string_view kInboxInput = "chats.inbox";
constexpr std::string_view kOpenChatInput = "chat.open";
constexpr std::string_view kAdapterSource = "adapter";

// A seeded recipe longer than this is cut; the whole manual stays in the
// skill, which the agent can load.
constexpr std::size_t kRecipeSeedChars = 2200;
constexpr std::string_view kRecipeCutNote = "\n…(truncated — load the skill for the full manual)";

bool is_section_key(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The sections of the SKILL.md of a skill the catalogue knows; nothing when
// the skill is unknown or its manual cannot be read.
std::optional<std::map<std::string, std::string>> manual_sections_of(const skills::SkillManager& catalogue,
                                                                     const std::string& skill_name)
{
    auto skill = catalogue.get(skill_name);
    if (!skill)
        return std::nullopt;
    // Read beneath the skill's folder, never through a link out of it.
    auto text = skills::read_skill_file(skill->dir, "SKILL.md");
    if (!text)
        return std::nullopt;
    return skill_sections(*text);
}

bool has_monitor(const std::optional<skills::MonitorSpec>& monitor) { return monitor && !monitor->adapter.empty(); }

bool has_input(const WebApp& app, std::string_view id)
{
    return std::any_of(app.inputs.begin(), app.inputs.end(), [&](const WebAppInput& in) { return in.id == id; });
}

void remove_adapter_input(WebApp& app, std::string_view id)
{
    std::erase_if(app.inputs, [&](const WebAppInput& in) { return in.id == id && in.source == kAdapterSource; });
}

WebAppAction action_from_interface(const std::string& name, const skills::AdapterInterface& iface)
{
    WebAppAction action;
    action.name = name;
    action.title = iface.title;
    action.description = iface.verify;
    action.goal = iface.verify;
    for (const auto& arg : iface.args)
        action.args.push_back(WebAppArg{arg.name, arg.description, arg.required});
    action.source = std::string(kAdapterSource);
    return action;
}

}  // namespace

std::map<std::string, std::string> skill_sections(std::string_view skill_md)
{
    std::map<std::string, std::string> sections;
    std::optional<std::string> open_key;
    std::vector<std::string_view> open_lines;

    auto close_open = [&] {
        if (!open_key)
            return;
        std::string body;
        for (std::size_t i = 0; i < open_lines.size(); ++i) {
            if (i > 0)
                body += '\n';
            body += open_lines[i];
        }
        // A later section of the same name replaces the earlier one.
        sections.insert_or_assign(*open_key, std::move(body));
        open_key.reset();
        open_lines.clear();
    };

    std::size_t pos = 0;
    while (pos < skill_md.size()) {
        std::size_t end = skill_md.find('\n', pos);
        std::string_view line = skill_md.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? skill_md.size() : end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        std::string_view trimmed = unicode_trim(line);
        if (trimmed.size() > 3 && trimmed.starts_with("### ")) {
            close_open();
            std::string_view rest = trimmed.substr(4);
            std::string_view key = unicode_trim(rest.substr(0, rest.find_first_of(" (")));
            // A heading that names no interface ("### Send", "### send-file")
            // closes the section before it and opens nothing: its lines are
            // prose of the manual, not a recipe.
            if (is_section_key(key))
                open_key = std::string(key);
            continue;
        }
        if (open_key)
            open_lines.push_back(line);
    }
    close_open();

    std::erase_if(sections, [](const auto& entry) { return unicode_blank(entry.second); });
    return sections;
}

std::optional<std::pair<std::string, std::string>> find_skill_recipe(const SecretaryHandle& state, const WebApp& app,
                                                                     std::string_view interface_name)
{
    auto catalogue = state.skills_for_company(app.company_id);
    std::vector<std::string> candidates{std::string(kAppSkillPrefix) + app.id};
    for (const auto& skill : catalogue.snapshot())
        if (skill.name.starts_with(kAppSkillPrefix) &&
            std::find(candidates.begin(), candidates.end(), skill.name) == candidates.end())
            candidates.push_back(skill.name);

    for (const auto& name : candidates) {
        auto sections = manual_sections_of(catalogue, name);
        if (!sections)
            continue;
        if (auto it = sections->find(std::string(interface_name)); it != sections->end())
            return std::pair{name, it->second};
    }
    return std::nullopt;
}

std::size_t seed_recipes_from_skill(const SecretaryHandle& state, WebApp& app, std::string_view skill_name)
{
    auto catalogue = state.skills_for_company(app.company_id);
    const std::string name(skill_name);
    auto sections = manual_sections_of(catalogue, name);
    if (!sections || sections->empty())
        return 0;

    std::size_t seeded = 0;
    for (auto& action : app.actions) {
        if (!unicode_blank(action.recipe))
            continue;
        auto it = sections->find(action.name);
        // The manager is written to through the app's ordinary send.
        if (it == sections->end() && action.name == "message_manager")
            it = sections->find("send_message");
        if (it == sections->end())
            continue;
        std::string recipe = "Recipe from published skill `" + name + "`:\n" + std::string(unicode_trim(it->second));
        // Cut on characters, so that a Persian or Chinese manual never ends
        // in half a character.
        if (utf8_char_count(recipe) > kRecipeSeedChars)
            recipe = utf8_first_chars(recipe, kRecipeSeedChars) + std::string(kRecipeCutNote);
        action.recipe = std::move(recipe);
        ++seeded;
    }
    return seeded;
}

std::optional<std::string> merge_adapter_actions(const SecretaryHandle& state, WebApp& app)
{
    auto skill = adapter::find_adapter_skill(state, app);
    if (!skill || !skill->adapter)
        return std::nullopt;
    const skills::WebAdapter adapter = *skill->adapter;
    const bool version_changed = !app.skill_version.empty() && app.skill_version != skill->version;

    // Only what an earlier merge made goes away with its interface; an action
    // of the same name learned by training is the app's own.
    std::erase_if(app.actions, [&](const WebAppAction& action) {
        return action.source == kAdapterSource && !adapter.interfaces.contains(action.name);
    });

    const bool inbox = has_monitor(adapter.monitors.inbox);
    const bool history = has_monitor(adapter.monitors.history);
    if (!inbox)
        remove_adapter_input(app, kInboxInput);
    if (!history)
        remove_adapter_input(app, kOpenChatInput);

    for (const auto& [name, iface] : adapter.interfaces) {
        auto existing = std::find_if(app.actions.begin(), app.actions.end(),
                                     [&](const WebAppAction& action) { return action.name == name; });
        if (existing == app.actions.end()) {
            app.actions.push_back(action_from_interface(name, iface));
            continue;
        }
        // A script of the skill, or a new version of it, now performs the
        // action: the trained recipe and the learned call would be stale.
        if ((iface.adapter && !iface.adapter->empty()) || version_changed) {
            existing->recipe.clear();
            existing->network.reset();
        }
    }

    if (inbox && !has_input(app, kInboxInput)) {
        const std::string& route = adapter.monitors.inbox->route;
        std::string description = "New messages in the chat list (skill inbox adapter";
        if (!route.empty())
            description += " on " + route;
        description += ")";
        app.inputs.push_back(WebAppInput{std::string(kInboxInput), "Inbox / chat list", std::move(description),
                                         std::string(kAdapterSource)});
    }
    if (history && !has_input(app, kOpenChatInput))
        app.inputs.push_back(WebAppInput{std::string(kOpenChatInput), "Open conversation",
                                         "Messages of the currently open chat (skill history adapter)",
                                         std::string(kAdapterSource)});

    app.skill_version = skill->version;
    return skill->name;
}

}  // namespace pelunox::secretary::pipeline
