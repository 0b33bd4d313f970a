#pragma once
// The agent catalogue endpoints: list the personas, save and delete the
// user's own persona files ("ai/agents/<slug>.md" in the data directory) and
// open their folder in the desktop's file manager.
//
//   GET    /api/agents, /api/subagents  -> {"agents": [...]}
//   POST   /api/agents                  -> {"ok": true, "name": slug, "agents": [...]}
//   DELETE /api/agents/{name}           -> {"ok": true, "agents": [...]}
//   POST   /api/agents/open-folder      -> {"ok": true}
// Refusals answer {"ok": false, "error": ...} with 400, 404 or 500.

#include <filesystem>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/error.hpp"

namespace pelunox::api {

// Creates the folder when missing and starts the desktop's file manager on
// it ("xdg-open") without waiting for it.
Result<void> open_folder(const std::filesystem::path& dir);

// The agent catalogue as the answers show it.
Json agent_catalogue(const ApiState& state);

Response list_agents(const ApiState& state, Request& req);
Response save_agent(const ApiState& state, Request& req);
Response delete_agent(const ApiState& state, Request& req);
Response open_agents_folder(const ApiState& state, Request& req);

}  // namespace pelunox::api
