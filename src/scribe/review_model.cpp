#include "scribe/review_model.hpp"

#include "stores/provider_store.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::scribe {

namespace {

const models::Model* enabled_model(const models::Provider& p, const std::string* id)
{
    for (const auto& m : p.models)
        if (m.enabled && (!id || m.id == *id))
            return &m;
    return nullptr;
}

llm::LlmConfig config_of(const models::Provider& p, const models::Model& m)
{
    llm::LlmConfig c;
    c.provider = p.name;
    c.model = m.id;
    if (!p.api_key.empty())
        c.api_key = p.api_key;
    if (!p.base_url.empty())
        c.base_url = p.base_url;
    return c;
}

}  // namespace

std::optional<llm::LlmConfig> resolve_review_llm_config(Locked<stores::ProviderStore>& providers,
                                                        Locked<stores::SettingsStore>& settings)
{
    auto store = providers.lock();
    stores::WisdomSettings wisdom = settings.lock()->wisdom_settings();
    auto all = store->list_providers();
    if (!wisdom.review_model_id.empty()) {
        if (!wisdom.review_provider_id.empty())
            if (auto p = store->get_provider(wisdom.review_provider_id))
                if (auto* m = enabled_model(*p, &wisdom.review_model_id))
                    return config_of(*p, *m);
        for (const auto& p : all)
            if (auto* m = enabled_model(p, &wisdom.review_model_id))
                return config_of(p, *m);
    }
    for (const auto& p : all)
        if (auto* m = enabled_model(p, nullptr))
            return config_of(p, *m);
    return std::nullopt;
}

}  // namespace pelunox::scribe
