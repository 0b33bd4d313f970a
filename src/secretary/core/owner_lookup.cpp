#include "secretary/core/owner_lookup.hpp"

#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"

namespace pelunox::secretary {

namespace {

class OwnerLookup final : public input_rules::SecretaryLookup {
public:
    explicit OwnerLookup(const SharedSecretary& state) : state_(state) {}

    std::optional<input_rules::WebAppOwner> owner_of(const connectors::Channel& channel) const override
    {
        auto live = state_.lock();
        if (!live)
            return std::nullopt;
        auto app = app_for_channel(*manager_of(*live), channel);
        if (!app)
            return std::nullopt;
        return input_rules::WebAppOwner{app->company_id, app->id, app->manager_peer};
    }

    // Only the sender's platform identity decides; a name never does.
    bool is_manager(const input_rules::WebAppOwner& owner, std::string_view sender_uid) const override
    {
        auto live = state_.lock();
        if (!live)
            return false;
        auto app = manager_of(*live)->webapp_for(owner.company, owner.webapp);
        return app && WebApp::manager_matches(*app, sender_uid);
    }

    input_rules::UidContract inbox_uid_contract(const input_rules::WebAppOwner& owner) const override
    {
        if (auto live = state_.lock())
            if (auto source = manager_of(*live)->inbox_contract_source())
                return source(*live, owner);
        return {"undeclared", false};
    }

private:
    WeakSecretary state_;
};

}  // namespace

std::shared_ptr<const input_rules::SecretaryLookup> make_owner_lookup(const SharedSecretary& state)
{
    return std::make_shared<OwnerLookup>(state);
}

}  // namespace pelunox::secretary
