#include "api/skill_routes/skill_llm.hpp"

#include "app/app_state.hpp"
#include "chat/model_choice.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::api::skill_routes {

llm::LlmConfig skill_llm_config(const ApiState& state, SkillModelChoice c)
{
    if (c.provider_id && !c.provider_id->empty()) {
        auto record = state.app->providers().lock()->get_provider(*c.provider_id);
        if (record) {
            c.provider = record->name;
            c.api_base = record->base_url.empty() ? std::nullopt : std::optional<std::string>(record->base_url);
            if (!c.api_key && !record->api_key.empty())
                c.api_key = record->api_key;
        }
    }
    return chat::resolve_llm_config(state, c.model_id, c.provider, c.api_key, c.api_base);
}

}  // namespace pelunox::api::skill_routes
