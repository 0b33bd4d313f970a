#pragma once
// Running a learned skill's in-page adapter scripts. Every script runs inside
// the run wrapper: the skill's shared library (adapters/lib.js), the helper
// object `pelunox` (waits, synthetic clicks and typing, a fetch limited to
// the app's origins, IndexedDB, framework props, trusted input requests) and
// the run's arguments, outgoing markers and allowed origins. The wrapper
// always yields a JSON text: the script's value, {ok:true} when it returns
// nothing, or {ok:false, error} when it throws.
//
// While a run evaluates, the trusted-input drain performs the real clicks,
// taps and key presses it asks for. Runs on one page are serialised by the
// page lock (page_lock.hpp).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/adapters/step.hpp"
#include "secretary/core/records.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::adapter {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// "r" + process id + a process-wide counter ("r42420", "r42421", ...).
std::string next_run_id();

// The run wrapper: one expression whose value is a promise of the run's JSON
// text. `lib` is adapters/lib.js when the skill has one; the JSON texts are
// placed into the page as they stand. Trusted input requests carry
// `run_secret`; with an empty secret they answer "no adapter run context".
std::string wrap_adapter_with_run(std::string_view script, std::optional<std::string_view> lib,
                                  std::string_view args_json, std::string_view markers_json,
                                  std::string_view origins_json, std::string_view run_id,
                                  std::string_view run_secret = {});

// The run's value, or an error text. Fails when the skill has no adapter, the
// script cannot be read, the evaluation fails, the page gives no text or no
// JSON, or the value's "ok" is false.
Awaitable<StepResult<Json>> run_script_step(std::shared_ptr<CdpBackend> browser, skills::Skill skill,
                                            std::string script_path, Json args);
Awaitable<Result<Json>> run_script(std::shared_ptr<CdpBackend> browser, skills::Skill skill, std::string script_path,
                                   Json args);

// A reading script with no arguments, tried once more after 500 ms when the
// first run fails ("first; retry: second").
Awaitable<Result<Json>> run_extract(std::shared_ptr<CdpBackend> browser, skills::Skill skill, std::string script_path);

// Brings the page to the app's URL when it is not on a web address of the
// app's own origin. Never fails; the caller checks the page when it must.
Awaitable<void> ensure_on_home(std::shared_ptr<CdpBackend> browser, WebApp app);

// "scheme://host[:port]" of an http(s) URL, lower-cased; nothing otherwise.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace pelunox::secretary::adapter
