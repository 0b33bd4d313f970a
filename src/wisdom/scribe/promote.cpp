/*
 * Turns a sighting of a correction into a stored record and, after enough repeats, into a pending
 * proposal. Each call first merges the sighting into an open correction or adds a new one, then
 * tests that record against the threshold and the pending proposals.
 */
#include "wisdom/scribe/promote.hpp"

#include "stores/ids.hpp"
#include "wisdom/proposals.hpp"
#include "wisdom/scribe/similarity.hpp"

namespace pelunox::wisdom::scribe {

namespace {

constexpr float kMergeSimilarity = 0.62f;
constexpr size_t kEvidenceKept = 12;

}  // namespace

std::optional<Proposal> promote(WisdomStore& store, const Sighting& s, uint32_t repetitions)
{
    EvidenceRef ev{s.session_id, s.message_id, s.excerpt, stores::now_iso()};
    Correction* c = nullptr;
    for (auto& existing : store.corrections) {
        // The first open correction that is similar enough wins, not the most similar one.
        // Resolved ones are passed over, so an instruction seen again after its proposal starts a
        // new count.
        if (!existing.resolved && token_jaccard(existing.intent, s.intent) >= kMergeSimilarity) {
            c = &existing;
            break;
        }
    }
    if (c) {
        c->occurrences += 1;
        // Later sightings weigh more: 0.5 stored and 0.9 seen give 0.7, another 0.9 gives 0.8.
        c->confidence = (s.confidence + c->confidence) * 0.5f;
        c->evidence.push_back(std::move(ev));
        if (c->evidence.size() > kEvidenceKept)
            c->evidence.resize(kEvidenceKept);
    } else {
        Correction fresh;
        fresh.id = stores::new_id();
        fresh.intent = s.intent;
        fresh.category = s.category;
        fresh.source = "scribe";
        fresh.created_at = stores::now_iso();
        fresh.evidence.push_back(std::move(ev));
        fresh.trigger = s.trigger;
        fresh.confidence = s.confidence;
        fresh.occurrences = 1;
        store.corrections.push_back(std::move(fresh));
        // Taken after the push, which may move the vector's elements.
        c = &store.corrections.back();
    }
    const uint32_t threshold = repetitions >= 3 ? repetitions : 2;
    if (c->occurrences < threshold)
        return std::nullopt;
    // The correction stays open here, so a later repeat tries again.
    if (has_pending_duplicate(store, c->category, s.intent))
        return std::nullopt;
    Proposal p = build_proposal(*c);
    c->resolved = true;
    store.proposals.push_back(p);
    return p;
}

}  // namespace pelunox::wisdom::scribe
