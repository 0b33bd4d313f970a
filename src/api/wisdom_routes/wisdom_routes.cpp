/*
 * Lists, decides and reverts learned-rule proposals and revisions. The shared state is the
 * WisdomStore, reached through its lock: a handler changes it in memory, saves it to the data
 * folder and answers only then, so a failed save becomes a 500. Pointers into the store's lists
 * are used only while the lock is held. Approving applies a proposal and records the resulting
 * revision in one locked stretch; reverting has to let go of the lock in the middle and marks the
 * id as in progress meanwhile.
 */
#include "api/wisdom_routes/wisdom_routes.hpp"

#include <algorithm>
#include <string>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "app/app_state.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "wisdom/apply/apply.hpp"
#include "wisdom/apply/revert.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::api::wisdom_routes {

using pelunox::wisdom::Proposal;
using pelunox::wisdom::Revision;
using pelunox::wisdom::WisdomStore;

namespace {

constexpr std::string_view kRevertPrefix = "Reverted revision ";

// A revision that a revert made: it records no earlier text, so reverting it
// would delete what the first revert put back.
bool made_by_revert(const WisdomStore& store, const Revision& r)
{
    // The prefix alone does not decide; the rest of the summary must also be the id of a stored
    // revision. "Reverted revision 42" counts when revision 42 exists, while a summary that merely
    // opens with these words does not. Changing the wording of revert summaries would break this
    // test.
    if (!r.summary.starts_with(kRevertPrefix))
        return false;
    return store.revision(r.summary.substr(kRevertPrefix.size())).has_value();
}

// A change whose file could not be written is not reported as made.
Response not_saved(const Error& e)
{
    return failure_reply(500, "Could not save learned rules: " + e.message());
}

Response set_status(const ApiState& state, const std::string& id, std::string_view status)
{
    // Held until the function returns, which keeps p valid and puts the change and the save under
    // one lock.
    auto store = state.app->wisdom->lock();
    Proposal* p = store->find_proposal(id);
    if (!p)
        return failure_reply(404, "Proposal not found");
    p->status = status;
    p->updated_at = stores::now_iso();
    Json proposal = p->to_json();
    if (auto saved = store->save(state.app->data_dir); !saved)
        return not_saved(saved.error());
    Json out = Json::object();
    out["ok"] = true;
    out["proposal"] = std::move(proposal);
    return json_response(200, out);
}

Response cleared()
{
    Json out = Json::object();
    out["ok"] = true;
    out["cleared"] = true;
    return json_response(200, out);
}

}  // namespace

Response wisdom_proposals(const ApiState& state, Request& req)
{
    std::string status;
    // A repeated "status" takes the last value; a missing or empty one lists every proposal.
    for (auto& [k, v] : query_pairs(req))
        if (k == "status")
            status = v;
    auto store = state.app->wisdom->lock();
    Json list = Json::array();
    for (const auto& p : store->proposals)
        if (status.empty() || p.status == status)
            list.push_back(p.to_json());
    Json out = Json::object();
    out["proposals"] = std::move(list);
    // Counts pending proposals in the whole store, whatever the filter: "?status=approved" still
    // reports them.
    out["pending"] = store->pending_proposals().size();
    return json_response(200, out);
}

Response wisdom_clear_proposals(const ApiState& state, Request&)
{
    auto store = state.app->wisdom->lock();
    store->proposals.clear();
    if (auto saved = store->save(state.app->data_dir); !saved)
        return not_saved(saved.error());
    return cleared();
}

Response wisdom_clear_corrections(const ApiState& state, Request&)
{
    auto store = state.app->wisdom->lock();
    store->corrections.clear();
    if (auto saved = store->save(state.app->data_dir); !saved)
        return not_saved(saved.error());
    return cleared();
}

