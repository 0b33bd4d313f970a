#pragma once
// The built-in tools offered to the model: the catalogue, the seven switches
// that choose its groups, and the unified computer and memory-curation tools.
// Every definition is fixed data (src/agent/tool_defs/*.json); each call
// returns fresh copies, byte-identical from call to call, so the provider's
// prompt cache keeps hitting.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "llm/messages.hpp"

namespace pelunox::agent::tool_defs {

// The seven switches of the catalogue, in their fixed order.
struct ToolSwitches {
    bool parallel_subagents = false;   // adds `subagent`
    bool headless_browser = false;     // headless browser wording; never `computer`
    bool persian_language = false;     // adds the four Persian tools
    bool computer_enabled = false;     // adds `computer` (unless headless)
    bool browser_enabled = false;      // keeps `browser` and `sidebar_tab`
    bool memory_enabled = false;       // keeps `memory`
    bool memory_manager_mode = false;  // the whole list is `mem` alone
};

// The ordered built-in tool list of a turn. `skills_dir` is the folder where
// the turn's skills live (the company's skills folder in the data directory);
// the `skill` description tells the model to write new skills there. With an
// empty path the description keeps its generic "~/.pelunox/ai/skills".
// Pure: reads no state and cannot fail.
std::vector<llm::ToolDef> basic_tool_defs(const ToolSwitches& switches,
                                          const std::filesystem::path& skills_dir);

// The memory-manager list: the one unified memory-curation tool `mem`.
std::vector<llm::ToolDef> memory_manager_tool_defs();

// The one unified desktop-control tool `computer`.
std::vector<llm::ToolDef> computer_tool_defs();

// A coordinate parameter: {"type": "number", "description": <text>}.
Json number_param(std::string_view description);

// The names of the 36 core tools, in catalogue order (`memory` included).
const std::vector<std::string_view>& core_tool_names();

}  // namespace pelunox::agent::tool_defs
