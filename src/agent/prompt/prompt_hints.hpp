#pragma once
// The blocks around the base system prompt: MCP tools, installed skills,
// connected channels, the persona switched to during a turn, and the short
// rendering of recent steps for goal inference; plus the test whether the
// user writes in Persian. Each returns a text and has no other effect.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_memory.hpp"
#include "agent/forward.hpp"
#include "core/json/json.hpp"
#include "llm/messages.hpp"
#include "services/forward.hpp"

namespace pelunox::agent::prompt {

// True when the language, trimmed and lower-cased, has at least two bytes
// and begins with "fa" (fa, FA-ir, farsi).
bool language_is_persian(std::string_view language);

// language_is_persian of the language of the stored sign-in record
// ("config/auth.json" in the data directory); false when there is none.
bool user_language_is_persian(const services::TurnServices& app);

// The MCP block for the tool definitions of the connected MCP servers; empty
// when there are none.
std::string mcp_tools_system_hint(const std::vector<llm::ToolDef>& mcp_tools);

// The skills block for the installed skills (objects with "name", "status",
// "description", "interactive"); empty when there are none.
std::string skill_tools_system_hint(const std::vector<Json>& skills);

// The catalogue text when no channel is configured.
inline constexpr std::string_view kNoChannelsText = "No channels are connected right now.";

// The channels block around a channel catalogue text; never empty. Adds the
// connected-app rule when the catalogue mentions "interface ".
std::string channels_system_hint(std::string_view catalogue);

// The channels block of the application: the connector manager's catalogue,
// rendered under the channel store's lock.
std::string channels_system_hint(const services::TurnServices& app);

// "\n=== ACTIVE PERSONA (you switched to '<name>' — mode: <mode> — via
// switch_persona; ...) ===\n<directives trimmed>\n===".
std::string persona_override_block(std::string_view name, std::string_view mode, std::string_view directives);

// "User: <task>" and "Assistant: <answer>" lines (each cut to 400
// characters) of the last `n` steps, joined by "\n"; empty when none qualifies.
std::string format_goal_context(const MemorySteps& steps, size_t n);

}  // namespace pelunox::agent::prompt
