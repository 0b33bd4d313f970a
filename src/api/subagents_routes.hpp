#pragma once
// The subagent proposal endpoints: list the proposals, accept one (merge its
// branch) or reject one with feedback (discard it and start a retry).
//
//   GET  /api/subagents/proposals              -> {"proposals": [...]}, newest first
//   POST /api/subagents/proposals/{id}/accept  -> {"ok": true, "commit", "proposal"}
//   POST /api/subagents/proposals/{id}/reject  -> {"ok": true, "retry", "proposal"}
//        body {"feedback": text}
// Refusals answer {"ok": false, "error": ...} with 400. "proposal" is the
// proposal as the registry holds it after the decision, or null.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::subagents {

Response list_proposals(const ApiState& state, Request& req);
Awaitable<Response> accept_proposal(ApiState state, Request& req);
Awaitable<Response> reject_proposal(ApiState state, Request& req);

}  // namespace pelunox::api::subagents
