#pragma once
// Retro reflection: after an agent turn with enough model steps (and once the
// process-wide cooldown has passed) a background review asks the review model
// whether the session holds durable lessons (the gate) and, if so, which
// (the distill). Each lesson becomes a pending proposal of the source
// "retro", is offered to automatic application (creations only) and
// announced. Nothing is reported back to the turn.

#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "wisdom/retro/review_text.hpp"
#include "wisdom/scribe/reviews.hpp"
#include "wisdom/wisdom_services.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::wisdom::retro {

// The post-turn decision: the memory session never reflects; the wisdom
// settings (with the workspace's retro values over them) must allow it and
// `steps` reach retro_min_turns; the cooldown must be over. Then the review
// starts in the background.
void maybe_run(const scribe::ReviewsPtr& r, const std::string& session_id, const std::string& agent,
               uint64_t steps);
// The checks of maybe_run, without starting anything.
bool retro_due(const scribe::Reviews& r, const std::string& session_id, uint64_t steps);

// The review itself (awaitable, for tests).
Awaitable<void> run_retro(scribe::ReviewsPtr r, std::string session_id, std::string agent);

// The learned rules for the agent and the default company's skills; "None"
// when both are empty.
std::string current_overview(const WisdomServices& svc, const std::string& agent);

// The user and assistant texts joined by line feeds; past `limit` characters
// only the last `limit`, after "…", so the latest turn is always in it.
std::string conversation_text(const WisdomServices& svc, const std::string& session_id, size_t limit);

// Files one pending proposal per edit that no pending proposal of its kind
// already says (edits filed earlier in the call count); the caller holds the
// store's lock and saves. The ids filed, in order.
std::vector<std::string> materialize(WisdomStore& store, const std::vector<DistilledEdit>& edits,
                                     const std::string& agent);

}  // namespace pelunox::wisdom::retro
