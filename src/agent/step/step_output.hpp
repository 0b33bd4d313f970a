#pragma once
// StepOutput: what one model call of a step produced, as generate_step
// returns it to the run loop.

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/messages.hpp"
#include "models/usage.hpp"

namespace pelunox::agent {

struct StepOutput {
    // True when the stream was cut short by the idle limit or the step
    // deadline; the other fields then hold what had arrived.
    bool stalled = false;
    // Token usage reported for the call; all zero when none was reported.
    models::LlmUsage usage;
    // The visible text as received, plus: the answer text of a native
    // final_answer call, an answer found in the reasoning, and the "</code>"
    // that the stop sequence cut off a code action.
    std::string text;
    // The id of every live text part sent from the stream parser, one entry
    // per part, in sending order (ids repeat).
    std::vector<std::string> live_part_ids;
    // Native tool calls in arrival order (provider-executed ones excluded).
    std::vector<llm::ToolCallRef> tool_calls;
    // Provider-native blocks ("server_tool_use", "web_search_tool_result")
    // in arrival order, to be passed back verbatim.
    std::vector<Json> provider_blocks;
    // The whole reasoning text as received.
    std::string reasoning;
    // The provider's signature of that reasoning (Anthropic thinking), needed
    // to pass the thinking back with a tool-use answer; empty when none came.
    std::string reasoning_signature;
};

}  // namespace pelunox::agent
