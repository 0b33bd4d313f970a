#pragma once
// The company endpoints: the tenants of the office, listed, read, created,
// renamed and deleted. None reads the request's company.
//
//   GET    /api/companies        -> {"companies": [...], "multi": companies_enabled}
//   GET    /api/companies/{id}   -> {"company"}; 404 when unknown
//   POST   /api/companies        -> 201 {"ok": true, "company"}
//   PATCH  /api/companies/{id}   -> {"ok": true, "company"} (a rename)
//   DELETE /api/companies/{id}   -> {"ok": true}; refused for "default" and
//                                   while the company owns workspaces
// Refusals answer {"ok": false, "error": ...} with 400 (404 for a read).

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::companies_routes {

Response list_companies(const ApiState& state, Request& req);
Response get_company(const ApiState& state, Request& req);
Response create_company(const ApiState& state, Request& req);
Response rename_company(const ApiState& state, Request& req);
Response delete_company(const ApiState& state, Request& req);

}  // namespace pelunox::api::companies_routes
