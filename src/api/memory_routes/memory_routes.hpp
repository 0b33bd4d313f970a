#pragma once
// The memory endpoints: the scopes of a company, the memory settings, the
// change journal, listing and deleting entries of a scope, and the memory
// chat session of a company.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::memory_routes {

// GET /api/memory/scopes: {"scopes": [{"id", "kind", "label", "count"}]}
Response memory_scopes(const ApiState& state, Request& req);
// GET / PATCH /api/settings/memory
Response get_memory_settings(const ApiState& state, Request& req);
Response patch_memory_settings(const ApiState& state, Request& req);
// GET /api/memory/reports: {"reports": [...]}, newest first
Response memory_reports(const ApiState& state, Request& req);
// GET /api/memories: {"memories": [entry + "scope"]}
Response list_memories(const ApiState& state, Request& req);
// DELETE /api/memories: {"removed": n}
Response delete_memories(const ApiState& state, Request& req);
// DELETE /api/memories/{id}: {"ok": removed anywhere}
Response delete_memory(const ApiState& state, Request& req);
// POST /api/memory/chat-session: the company's "Memory" session, made when
// missing.
Response memory_chat_session(const ApiState& state, Request& req);

}  // namespace pelunox::api::memory_routes
