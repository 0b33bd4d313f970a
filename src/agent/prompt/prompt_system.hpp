#pragma once
// The base system prompt of an agent turn: the step protocol ("Thought:",
// a code action between "<code>" and "</code>", "Observation:", native
// function calls preferred, final_answer to finish), the core tool stubs,
// the numbered rules, the environment block and UI surface line, and the
// fixed sections (version control, reasoning disabled, agent directives,
// auto mode). Hint blocks (prompt_hints.hpp) are appended by the caller.

#include <optional>
#include <string>
#include <string_view>

#include "models/surface.hpp"

namespace pelunox::agent::prompt {

// What the system prompt depends on.
struct SystemPromptOptions {
    std::optional<std::string> working_dir;
    models::Surface surface = models::Surface::desktop;
    // Headless browser wording and stubs (without the handoff operation).
    // A surface other than desktop is always headless.
    bool headless_browser = false;
    bool memory = false;      // memory switch: adds the memory rule to rule 9c
    bool thinking = false;    // off: adds the reasoning-disabled section
    bool auto_mode = false;   // adds the auto-mode section
    std::string directives;   // the agent's directives (persona text)
    bool persian = false;     // adds the Persian tool stubs
};

// "desktop (browser visible in the app sidebar)", "web (browser is headless)", ...
std::string_view surface_text(models::Surface surface);

// The prompt. `agent_name` matters only when it is exactly "secretary" (no
// interactive browser). Cannot fail.
std::string build_system_prompt(const SystemPromptOptions& options, std::string_view agent_name);

// The code-mode stubs of the browser tool, the side-panel tool and the two
// web tools (the handoff operation is left out when headless).
std::string browser_python_block(bool headless);

// The environment block: "Here is some useful information about the
// environment you are running in:", then "<env>", platform, shell, working
// directory (when given), home directory (when known), "</env>"; no line
// break at the end.
std::string env_block(const std::optional<std::string>& working_dir);

}  // namespace pelunox::agent::prompt
