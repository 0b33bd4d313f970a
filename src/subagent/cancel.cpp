#include "subagent/cancel.hpp"

#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/subagent_registry.hpp"

namespace pelunox::subagent {

using models::ProposalStatus;
using models::SubagentProposal;

std::size_t cancel_running_for_session(const chat::ChatRuntime& state, const std::string& parent_session)
{
    const SubagentHandle app(*state.services);
    auto& registry = *app.subagent_proposals;
    std::size_t count = 0;
    for (const auto& listed : registry.list()) {
        if (listed.parent_session != parent_session || listed.status != ProposalStatus::Running)
            continue;
        // The status first: a run that records its session after this point
        // sees it and never starts its turn. A run that finished meanwhile
        // keeps its outcome.
        bool cancelled = false;
        registry.update(listed.id, [&](SubagentProposal& p) {
            if (p.status != ProposalStatus::Running)
                return;
            stores::cancel_proposal(p);
            cancelled = true;
        });
        if (!cancelled)
            continue;
        if (!listed.subagent_session.empty()) {
            if (auto sid = registry.turn_session(listed.id)) {
                state.cancel_flags->mark_pending_cancel(*sid);
                state.cancel_flags->cancel(*sid);
                state.questions->reject_all_for_session(*sid, *state.services);
            }
        }
        ++count;
    }
    return count;
}

}  // namespace pelunox::subagent
