#pragma once
// The Secretary's answers to the input entries and the decision trail: which
// web app owns a channel and whether a sender is that app's manager. The
// Secretary's plug installs it in the root's lookup slot at start
// (input_rules::secretary_lookup_slot).

#include <functional>
#include <memory>

#include "input_rules/secretary_lookup.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary {

// A lookup over the manager's records. It keeps only a weak reference, so a
// lookup that outlives the manager answers that no channel has an owner.
std::shared_ptr<const input_rules::SecretaryLookup> make_owner_lookup(std::shared_ptr<const SecretaryManager> manager);

// How the app's adapter skill names inbox senders. The skill runtime sets the
// source for the process; without one (or for an app without an adapter
// skill) the answer is ("undeclared", false).
using InboxContractSource = std::function<input_rules::UidContract(const input_rules::WebAppOwner&)>;
void set_inbox_contract_source(InboxContractSource source);

}  // namespace pelunox::secretary
