#pragma once
// The kinds of the parts of a message, stored and sent as each part's
// "type" member.

#include <optional>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::models {

enum class PartKind {
    Text,
    Reasoning,
    Tool,
    ToolResult,
    Question,
    File,
    Image,
    Retry,
    Compaction,
    PersonaSwitch,
};

// "text", "reasoning", "tool", "tool_result", "question", "file", "image",
// "retry", "compaction", "persona_switch".
std::string_view to_string(PartKind kind);
// The kind a part's "type" names; nothing when it names none of these or is
// not a string, or the part is not an object.
std::optional<PartKind> part_kind(const Json& part);

}  // namespace pelunox::models
