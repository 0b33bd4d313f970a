#pragma once
// The pack endpoints. Handlers read the request and call the pack use cases
// (pack_flows/), whose file work runs on the blocking pool.
//
//   GET  /api/packs/store                 -> {"ok", "packs", "count"}
//   GET  /api/packs/download/{name}       -> the inspection answer
//   POST /api/packs/inspect               multipart "archive" -> {"ok", "manifest", "archive_path", "satisfied", "contents"}
//   GET  /api/packs/status?archive_path&company_id -> {"ok", "satisfied"}
//   POST /api/packs/plan                  {"archive_path", "answers"} -> {"ok", "conflicts", "warnings", "satisfied", "planned_workspaces"}
//   POST /api/packs/install               {"archive_path", "answers"} -> the install result
//   POST /api/packs/export                {"company_id", ...} -> the archive (application/zip)
//   GET  /api/packs/installed?company_id  -> {"ok", "installed"}
//   POST /api/packs/publish               multipart "archive", "name", "description", "version" -> {"ok", "result"}
//
// The two upload routes take bodies up to pack_flows::kPackUploadLimit; a
// larger one is answered 413.

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::packs_routes {

Awaitable<Response> pack_store_list(const ApiState& state, Request& req);
Awaitable<Response> pack_store_download(const ApiState& state, Request& req);
Awaitable<Response> pack_inspect(const ApiState& state, Request& req);
Awaitable<Response> pack_status(const ApiState& state, Request& req);
Awaitable<Response> pack_plan(const ApiState& state, Request& req);
Awaitable<Response> pack_install(const ApiState& state, Request& req);
Awaitable<Response> pack_export(const ApiState& state, Request& req);
Awaitable<Response> packs_installed(const ApiState& state, Request& req);
Awaitable<Response> pack_publish(const ApiState& state, Request& req);

}  // namespace pelunox::api::packs_routes
