#pragma once
// OpenAI-compatible Chat Completions request messages.

#include <vector>

#include "core/json/json.hpp"
#include "llm/messages.hpp"

namespace pelunox::llm::openai {

// The "messages" array (a JSON array), one object per message that is not a
// system message, in order: tool results, assistant turns with tool calls,
// messages with image parts, assistant turns with thinking blocks (when
// `thinking` and `block_style`), plain messages. Reasoning is passed back in
// "reasoning_content".
Json openai_messages(const std::vector<ChatRequestMessage>& messages, bool thinking,
                     bool block_style);

}  // namespace pelunox::llm::openai
