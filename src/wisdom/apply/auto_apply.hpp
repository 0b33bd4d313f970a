#pragma once
// What happens to a newly filed proposal: it is applied at once when the
// "wisdom" setting auto_apply is on (creations only: updates and deletes
// always wait for the user), and announced with "wisdom.proposal.new". Used
// by the correction scribe, retro reflection and lessons; none of them holds
// the store lock while calling.

#include <optional>
#include <string_view>

#include "wisdom/records.hpp"
#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::apply {

// The revision when the proposal was pending, a creation, auto_apply is on
// and applying it worked; then the proposal is "approved", the revision kept
// and the store saved. A failure is one "[wisdom] auto-apply failed" line.
std::optional<Revision> try_auto_apply(const WisdomServices& svc, std::string_view proposal_id);

// Sends "wisdom.proposal.new" {proposal, auto_applied} with the proposal as
// it stands now; nothing when it is gone.
void announce_proposal(const WisdomServices& svc, std::string_view proposal_id, bool auto_applied);

// try_auto_apply, then announce_proposal; true when it was applied.
bool offer_proposal(const WisdomServices& svc, std::string_view proposal_id);

}  // namespace pelunox::wisdom::apply
