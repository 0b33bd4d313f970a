#include "input_rules/secretary_lookup.hpp"

#include <mutex>

namespace pelunox::input_rules {

namespace {

class NoSecretary final : public SecretaryLookup {
public:
    std::optional<WebAppOwner> owner_of(const connectors::Channel&) const override { return std::nullopt; }
    bool is_manager(const WebAppOwner&, std::string_view) const override { return false; }
    UidContract inbox_uid_contract(const WebAppOwner&) const override { return {"undeclared", false}; }
};

std::mutex& lookup_mutex()
{
    static std::mutex mu;
    return mu;
}

std::shared_ptr<const SecretaryLookup>& installed()
{
    static std::shared_ptr<const SecretaryLookup> lookup = std::make_shared<NoSecretary>();
    return lookup;
}

}  // namespace

std::shared_ptr<const SecretaryLookup> secretary_lookup()
{
    std::lock_guard lock(lookup_mutex());
    return installed();
}

void set_secretary_lookup(std::shared_ptr<const SecretaryLookup> lookup)
{
    std::lock_guard lock(lookup_mutex());
    installed() = lookup ? std::move(lookup) : std::make_shared<NoSecretary>();
}

}  // namespace pelunox::input_rules
