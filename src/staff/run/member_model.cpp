#include "staff/run/member_model.hpp"

#include "stores/provider_store.hpp"

namespace pelunox::staff::run {

namespace {

StaffModel model_of(const models::Provider& provider, const models::Model& model)
{
    StaffModel out;
    out.model_id = model.id;
    out.provider = provider.name;
    out.provider_id = provider.id;
    if (!provider.api_key.empty())
        out.api_key = provider.api_key;
    if (!provider.base_url.empty())
        out.api_base = provider.base_url;
    return out;
}

}  // namespace

StaffModel resolve_model(const StaffHandle& app, const Staff& staff)
{
    auto store = app.providers().lock();
    if (!staff.model.empty())
        for (const auto& provider : store->list_providers())
            for (const auto& model : provider.models)
                if (model.id == staff.model && model.enabled)
                    return model_of(provider, model);
    if (auto pair = store->default_model())
        return model_of(pair->first, pair->second);
    return {};
}

}  // namespace pelunox::staff::run
