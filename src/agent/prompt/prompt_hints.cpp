/*
 * Renders the text blocks that go around a base system prompt, and tells whether the stored
 * language of the user is Persian. Each builder fills one local string and returns it, keeping
 * nothing between calls. The MCP and skills builders return empty text for an empty list and
 * otherwise bring their own leading blank line, so their result can be appended without a test. Of
 * the two channel overloads, the one taking the services only picks the catalogue text and passes
 * it to the other, which does the wrapping.
 */
#include "agent/prompt/prompt_hints.hpp"

#include <fstream>
#include <sstream>

#include "agent/agent_text.hpp"
#include "connectors/catalog.hpp"
#include "connectors/manager.hpp"
#include "core/json/json_member.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "executor/unicode.hpp"
#include "services/turn_services.hpp"

namespace pelunox::agent::prompt {

bool language_is_persian(std::string_view language)
{
    // Trimming and lower-casing come before the prefix test, so " FA-ir " is compared as "fa-ir"
    // and matches, while "en" or blank text does not.
    std::string lang = ascii_lower(unicode_trim(language));
    return lang.size() >= 2 && lang.starts_with("fa");
}

bool user_language_is_persian(const services::TurnServices& app)
{
    // The language of the stored sign-in record; none when the record is
    // missing or unreadable.
    std::ifstream in(app.data_dir / "config" / "auth.json", std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions switched off, malformed text gives a discarded value instead of a throw, so
    // an empty or damaged file ends in the same false as a missing one. The object test rejects a
    // valid array or scalar before the member is looked up.
    Json record = Json::parse(ss.str(), nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return false;
    return language_is_persian(string_member_or_empty(record, "language"));
}

std::string mcp_tools_system_hint(const std::vector<llm::ToolDef>& mcp_tools)
{
    if (mcp_tools.empty())
        return {};
    std::string out =
        "\n\nYou also have access to the following MCP (Model Context Protocol) tools from external servers. Call "
        "them like regular Python functions using keyword arguments that match each tool's schema (see the native "
        "function-call definitions for exact parameter names):\n";
    for (const auto& tool : mcp_tools) {
        std::string signature = tool.name;
        // Both arms of the conditional give an iterator of the same object, and the comparison
        // with end() has to come first because end() must not be dereferenced. A tool whose schema
        // has no properties is listed by its bare name; one with the single property q reads
        // name(q).
        if (auto props = tool.parameters.is_object() ? tool.parameters.find("properties") : tool.parameters.end();
            props != tool.parameters.end() && props->is_object() && !props->empty()) {
            signature += "(";
            bool first = true;
            for (auto it = props->begin(); it != props->end(); ++it) {
                if (!first)
                    signature += ", ";
                signature += it.key();
                first = false;
            }
            signature += ")";
        }
        out += "- " + signature + " — " + tool.description + "\n";
    }
    return out;
}

std::string skill_tools_system_hint(const std::vector<Json>& skills)
{
    if (skills.empty())
        return {};
    std::string out =
        "\n\nSkills are installed micro-apps with their own isolated environments. When the user's request matches "
        "a skill's purpose, load it with skill(operation='load', name=..., args=...), then either follow its "
        "instructions, call its API with skill(operation='call', name=..., path=..., payload=...), embed its "
        "interactive UI in the chat with skill(operation='embed', name=...), or render an output with "
        "skill(operation='output', name=..., path=...). Use skill(operation='status') to list skills.\n";
    bool interactive = false;
    for (const auto& skill : skills) {
        // Only the first 120 characters of the description are used, which bounds what each
        // installed skill adds to the prompt.
        out += "- " + string_member_or_empty(skill, "name") + " [" + string_member_or_empty(skill, "status") +
               "] — " +
               first_chars(string_member_or_empty(skill, "description"), 120) + "\n";
        // Only a real boolean true counts: get<bool> would throw on a member of another type, so
        // is_boolean is tested before it. One such skill is enough, and the flag then stays set
        // for the rest of the list.
        if (skill.is_object()) {
            auto it = skill.find("interactive");
            interactive = interactive || (it != skill.end() && it->is_boolean() && it->get<bool>());
        }
    }
    if (interactive)
        out += "\nInteractive skills can embed a live widget in the chat via skill(operation='embed'); the user can "
               "interact with it and their actions arrive back as new user messages.\n";
    return out;
}

std::string channels_system_hint(std::string_view catalogue)
{
    std::string out = "\n\n=== CONNECTED CHANNELS ===\n";
    out += "Each channel below is callable through the ONE unified `channel` tool: channel(operation=\"call\", "
           "channel=<id>, interface=<name>, args={...}) and channel(operation=\"send\", channel=<id>, "
           "to=<recipient>, text=<text>). Use channel(operation=\"list\") for the full JSON contract at any time.";
    out += "\n";
    out += catalogue;
    out += "\n===\n";
    // The search runs on the catalogue and not on the assembled text, and includes the trailing
    // space. kNoChannelsText does not contain the marker, so the claim that every channel is
    // logged in is not made when there are none. Rewording the catalogue without "interface "
    // would silently drop this rule.
    if (catalogue.find("interface ") != std::string_view::npos)
        out += "CONNECTED-APP RULE: every channel above is ALREADY logged in — it runs its own dedicated, "
               "always-connected browser session with saved cookies. For ANY task involving that app (read chats, "
               "send a message, check notifications, post, connect it in a conversation, ...), work through the "
               "channel's callable interfaces (or its `webapp-*` skill if one is installed) — NEVER open the app's "
               "URL with the browser tool and NEVER ask the user to log in again. If the app itself seems logged "
               "out (its interfaces fail with an auth error), report that the app's connection needs attention in "
               "Company → Secretary instead of attempting a login yourself.\n";
    return out;
}

std::string channels_system_hint(const services::TurnServices& app)
{
    if (!app.connectors)
        return channels_system_hint(kNoChannelsText);
    // The lock lives until the return expression is evaluated, so the catalogue is rendered from a
    // store that does not change halfway.
    auto store = app.connectors->channels().lock();
    return channels_system_hint(connectors::channel_catalog_text(*store));
}

std::string persona_override_block(std::string_view name, std::string_view mode, std::string_view directives)
{
    std::string out = "\n=== ACTIVE PERSONA (you switched to '";
    out += name;
    out += "' — mode: ";
    out += mode;
    out += " — via switch_persona; these directives apply NOW and override your original ones) ===\n";
    // Trimming puts the closing line directly below the last directive, whatever blank lines the
    // text ended with.
    out += unicode_trim(directives);
    out += "\n===";
    return out;
}

std::string format_goal_context(const MemorySteps& steps, size_t n)
{
    // The comparison keeps the unsigned subtraction from wrapping: 3 steps with n = 5 start at 0,
    // 12 steps with n = 5 start at 7. The window counts steps of every kind, so tool steps inside
    // it use up places without giving a line.
    const size_t from = steps.size() > n ? steps.size() - n : 0;
    std::string out;
    auto add = [&](std::string line) {
        if (!out.empty())
            out += "\n";
        out += line;
    };
    for (size_t i = from; i < steps.size(); ++i) {
        if (const auto* task = steps[i].get_if<MemoryStep::Task>()) {
            add("User: " + truncate_chars(task->task, 400));
        } else if (const auto* action = steps[i].get_if<MemoryStep::Action>()) {
            // An action counts only as a final answer with visible text; intermediate actions are
            // passed over. The trimmed text serves the test alone, and the output is quoted as
            // stored.
            if (action->is_final && !unicode_trim(action->model_output).empty())
                add("Assistant: " + truncate_chars(action->model_output, 400));
        }
    }
    return out;
}

}  // namespace pelunox::agent::prompt
