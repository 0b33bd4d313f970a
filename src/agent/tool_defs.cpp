#include "agent/tool_defs.hpp"

#include <string>

#include "agent/tool_defs_tables.hpp"
#include "agents/browser_prompts.hpp"

namespace pelunox::agent::tool_defs {

namespace {

// Where the `skill` description names the skills folder.
constexpr std::string_view k_skills_dir_placeholder = "__SKILLS_DIR__";
constexpr std::string_view k_generic_skills_dir = "~/.pelunox/ai/skills";

std::string skills_dir_text(const std::filesystem::path& dir)
{
    std::string text = dir.string();
    if (text.empty())
        return std::string(k_generic_skills_dir);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

llm::ToolDef skill_def(const std::filesystem::path& skills_dir)
{
    llm::ToolDef def = table_entry("skill");
    const std::string folder = skills_dir_text(skills_dir);
    std::string& text = def.description;
    for (auto at = text.find(k_skills_dir_placeholder); at != std::string::npos;
         at = text.find(k_skills_dir_placeholder, at + folder.size()))
        text.replace(at, k_skills_dir_placeholder.size(), folder);
    return def;
}

void append(std::vector<llm::ToolDef>& list, std::vector<llm::ToolDef> more)
{
    for (auto& def : more)
        list.push_back(std::move(def));
}

}  // namespace

const std::vector<std::string_view>& core_tool_names()
{
    static const std::vector<std::string_view> names = {
        "run_bash",       "read_file",      "read_document",   "write_file",
        "edit_file",      "list_directory", "ask_user",        "todowrite",
        "datetime",       "fs",             "download_file",   "diag_check",
        "run_tests",      "issues_find",    "rank_suspects",   "coverage_report",
        "verify_fix",     "debug_snapshot", "debug_revert",    "git",
        "memory",         "chat_search",    "workspace_search", "workspace_index_status",
        "time_now",       "codec",          "guard_check",     "guard_mask",
        "skill",          "final_answer",   "switch_persona",  "learn_lesson",
        "channel",        "delegate",       "start_workflow",  "media",
    };
    return names;
}

std::vector<llm::ToolDef> basic_tool_defs(const ToolSwitches& switches,
                                          const std::filesystem::path& skills_dir)
{
    if (switches.memory_manager_mode)
        return memory_manager_tool_defs();

    std::vector<llm::ToolDef> list;
    list.reserve(core_tool_names().size() + 14);
    for (std::string_view name : core_tool_names())
        list.push_back(name == "skill" ? skill_def(skills_dir) : table_entry(name));

    for (auto& def : agents::prompts::browser_tool_defs(switches.headless_browser))
        if (switches.browser_enabled || (def.name != "browser" && def.name != "sidebar_tab"))
            list.push_back(std::move(def));

    if (switches.computer_enabled && !switches.headless_browser)
        append(list, computer_tool_defs());
    if (switches.persian_language)
        append(list, table("persian"));
    if (switches.parallel_subagents)
        append(list, table("subagent"));
    append(list, table("team_room"));
    append(list, table("office"));

    if (!switches.memory_enabled)
        std::erase_if(list, [](const llm::ToolDef& def) { return def.name == "memory"; });
    return list;
}

std::vector<llm::ToolDef> memory_manager_tool_defs()
{
    return table("memory_manager");
}

std::vector<llm::ToolDef> computer_tool_defs()
{
    return table("computer");
}

Json number_param(std::string_view description)
{
    Json param = Json::object();
    param["type"] = "number";
    param["description"] = std::string(description);
    return param;
}

}  // namespace pelunox::agent::tool_defs
