/*
 * Walks providers and their models in store order and returns at the first enabled one, passing
 * over providers whose models are all disabled.
 */
#include "cli/model_config.hpp"

#include "stores/provider_store.hpp"

namespace pelunox::cli {

ModelConfig ModelConfig::resolve(const CliHandle& app)
{
    auto providers = app.providers().lock()->list_providers();
    ModelConfig out;
    for (const auto& p : providers) {
        for (const auto& m : p.models) {
            if (!m.enabled)
                continue;
            out.model = m.id;
            out.provider = p.name;
            // An empty key or URL leaves the field unset, not set to "".
            if (!p.api_key.empty())
                out.api_key = p.api_key;
            if (!p.base_url.empty())
                out.api_base = p.base_url;
            return out;
        }
    }
    // With no enabled model, model and provider stay empty.
    return out;
}

}  // namespace pelunox::cli
