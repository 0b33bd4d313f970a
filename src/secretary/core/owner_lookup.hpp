#pragma once
// The Secretary's answers to the input entries and the decision trail: which
// web app owns a channel and whether a sender is that app's manager. The
// application state installs it with input_rules::set_secretary_lookup.

#include <memory>

#include "input_rules/secretary_lookup.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary {

// A lookup over the manager's records. It keeps only a weak reference, so a
// lookup that outlives the manager answers that no channel has an owner.
std::shared_ptr<const input_rules::SecretaryLookup> make_owner_lookup(std::shared_ptr<const SecretaryManager> manager);

}  // namespace pelunox::secretary
