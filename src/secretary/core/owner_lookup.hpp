#pragma once
// The Secretary's answers to the input entries and the decision trail: which
// web app owns a channel and whether a sender is that app's manager. The
// Secretary's plug installs it in the root's lookup slot at start
// (input_rules::secretary_lookup_slot).

#include <memory>

#include "input_rules/secretary_lookup.hpp"
#include "secretary/core/forward.hpp"
#include "secretary/core/handle.hpp"

namespace pelunox::secretary {

// A lookup over the records of the application's manager. It holds the
// application weakly, so a lookup that outlives it answers that no channel
// has an owner. How an app's adapter skill names inbox senders comes from
// the manager's inbox contract source (set by the skill runtime); without
// one (or for an app without an adapter skill) the answer is ("undeclared",
// false).
std::shared_ptr<const input_rules::SecretaryLookup> make_owner_lookup(const SharedSecretary& state);

}  // namespace pelunox::secretary
