#pragma once
// OpenAI-compatible Chat Completions request messages.

#include <string>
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

// The same objects written straight into `out` as the array's elements are
// written compactly (a comma before each but the first; `first` says whether
// none was written before and is kept up to date), without making them.
void write_openai_messages(std::string& out, const std::vector<ChatRequestMessage>& messages, bool thinking,
                           bool block_style, bool& first);

}  // namespace pelunox::llm::openai
