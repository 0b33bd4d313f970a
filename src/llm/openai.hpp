#pragma once
// OpenAI-compatible Chat Completions request messages.

#include <functional>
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

// The same objects handed to `put` one at a time, in order, without the array
// that would hold them all.
void for_each_openai_message(const std::vector<ChatRequestMessage>& messages, bool thinking, bool block_style,
                             const std::function<void(Json&&)>& put);

}  // namespace pelunox::llm::openai
