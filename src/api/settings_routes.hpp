#pragma once
// Installation-wide settings over the API: the learned-rules settings
// (clamped on change), the model requests' limits, the module switches
// (announced as "modules.updated"),
// the development mode, the debug options (read-only in this build), and the
// in-app browser's mode and browsing data.

#include <memory>
#include <optional>
#include <string>

#include "api/http.hpp"
#include "api/record.hpp"
#include "api/state.hpp"
#include "guard/forward.hpp"

namespace pelunox::api::settings {

struct DevelopmentSettingsPatch {
    std::optional<std::string> mode;
    static const RecordDesc<DevelopmentSettingsPatch>& record();
};

// GET / PATCH /api/settings/wisdom
Response get_wisdom_settings(const ApiState& state, Request& req);
Response patch_wisdom_settings(const ApiState& state, Request& req);
// GET / PATCH /api/settings/modules
Response get_modules_settings(const ApiState& state, Request& req);
Response patch_modules_settings(const ApiState& state, Request& req);
// GET / PATCH /api/settings/development
Response get_development_settings(const ApiState& state, Request& req);
Response patch_development_settings(const ApiState& state, Request& req);
// GET / PATCH /api/settings/providers: the model requests' limits, in
// seconds (0 is no limit) and a count of retries. A value out of range
// refuses the whole change (400) and keeps what was stored.
Response get_provider_settings(const ApiState& state, Request& req);
Response patch_provider_settings(const ApiState& state, Request& req);
// GET / PATCH /api/settings/debug (PATCH always 403 here)
Response get_debug_settings(const ApiState& state, Request& req);
Response patch_debug_settings(const ApiState& state, Request& req);

// GET / PATCH /api/settings/browser: {"mode", "engine": "v2"}.
Response get_browser_settings(const ApiState& state, Request& req);
Response patch_browser_settings(const ApiState& state, Request& req);
// POST /api/browser/clear-data: empties "browser-data" in the data directory.
Response clear_browser_data(const ApiState& state, Request& req);
// POST /api/browser/handoff/end: the user takes the browser back from every
// session that handed it over; {"ok": true, "ended": how many}.
Response end_browser_handoff(const ApiState& state, Request& req);

// The guard of an action taken for a staff member: the given one; else the
// member's own, confined to its folders; else (no such member) the shared
// guard itself.
std::shared_ptr<const guard::Guard> resolved_guard(const ApiState& state, const std::string& staff_id,
                                                   std::shared_ptr<const guard::Guard> given = nullptr);

}  // namespace pelunox::api::settings
