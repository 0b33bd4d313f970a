#pragma once
// The review desk of the learned rules: list, approve, reject and dismiss
// proposals, clear proposals or noted corrections, list revisions and revert
// one. The store is shared by every company.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::wisdom_routes {

// GET /api/wisdom/proposals[?status=]: {"proposals", "pending"}
Response wisdom_proposals(const ApiState& state, Request& req);
// DELETE /api/wisdom/proposals and /api/wisdom/corrections
Response wisdom_clear_proposals(const ApiState& state, Request& req);
Response wisdom_clear_corrections(const ApiState& state, Request& req);
// POST /api/wisdom/proposals/{id}/approve | reject | dismiss
Response wisdom_proposal_approve(const ApiState& state, Request& req);
Response wisdom_proposal_reject(const ApiState& state, Request& req);
Response wisdom_proposal_dismiss(const ApiState& state, Request& req);
// GET /api/wisdom/revisions: newest first
Response wisdom_revisions(const ApiState& state, Request& req);
// POST /api/wisdom/revisions/{id}/revert
Response wisdom_revision_revert(const ApiState& state, Request& req);

}  // namespace pelunox::api::wisdom_routes
