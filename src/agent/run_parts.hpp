#pragma once
// The message parts the run loop builds and the stamping every stored or
// shown part gets. Part ids come from the 1-based step number: "text-3",
// "reasoning-3", "tool-3-0" (first native call of step 3), "diff-3".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "services/forward.hpp"

namespace pelunox::agent {

// {"type": "reasoning", "id": "reasoning-<step>", "text": text}
Json reasoning_part(uint64_t step, std::string_view text);
// {"type": "text", "id": "text-<step>", "text": text}
Json text_part(uint64_t step, std::string_view text);

// agent::tag_part: the part with "agent" set to the agent's name when it has
// none (also an empty name), and for parts without "tool": a "tool" part
// gets its string "name", a "question" part its string "kind" ("ask" becomes
// "ask_user"), a "tool_result" part the first of the 46 known built-in tool
// names whose name followed by "(" occurs in its string "code" (plain
// substring test, list order decides), else the first plugin (in the order
// of the tool list of the turn's plugin manager; none without `services` or
// a manager) whose name followed by "(" occurs. Keys already present stay;
// values other than objects come back unchanged. Only a "tool_result" part
// needs the services.
Json tag_part(Json part, std::string_view agent_name, const services::TurnServices* services = nullptr);

}  // namespace pelunox::agent