Response wisdom_proposal_approve(const ApiState& state, Request& req)
{
    const std::string id = req.param("id");
    auto services = services::make_turn_services(state.app);
    auto store = state.app->wisdom->lock();
    Proposal* p = store->find_proposal(id);
    if (!p)
        return failure_reply(404, "Proposal not found");
    // Only a pending proposal can be approved, so a second approval gets 409 and its change is not
    // applied twice.
    if (p->status != "pending")
        return failure_reply(409, "Proposal already resolved");
    // apply gets a copy because it may change the proposal list, which could leave p pointing at
    // freed memory.
    auto revision = pelunox::wisdom::apply::apply(*services, Proposal(*p));
    if (!revision)
        return failure_reply(400, revision.error().message());
    // The apply may have changed the lists; find the proposal again.
    p = store->find_proposal(id);
    // Stays null when the proposal is gone after the apply. The revision is recorded all the same,
    // since the change was made.
    Json proposal;
    if (p) {
        p->status = "approved";
        p->updated_at = stores::now_iso();
        proposal = p->to_json();
    }
    store->revisions.push_back(*revision);
    if (auto saved = store->save(state.app->data_dir); !saved)
        return not_saved(saved.error());
    Json out = Json::object();
    out["ok"] = true;
    out["summary"] = revision->summary;
    out["revision"] = revision->to_json();
    out["proposal"] = std::move(proposal);
    return json_response(200, out);
}

Response wisdom_proposal_reject(const ApiState& state, Request& req)
{
    return set_status(state, req.param("id"), "rejected");
}

Response wisdom_proposal_dismiss(const ApiState& state, Request& req)
{
    return set_status(state, req.param("id"), "dismissed");
}

Response wisdom_revisions(const ApiState& state, Request&)
{
    // The lock is a temporary that ends with this statement, so the sorting and the JSON work on a
    // copy without blocking other handlers.
    std::vector<Revision> list = state.app->wisdom->lock()->revisions;
    // The greatest "at" comes first; the stable sort keeps revisions with equal times in stored
    // order.
    std::stable_sort(list.begin(), list.end(), [](const Revision& a, const Revision& b) { return a.at > b.at; });
    Json out = Json::array();
    for (const auto& r : list)
        out.push_back(r.to_json());
    return json_response(200, Json{{"revisions", std::move(out)}});
}

Response wisdom_revision_revert(const ApiState& state, Request& req)
{
    const std::string id = req.param("id");
    Revision target;
    {
        auto store = state.app->wisdom->lock();
        auto found = store->revision(id);
        if (!found)
            return failure_reply(404, "Revision not found");
        // The set covers the time when the lock is free and reverted is not yet true. Without it,
        // two requests for the same id could both pass this test and undo the change twice.
        if (found->reverted || store->reverts_in_progress.contains(id))
            return failure_reply(400, "Revision already reverted");
        if (made_by_revert(*store, *found))
            return failure_reply(400, "A revision made by a revert cannot be reverted");
        store->reverts_in_progress.insert(id);
        // A copy, because the revision list may change once the lock is released at the end of
        // this block.
        target = *found;
    }
    // The revert takes the store's lock itself.
    auto services = services::make_turn_services(state.app);
    auto undo = pelunox::wisdom::apply::revert(*services, target);

    auto store = state.app->wisdom->lock();
    // Removed before the outcome is looked at, so a revert that returned an error can be tried
    // again.
    store->reverts_in_progress.erase(id);
    if (!undo)
        return failure_reply(400, undo.error().message());
    // Searched again by id, since other requests may have changed the list while the lock was
    // free.
    for (auto& r : store->revisions)
        if (r.id == id) {
            r.reverted = true;
            break;
        }
    // The undo is stored as a revision of its own, which made_by_revert later recognizes by its
    // summary.
    store->revisions.push_back(*undo);
    if (auto saved = store->save(state.app->data_dir); !saved)
        return not_saved(saved.error());
    Json out = Json::object();
    out["ok"] = true;
    out["revision"] = undo->to_json();
    return json_response(200, out);
}

}  // namespace pelunox::api::wisdom_routes
