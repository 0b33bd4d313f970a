/*
 * Keeps a root's current lookup behind a mutex and starts with one that knows no owner, so callers
 * can query it without a null test.
 */
#include "input_rules/secretary_lookup.hpp"

namespace pelunox::input_rules {

namespace {

class NoSecretary final : public SecretaryLookup {
public:
    std::optional<WebAppOwner> owner_of(const connectors::Channel&) const override { return std::nullopt; }
    bool is_manager(const WebAppOwner&, std::string_view) const override { return false; }
    UidContract inbox_uid_contract(const WebAppOwner&) const override { return {"undeclared", false}; }
};

}  // namespace

SecretaryLookupSlot::SecretaryLookupSlot() : lookup_(std::make_shared<NoSecretary>()) {}

std::shared_ptr<const SecretaryLookup> SecretaryLookupSlot::get() const
{
    // The lock covers just the pointer copy; the caller's share keeps that lookup alive even if
    // set replaces it meanwhile.
    std::lock_guard lock(mu_);
    return lookup_;
}

void SecretaryLookupSlot::set(std::shared_ptr<const SecretaryLookup> lookup)
{
    std::lock_guard lock(mu_);
    lookup_ = lookup ? std::move(lookup) : std::make_shared<NoSecretary>();
}

}  // namespace pelunox::input_rules
