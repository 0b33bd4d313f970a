#pragma once
// The provider and model-entry endpoints: list, read, create, update and
// delete LLM providers; add one or many model entries, switch one on or off,
// remove one. Providers belong to the whole installation (no company header).
// Answers are the provider record in its outward form (`outward`), or
// {"error": text}. Keys never leave: an answer says whether a key is set,
// and a save that sends an empty key keeps the stored one.
//
// Listing also starts, once per provider and model in a run of the process,
// the reasoning-effort probe of models that were never probed; adding models
// starts both capability probes (api/providers_probes.hpp). Probes run in the
// background and report only through the store.

#include <optional>
#include <set>
#include <string>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"
#include "models/provider.hpp"
#include "stores/forward.hpp"

namespace pelunox::api::providers {

// The provider's JSON form with both keys blanked ("api_key": "",
// "tools_key": "") and "api_key_set" / "tools_key_set" telling whether each
// is stored.
Json outward(const models::Provider& p);

// Defaults of the chat send body when it names no model or provider.
std::string default_model();     // "gpt-4o"
std::string default_provider();  // "openai"

// GET /api/providers: every provider; backfills the reasoning-effort probe.
Awaitable<Response> list_providers(ApiState state, Request& req);
// GET /api/providers/{pid}
Response get_provider(const ApiState& state, Request& req);
// POST /api/providers: a new provider, or the one with the same base URL
// updated.
Response create_provider(const ApiState& state, Request& req);
// PATCH /api/providers/{pid}: name, base_url, api_key.
Response update_provider(const ApiState& state, Request& req);
// DELETE /api/providers/{pid}: {"ok": true}, also for an unknown id.
Response delete_provider(const ApiState& state, Request& req);

// POST /api/providers/{pid}/models: one entry; both probes follow.
Awaitable<Response> add_model(ApiState state, Request& req);
// POST /api/providers/{pid}/models/bulk: {"ok": true, "added": n}.
Awaitable<Response> bulk_add_models(ApiState state, Request& req);
// POST /api/providers/{pid}/models/{model_id}/enabled
Response set_model_enabled(const ApiState& state, Request& req);
// DELETE /api/providers/{pid}/models/{model_id}
Response remove_model(const ApiState& state, Request& req);

}  // namespace pelunox::api::providers
