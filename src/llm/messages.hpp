#pragma once
// The in-memory records of a model request: chat messages, the tool calls a
// model made and the tools offered to it. They have no stored form; the
// message converters and the tool array give their wire forms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::llm {

// One tool call of the model.
struct ToolCallRef {
    std::string id;
    std::string name;
    // The JSON text of the arguments as the model produced it (not parsed;
    // possibly empty or incomplete while streaming).
    std::string arguments;
    // True for a call the provider runs itself (Anthropic "server_tool_use").
    bool server_tool = false;

    static ToolCallRef make(std::string id, std::string name, std::string arguments)
    {
        return ToolCallRef{std::move(id), std::move(name), std::move(arguments), false};
    }

    bool operator==(const ToolCallRef&) const = default;
};

// One tool offered to the model.
struct ToolDef {
    std::string name;
    std::string description;
    Json parameters;  // JSON Schema of the arguments
};

// One message of a model request.
struct ChatRequestMessage {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    // Assistant messages: the calls of that answer. Absent and empty differ.
    std::optional<std::vector<ToolCallRef>> tool_calls;
    // Tool messages: the id of the call whose result this is.
    std::optional<std::string> tool_call_id;
    // Provider-native blocks of an earlier answer, passed back verbatim.
    std::optional<std::vector<Json>> provider_blocks;
    // Reasoning produced with this assistant message; never blank when set.
    std::optional<std::string> reasoning;
    // The provider's signature of that reasoning (Anthropic thinking blocks
    // are only accepted back with it).
    std::optional<std::string> reasoning_signature;
    // Data URLs ("data:image/png;base64,...") or other image URLs.
    std::vector<std::string> images;

    // A message with only a role and text.
    static ChatRequestMessage simple(std::string role, std::string content);
    // An assistant message with empty content carrying only provider blocks.
    static ChatRequestMessage with_provider_blocks(std::vector<Json> blocks);

    // Replaces the images.
    ChatRequestMessage& with_images(std::vector<std::string> images) &;
    ChatRequestMessage&& with_images(std::vector<std::string> images) &&;
    // Sets the reasoning when the text has a non-white-space character (kept
    // unchanged), else clears it.
    ChatRequestMessage& with_reasoning(std::string reasoning) &;
    ChatRequestMessage&& with_reasoning(std::string reasoning) &&;
    // Sets the reasoning's signature (cleared when empty).
    ChatRequestMessage& with_reasoning_signature(std::string signature) &;
    ChatRequestMessage&& with_reasoning_signature(std::string signature) &&;
};

// True when the text contains a character that is not Unicode white space.
bool has_non_white_space(std::string_view text);

}  // namespace pelunox::llm
