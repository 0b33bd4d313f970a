/*
 * Adds the reasoning keys to a request body in place, nested or at the top level depending on the
 * effort format.
 */
#include "llm/thinking_params.hpp"

namespace pelunox::llm {

void apply_thinking_params(Json& body, const ModelEndpoint& endpoint)
{
    if (endpoint.effort_format == EffortFormat::ChatTemplateKwargs) {
        Json kwargs = Json::object();
        if (!endpoint.thinking)
            kwargs["enable_thinking"] = false;
        else if (endpoint.reasoning_effort)
            kwargs["reasoning_effort"] = *endpoint.reasoning_effort;
        // Thinking on without an effort leaves kwargs empty, and the body then gets no key.
        if (!kwargs.empty())
            body["chat_template_kwargs"] = std::move(kwargs);
        return;
    }
    if (endpoint.reasoning_effort)
        body["reasoning_effort"] = *endpoint.reasoning_effort;
}

}  // namespace pelunox::llm
