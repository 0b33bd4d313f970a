#pragma once
// The reasoning keys of an OpenAI-compatible request body.

#include "core/json/json.hpp"
#include "llm/config.hpp"

namespace pelunox::llm {

// With effort_format "chat_template_kwargs": thinking off sets
// "chat_template_kwargs" {"enable_thinking": false}; thinking on with an
// effort sets {"reasoning_effort": effort}; otherwise nothing. Any other or
// no format: an effort sets "reasoning_effort". An existing key keeps its
// position and gets the new value; a new key goes last.
void apply_thinking_params(Json& body, const LlmConfig& config);

}  // namespace pelunox::llm
