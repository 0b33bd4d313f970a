#pragma once
// SubagentRegistry: every subagent proposal of this process, in memory only,
// behind one mutex that is held for a single copy, insert or change and
// never across other work. A decision (accept or reject) first claims its
// proposal here, so two decisions on one proposal never both act.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "models/subagent_proposal.hpp"

namespace pelunox::stores {

class SubagentRegistry {
public:
    // Stores the proposal under its id, replacing one with the same id.
    void insert(models::SubagentProposal proposal);
    std::optional<models::SubagentProposal> get(std::string_view id) const;
    // Copies of every proposal, newest `created_at` first (compared as text).
    std::vector<models::SubagentProposal> list() const;
    // Applies `change` to the stored proposal while the lock is held; false
    // (and nothing happens) for an id that is not stored.
    bool update(std::string_view id, const std::function<void(models::SubagentProposal&)>& change);

    // Claims a ready proposal for one decision and answers a copy of it.
    // Fails with "no proposal '{id}'", or with "proposal '{id}' is {status}
    // (not ready)" when it is not ready or another decision holds it.
    Result<models::SubagentProposal> claim(std::string_view id);
    // Ends the claim (the decision changed the status or gave up).
    void release(std::string_view id);

    // The id of the stored session the proposal's turn runs in (its
    // `subagent_session` is a routing key bound to it), recorded by the run
    // once the session exists.
    void set_turn_session(std::string_view id, std::string session_id);
    std::optional<std::string> turn_session(std::string_view id) const;

private:
    mutable std::mutex mu_;
    std::map<std::string, models::SubagentProposal, std::less<>> proposals_;
    std::set<std::string, std::less<>> claimed_;
    std::map<std::string, std::string, std::less<>> turn_sessions_;
};

// The changes a proposal goes through.
// A finished run: `error` absent gives ready with the three results, else
// failed with the three results absent. A proposal that has left running
// stays as it is; false then.
bool complete_proposal(models::SubagentProposal& p, std::optional<std::string> commit,
                       std::optional<std::string> answer, std::optional<std::string> diff_summary,
                       std::optional<std::string> error);
// Failed with "Cancelled by user".
void cancel_proposal(models::SubagentProposal& p);
void accept_proposal(models::SubagentProposal& p);
// Rejected, with the feedback (already trimmed; empty when none was given).
void reject_proposal(models::SubagentProposal& p, std::string feedback);

}  // namespace pelunox::stores
