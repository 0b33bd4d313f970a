/*
 * Holds subagent proposals in a map keyed by id, with claims and turn sessions kept beside them
 * under the same ids. Every method takes the one mutex, and readers get copies, so no reference
 * into the maps outlives the lock. A decision claims its proposal, changes it through update and
 * then releases it. The free functions at the end make the status changes on a plain proposal and
 * take no lock themselves.
 */
#include "stores/subagent_registry.hpp"

#include <algorithm>
#include <utility>

namespace pelunox::stores {

using models::ProposalStatus;
using models::SubagentProposal;

void SubagentRegistry::insert(SubagentProposal proposal)
{
    std::lock_guard lock(mu_);
    // The key is copied out first, so it does not depend on a proposal that is being moved from. A
    // claim or turn session already recorded under this id stays.
    std::string id = proposal.id;
    proposals_.insert_or_assign(std::move(id), std::move(proposal));
}

std::optional<SubagentProposal> SubagentRegistry::get(std::string_view id) const
{
    std::lock_guard lock(mu_);
    if (auto it = proposals_.find(id); it != proposals_.end())
        return it->second;
    return std::nullopt;
}

std::vector<SubagentProposal> SubagentRegistry::list() const
{
    std::vector<SubagentProposal> out;
    {
        std::lock_guard lock(mu_);
        out.reserve(proposals_.size());
        for (const auto& [id, p] : proposals_)
            out.push_back(p);
    }
    // Sorting runs on the copies after the lock is gone. Proposals with equal times keep the map's
    // order, ascending by id.
    std::stable_sort(out.begin(), out.end(),
                     [](const SubagentProposal& a, const SubagentProposal& b) { return a.created_at > b.created_at; });
    return out;
}

bool SubagentRegistry::update(std::string_view id, const std::function<void(SubagentProposal&)>& change)
{
    std::lock_guard lock(mu_);
    auto it = proposals_.find(id);
    if (it == proposals_.end())
        return false;
    // Runs under the non-recursive mutex, so `change` must not call back into this registry.
    change(it->second);
    return true;
}

Result<SubagentProposal> SubagentRegistry::claim(std::string_view id)
{
    std::lock_guard lock(mu_);
    auto it = proposals_.find(id);
    if (it == proposals_.end())
        return fail("no proposal '" + std::string(id) + "'");
    // Test and claim share one lock hold: of two callers claiming the same ready proposal, the
    // second finds the id in claimed_ and fails. The status itself stays ready until the holder
    // changes it.
    if (it->second.status != ProposalStatus::Ready || claimed_.contains(id))
        return fail("proposal '" + std::string(id) + "' is " + std::string(models::to_string(it->second.status)) +
                    " (not ready)");
    claimed_.emplace(id);
    return it->second;
}

void SubagentRegistry::release(std::string_view id)
{
    std::lock_guard lock(mu_);
    if (auto it = claimed_.find(id); it != claimed_.end())
        claimed_.erase(it);
}

void SubagentRegistry::set_turn_session(std::string_view id, std::string session_id)
{
    std::lock_guard lock(mu_);
    turn_sessions_.insert_or_assign(std::string(id), std::move(session_id));
}

std::optional<std::string> SubagentRegistry::turn_session(std::string_view id) const
{
    std::lock_guard lock(mu_);
    if (auto it = turn_sessions_.find(id); it != turn_sessions_.end())
        return it->second;
    return std::nullopt;
}

bool complete_proposal(SubagentProposal& p, std::optional<std::string> commit, std::optional<std::string> answer,
                       std::optional<std::string> diff_summary, std::optional<std::string> error)
{
    // A run that ends after cancel_proposal finds the status failed, so its late results are
    // dropped and the cancel message stays.
    if (p.status != ProposalStatus::Running)
        return false;
    p.status = error ? ProposalStatus::Failed : ProposalStatus::Ready;
    p.commit = std::move(commit);
    p.answer = std::move(answer);
    p.diff_summary = std::move(diff_summary);
    p.error = std::move(error);
    return true;
}

void cancel_proposal(SubagentProposal& p)
{
    p.status = ProposalStatus::Failed;
    p.error = "Cancelled by user";
}

void accept_proposal(SubagentProposal& p) { p.status = ProposalStatus::Accepted; }

void reject_proposal(SubagentProposal& p, std::string feedback)
{
    p.status = ProposalStatus::Rejected;
    p.feedback = std::move(feedback);
}

}  // namespace pelunox::stores
