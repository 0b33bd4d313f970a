/*
 * Applies a new proposal when the settings allow it, then tells listeners how it stands. The store
 * lock is taken for short stretches and is not held while apply runs or the event is sent, so the
 * proposal is copied out first and looked up again afterwards.
 */
#include "wisdom/apply/auto_apply.hpp"

#include "core/log.hpp"
#include "events/bus.hpp"
#include "stores/ids.hpp"
#include "stores/settings_store.hpp"
#include "wisdom/apply/apply.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::apply {

std::optional<Revision> try_auto_apply(const WisdomServices& svc, std::string_view proposal_id)
{
    if (!svc.settings().lock()->wisdom_settings().auto_apply)
        return std::nullopt;
    std::optional<Proposal> p;
    {
        auto store = svc.wisdom->lock();
        p = store->proposal(proposal_id);
    }
    // Automatic application only creates: an update or delete (which a
    // review may word loosely) waits for the user's approval.
    if (!p || p->status != "pending" || p->action == "update" || p->action == "delete")
        return std::nullopt;
    // Works on the copy, with the store unlocked.
    auto rev = apply(svc, *p);
    if (!rev) {
        log::linef("wisdom", "auto-apply failed for {}: {}", proposal_id, rev.error().to_string());
        return std::nullopt;
    }
    auto store = svc.wisdom->lock();
    // The proposal may have gone while the store was unlocked; the revision is kept even then,
    // because the change has been made.
    if (auto* stored = store->find_proposal(proposal_id)) {
        stored->status = "approved";
        stored->updated_at = stores::now_iso();
    }
    store->revisions.push_back(*rev);
    (void)store->save(svc.data_dir);
    return std::move(*rev);
}

void announce_proposal(const WisdomServices& svc, std::string_view proposal_id, bool auto_applied)
{
    std::optional<Proposal> p;
    {
        auto store = svc.wisdom->lock();
        p = store->proposal(proposal_id);
    }
    if (!p)
        return;
    Json payload = Json::object();
    payload["proposal"] = p->to_json();
    payload["auto_applied"] = auto_applied;
    events::emit_global(svc.events, "wisdom.proposal.new", std::move(payload));
}

// Applying comes first, so that the announced copy already shows the status "approved".
bool offer_proposal(const WisdomServices& svc, std::string_view proposal_id)
{
    const bool applied = try_auto_apply(svc, proposal_id).has_value();
    announce_proposal(svc, proposal_id, applied);
    return applied;
}

}  // namespace pelunox::wisdom::apply
