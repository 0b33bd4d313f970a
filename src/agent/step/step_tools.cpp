#include "agent/step/step_tools.hpp"

#include <set>

#include "agent/exec/exec_plugin.hpp"
#include "agent/prompt/prompt_hints.hpp"
#include "agent/run.hpp"
#include "agent/tool_defs.hpp"
#include "agent/tool_defs_speech.hpp"
#include "core/log.hpp"
#include "mcp/manager.hpp"
#include "plugins/manager.hpp"
#include "services/turn_services.hpp"
#include "skills/skill_manager.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::agent {

namespace {

// The skills folder of a company in the data directory.
std::filesystem::path skills_dir_for(const std::filesystem::path& data_dir, std::string_view company)
{
    return data_dir / skills::skills_subdir_for(company);
}

// The capability names the provider store records for the turn's model.
std::vector<std::string> model_capabilities(const AgentRun& run)
{
    const AgentConfig& config = run.ctx.config;
    if (!run.ctx.services)
        return {};
    auto provider = run.ctx.services->providers().lock()->get_provider(config.provider_id);
    if (!provider)
        return {};
    for (const auto& model : provider->models)
        if (model.id == config.model)
            return model.tools;
    return {};
}

}  // namespace

std::vector<llm::ToolDef> assemble_turn_tools(TurnToolSources sources)
{
    std::vector<llm::ToolDef> list = std::move(sources.builtin);
    std::set<std::string> taken;
    for (const auto& def : list)
        taken.insert(def.name);
    for (const auto& def : sources.speech)
        taken.insert(def.name);

    auto add_outside = [&](llm::ToolDef def, std::string_view origin) {
        if (!taken.insert(def.name).second) {
            log::linef("agent", "{} tool {} left out: its name is already offered", origin, def.name);
            return;
        }
        list.push_back(std::move(def));
    };
    for (auto& [plugin, tool] : sources.plugin) {
        if (sources.mobile_devices == 0 && tool.name.starts_with("mobile_"))
            continue;
        add_outside(llm::ToolDef{std::move(tool.name), std::move(tool.description), std::move(tool.parameters)},
                    "plugin " + plugin);
    }
    for (auto& def : sources.mcp)
        add_outside(std::move(def), "MCP");
    for (auto& def : sources.speech)
        list.push_back(std::move(def));
    return list;
}

std::vector<llm::ToolDef> AgentRun::frozen_tools(bool parallel)
{
    auto frozen = frozen_tool_defs.lock();
    if (*frozen)
        return **frozen;

    const AgentConfig& config = ctx.config;
    const std::shared_ptr<services::TurnServices>& app = ctx.services;
    const models::Surface surface = app ? app->surface.get() : models::Surface(models::Surface::desktop);

    tool_defs::ToolSwitches switches;
    switches.parallel_subagents = parallel;
    switches.headless_browser = config.headless_browser || surface != models::Surface::desktop;
    switches.persian_language = app && prompt::user_language_is_persian(*app);
    switches.computer_enabled = config.computer_use;
    switches.browser_enabled = ctx.agent_name != "secretary";
    switches.memory_enabled = config.memory_on;
    switches.memory_manager_mode = config.memory_manager;

    TurnToolSources sources;
    sources.builtin = tool_defs::basic_tool_defs(switches, app ? skills_dir_for(app->data_dir, run_company())
                                                               : std::filesystem::path());
    if (app)
        sources.mobile_devices = app->mobile_devices->lock()->size();
    if (auto manager = exec::plugin_manager(app.get())) {
        for (auto& [plugin, tool] : manager->enabled_tool_defs())
            sources.plugin.emplace_back(
                plugin, PluginToolDef{std::move(tool.name), std::move(tool.description), std::move(tool.parameters),
                                      tool.sensitive});
    }
    if (app && app->mcp)
        sources.mcp = *app->mcp->all_tool_definitions();
    if (auto capabilities = model_capabilities(*this); !capabilities.empty())
        sources.speech = speech_tools::speech_tool_defs(capabilities);

    std::vector<llm::ToolDef> list = assemble_turn_tools(std::move(sources));
    *frozen = list;
    return list;
}

}  // namespace pelunox::agent
