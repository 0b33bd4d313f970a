#include "chat/staff_models.hpp"

#include "app/app_state.hpp"
#include "staff/staff_store.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::chat {

OfferedModels offered_models(const stores::ProviderStore& store)
{
    OfferedModels out;
    for (const auto& p : store.list_providers())
        for (const auto& m : p.models)
            if (m.enabled)
                out.ids.insert(m.id);
    if (auto d = store.default_model())
        out.replacement = d->second.id;
    return out;
}

void repoint_staff_models(app::AppState& app)
{
    OfferedModels offered = offered_models(*app.providers().lock());
    // With the provider lock released: each member whose model is not empty
    // and not offered goes to the replacement. Nobody is moved while there
    // is no replacement (no enabled model), so switching every model off for
    // a moment does not blank their choices.
    if (!offered.replacement)
        return;
    (void)app.staff().lock()->repoint_stale_models(
        *offered.replacement, [&](const std::string& model) { return offered.ids.contains(model); });
}

}  // namespace pelunox::chat
