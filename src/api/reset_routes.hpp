#pragma once
// POST /api/reset: returns the installation to a clean state. The in-memory
// stores are emptied, the user's data under the data directory is deleted
// (the normal reset keeps the account sign-in and the provider files; the
// full reset keeps nothing), a fresh manager is started on the same port and
// this process ends 300 ms after answering.
//
// Deletion stays inside the data directory the application state was built
// on: symbolic links are removed as links and never followed. The request
// must confirm itself with a JSON body {"confirm": true}; a request from a
// foreign origin never reaches the handler (the API's Origin check).

#include "api/http.hpp"
#include "api/record.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api::settings {

struct ResetRequest {
    bool remove_account = false;  // false: keep sign-in and providers
    bool confirm = false;         // must be true
    static const RecordDesc<ResetRequest>& record();
};

// POST /api/reset
Awaitable<Response> reset_app(ApiState state, Request& req);

}  // namespace pelunox::api::settings
