#pragma once
// A persona ("agent" in the user interface): the named role an agent turn
// runs under, its mode, and its own prompt text. The built-in personas and
// the mode texts they stand for live here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::agents {

struct Agent {
    std::string name;  // matched exactly, case-sensitive
    std::string title;
    std::string description;
    std::string mode;  // "build", "plan", "debug" or "auto"
    bool builtin = false;
    std::optional<std::string> persona;        // its own prompt text
    std::optional<std::filesystem::path> file;  // where it was read from

    // {"name", "title", "description", "mode", "builtin", "persona", "file"};
    // "persona" and "file" are null when absent.
    Json to_json() const;
    bool operator==(const Agent&) const = default;
};

// The built-in persona of that name for "plan", "debug" and "auto"; the
// build persona for every other name.
Agent builtin(std::string_view name);

extern const std::string_view kPlanModeText;
extern const std::string_view kDebugModeText;
extern const std::string_view kAutoModeText;

// The mode text of "plan", "debug" or "auto"; empty for any other mode.
std::string_view mode_text(std::string_view mode);

// "You are the {name} agent. ..." with "-" and "_" in the name read as spaces.
std::string generic_persona(std::string_view name);

}  // namespace pelunox::agents
