#include "llm/thinking_params.hpp"

namespace pelunox::llm {

void apply_thinking_params(Json& body, const LlmConfig& config)
{
    if (config.effort_format && *config.effort_format == "chat_template_kwargs") {
        Json kwargs = Json::object();
        if (!config.thinking)
            kwargs["enable_thinking"] = false;
        else if (config.reasoning_effort)
            kwargs["reasoning_effort"] = *config.reasoning_effort;
        if (!kwargs.empty())
            body["chat_template_kwargs"] = std::move(kwargs);
        return;
    }
    if (config.reasoning_effort)
        body["reasoning_effort"] = *config.reasoning_effort;
}

}  // namespace pelunox::llm
