#pragma once
// Manager pairing of a Secretary web app: a code for the manager to send
// from their own account, and its cancellation.
//
//   POST   /api/secretary/apps/{id}/pair-manager -> {"ok": true, "code", "expires_at", "ttl_secs", "listener"}
//   DELETE /api/secretary/apps/{id}/pair-manager -> {"ok": true}
//
// An app the request's company does not hold answers 404 before anything
// runs; a refused pairing answers 400 {"ok": false, "error"}.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::secretary_routes {

Response secretary_pair_manager_start(const ApiState& state, Request& req);
Response secretary_pair_manager_cancel(const ApiState& state, Request& req);

}  // namespace pelunox::api::secretary_routes
