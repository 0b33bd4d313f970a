/*
 * Builds the reasoning and text parts of an assistant message and marks parts with the agent and
 * tool they belong to. AgentRun::emit_part passes each live part through tag_part before it
 * reaches the event bus. The tool is read from the part's own fields or, for a code action's
 * result, searched for in its code.
 */
#include "agent/run_parts.hpp"

#include <array>
#include <string>

#include "agent/agent_text.hpp"
#include "models/part_kind.hpp"
#include "plugins/manager.hpp"
#include "services/turn_services.hpp"

namespace pelunox::agent {

// The id follows from the step number, step 3 giving "reasoning-3", so saving the same step again
// does not add a second part.
Json reasoning_part(uint64_t step, std::string_view text)
{
    Json p = Json::object();
    p["type"] = models::to_string(models::PartKind::Reasoning);
    p["id"] = "reasoning-" + std::to_string(step);
    p["text"] = std::string(text);
    return p;
}

Json text_part(uint64_t step, std::string_view text)
{
    Json p = Json::object();
    p["type"] = models::to_string(models::PartKind::Text);
    p["id"] = "text-" + std::to_string(step);
    p["text"] = std::string(text);
    return p;
}

// The built-in tool names looked for in a code action, in this order: the
// first one found followed by "(" names the tool of a "tool_result" part.
const std::array<std::string_view, 46> KNOWN_TOOL_NAMES = {
    "run_bash",       "read_file",      "read_document",          "write_file",      "edit_file",
    "list_directory", "ask_user",       "todowrite",              "sidebar_tab",     "search_web",
    "web_fetch",      "browser",        "computer",               "datetime",        "fs",
    "diag_check",     "run_tests",      "issues_find",            "rank_suspects",   "coverage_report",
    "verify_fix",     "debug_snapshot", "debug_revert",           "git",             "memory",
    "mem",            "chat_search",    "workspace_search",       "workspace_index_status", "time_now",
    "codec",          "media",          "guard_check",            "guard_mask",      "learn_lesson",
    "skill",          "channel",        "group_notes",            "group_tasks",     "group_events",
    "office",         "delegate",       "start_workflow",         "switch_persona",  "final_answer",
    "subagent",
};

// Only fills gaps: an "agent" or "tool" already present is kept, and a part that is not an object
// comes back unchanged. A part of unknown kind gets the agent alone.
Json tag_part(Json part, std::string_view agent_name, const services::TurnServices* services)
{
    if (!part.is_object())
        return part;
    if (!part.contains("agent"))
        part["agent"] = std::string(agent_name);
    if (part.contains("tool"))
        return part;
    const auto kind = models::part_kind(part);
    if (!kind)
        return part;
    if (*kind == models::PartKind::Tool) {
        auto it = part.find("name");
        if (it != part.end() && it->is_string())
            part["tool"] = *it;
    } else if (*kind == models::PartKind::Question) {
        auto it = part.find("kind");
        // The kind "ask" is the one that differs from its tool's name; other kinds are used as
        // they are.
        if (it != part.end() && it->is_string())
            part["tool"] = it->get<std::string>() == "ask" ? std::string("ask_user") : it->get<std::string>();
    } else if (*kind == models::PartKind::ToolResult) {
        auto it = part.find("code");
        if (it == part.end() || !it->is_string())
            return part;
        const std::string code = it->get<std::string>();
        // The order of the list decides, not the order in the code: write_file("b",
        // read_file("a")) is marked read_file, which stands earlier in the list. The bracket keeps
        // "mem" from matching "memory(".
        for (std::string_view name : KNOWN_TOOL_NAMES) {
            std::string call(name);
            call += '(';
            if (code.find(call) != std::string::npos) {
                part["tool"] = std::string(name);
                return part;
            }
        }
        // Then the plugins: the first whose name followed by "(" occurs.
        std::shared_ptr<plugins::PluginManager> manager =
            services && services->plugins ? services->plugins->get() : nullptr;
        // Reached only when no built-in name matched. Without services or a plugin manager the
        // part stays without a "tool".
        if (manager)
            for (const auto& [plugin, tool] : manager->agent_tool_defs())
                if (code.find(plugin + "(") != std::string::npos) {
                    part["tool"] = plugin;
                    break;
                }
    }
    return part;
}

}  // namespace pelunox::agent
