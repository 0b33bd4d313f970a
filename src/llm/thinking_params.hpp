#pragma once
// The reasoning keys of an OpenAI-compatible request body.

#include "core/json/json.hpp"
#include "llm/endpoint.hpp"

namespace pelunox::llm {

// With the effort format ChatTemplateKwargs: thinking off sets
// "chat_template_kwargs" {"enable_thinking": false}; thinking on with an
// effort sets {"reasoning_effort": effort}; otherwise nothing. With
// ReasoningEffort: an effort sets "reasoning_effort". An existing key keeps its
// position and gets the new value; a new key goes last.
void apply_thinking_params(Json& body, const ModelEndpoint& endpoint);

}  // namespace pelunox::llm
