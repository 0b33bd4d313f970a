#include "routines/model_choice.hpp"

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::routines {

namespace {

ModelChoice choice_of(const models::Provider& provider, std::string model)
{
    ModelChoice c;
    c.provider_kind = provider.name;
    c.model = std::move(model);
    if (!provider.api_key.empty())
        c.api_key = provider.api_key;
    if (!provider.base_url.empty())
        c.base_url = provider.base_url;
    c.provider_id = provider.id;
    return c;
}

// The provider the "has no models" error names: the first with a key and a
// base URL, else the first with a key, else the first.
const models::Provider& named_provider(const std::vector<models::Provider>& list)
{
    for (const auto& p : list)
        if (!p.api_key.empty() && !p.base_url.empty())
            return p;
    for (const auto& p : list)
        if (!p.api_key.empty())
            return p;
    return list.front();
}

}  // namespace

Result<ModelChoice> resolve_default_model(Locked<stores::ProviderStore>& providers)
{
    auto store = providers.lock();
    if (auto pair = store->default_model())
        return choice_of(pair->first, pair->second.id);
    auto list = store->list_providers();
    if (list.empty())
        return fail("no model provider configured");
    return fail(fmt::format("provider '{}' has no models", named_provider(list).name));
}

Result<ModelChoice> resolve_model_for_routine(Locked<stores::ProviderStore>& providers, const Routine& routine)
{
    std::string provider_id(unicode_trim(routine.provider_id));
    std::string model_id(unicode_trim(routine.model_id));
    if (!provider_id.empty() && !model_id.empty()) {
        auto store = providers.lock();
        if (auto provider = store->get_provider(provider_id)) {
            for (const auto& m : provider->models)
                if (m.id == model_id && m.enabled)
                    return choice_of(*provider, model_id);
        }
    }
    return resolve_default_model(providers);
}

ModelAbilities model_abilities(Locked<stores::ProviderStore>& providers, const ModelChoice& choice)
{
    auto store = providers.lock();
    std::optional<models::Model> found;
    if (!choice.provider_id.empty()) {
        if (auto provider = store->get_provider(choice.provider_id))
            for (const auto& m : provider->models)
                if (m.id == choice.model) {
                    found = m;
                    break;
                }
    }
    if (!found) {
        for (const auto& p : store->list_providers()) {
            for (const auto& m : p.models)
                if (m.id == choice.model) {
                    found = m;
                    break;
                }
            if (found)
                break;
        }
    }
    ModelAbilities a;
    if (found) {
        a.thinking = found->supports_thinking.value_or(true);
        a.thinking_unset = !found->supports_thinking.has_value();
        a.image = found->supports_image.value_or(false);
    }
    return a;
}

}  // namespace pelunox::routines
