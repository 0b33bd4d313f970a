#pragma once
// The skill endpoints under /api/skills, on the catalogue of the request's
// company: list, open the folder, uninstall, start and stop a skill's
// server, read and save its configuration, and install it (the setup agent
// runs in the background).

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::skill_routes {

// GET /api/skills: {"skills", "folder", "company"}
Response list_skills(const ApiState& state, Request& req);
// POST /api/skills/open-folder
Response open_skills_folder(const ApiState& state, Request& req);
// POST /api/skills/{name}/uninstall
Response uninstall_skill(const ApiState& state, Request& req);
// POST /api/skills/{name}/start: {"ok", "name", "url"}
Awaitable<Response> start_skill(ApiState state, Request& req);
// POST /api/skills/{name}/stop
Response stop_skill(const ApiState& state, Request& req);
// GET / POST /api/skills/{name}/config
Response skill_config_get(const ApiState& state, Request& req);
Response skill_config_save(const ApiState& state, Request& req);
// POST /api/skills/{name}/install
Awaitable<Response> install_skill(ApiState state, Request& req);

}  // namespace pelunox::api::skill_routes
