#include "secretary/core/owner_lookup.hpp"

#include "core/locked.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"

namespace pelunox::secretary {

namespace {

Locked<InboxContractSource>& contract_source()
{
    static Locked<InboxContractSource> source;
    return source;
}

class OwnerLookup final : public input_rules::SecretaryLookup {
public:
    explicit OwnerLookup(std::weak_ptr<const SecretaryManager> manager) : manager_(std::move(manager)) {}

    std::optional<input_rules::WebAppOwner> owner_of(const connectors::Channel& channel) const override
    {
        auto manager = manager_.lock();
        if (!manager)
            return std::nullopt;
        auto app = app_for_channel(*manager, channel);
        if (!app)
            return std::nullopt;
        return input_rules::WebAppOwner{app->company_id, app->id, app->manager_peer};
    }

    // Only the sender's platform identity decides; a name never does.
    bool is_manager(const input_rules::WebAppOwner& owner, std::string_view sender_uid) const override
    {
        auto manager = manager_.lock();
        if (!manager)
            return false;
        auto app = manager->webapp_for(owner.company, owner.webapp);
        return app && WebApp::manager_matches(*app, sender_uid);
    }

    input_rules::UidContract inbox_uid_contract(const input_rules::WebAppOwner& owner) const override
    {
        if (auto source = contract_source().get())
            return source(owner);
        return {"undeclared", false};
    }

private:
    std::weak_ptr<const SecretaryManager> manager_;
};

}  // namespace

void set_inbox_contract_source(InboxContractSource source) { contract_source().set(std::move(source)); }

std::shared_ptr<const input_rules::SecretaryLookup> make_owner_lookup(std::shared_ptr<const SecretaryManager> manager)
{
    return std::make_shared<OwnerLookup>(manager);
}

}  // namespace pelunox::secretary
