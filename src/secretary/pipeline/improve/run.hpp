#pragma once
// Improving one feature of a connected web app's skill at the user's
// request: the checks made inside the request, then a background run that
// drives the app's browser to the feature (a few model-chosen clicks), has
// the model author the feature's adapter from what it saw, and registers it
// in the skill and the app's record, reporting through a pipeline chat
// session's todos and messages. A request for the whole app is handed to a
// forced relearning instead.
//
// One learning or improvement run per app: `improve` takes the app's
// run::RunClaim before it starts the run, and the run holds it (and the
// app's skill-folder lock) until it ends. A run that fails or is cancelled
// gives the app back the learning state and error it had before.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/todo.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/improve/plan.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/runtime.hpp"
#include "secretary/pipeline/session/session.hpp"

namespace pelunox::secretary::improve {

namespace asio = boost::asio;

// Whether the request names the whole app rather than one feature (English,
// Persian and Chinese phrases, looked for in the lower-cased text).
bool is_app_wide_request(std::string_view text);

// The forced relearning an app-wide request becomes: (company, app id,
// language tag) → the relearning's answer. The improve endpoint passes the
// learning run's reanalysis, which lives above this module.
using Reanalyze =
    std::function<Awaitable<Result<Json>>(std::string company, std::string app_id, std::optional<std::string> lang)>;

// The checks of an improvement, in order: a known app ("unknown web app
// '{}'"), signed in ("app '{}' is not connected (status: {}) — connect it
// first"), a feature ("improve requires a feature description"), no run in
// progress ("app '{}' is already being analyzed or trained", or
// run::kRunBusy while another run holds the app's claim). An app-wide
// request answers `reanalyze`'s result. Otherwise opens the pipeline
// session, starts run_improve detached on the caller's executor and answers
// {"status": "improving", "session_id", "workspace_id"} (null without a
// session).
Awaitable<Result<Json>> improve(SecretaryRuntime state, std::string company, std::string app_id, std::string feature,
                                std::optional<std::string> lang, Reanalyze reanalyze);

// The background run. `claim` is the app's run claim, held until the run
// ends.
Awaitable<void> run_improve(SecretaryRuntime state, std::string company, std::string app_id, std::string feature,
                            pipeline::Msg msg, std::optional<pipeline::session::PipelineSession> session,
                            pipeline::run::RunClaim claim);

// What a run leaves to its failure and cancel endings.
struct ImproveEnding {
    std::string prior_pipeline;  // the app's learning state before the run
    std::string prior_error;
};

// The failure ending: the todo at `step` cancelled, the list published, the
// failure posted and the session idle (with a session); the app's earlier
// learning state and error restored.
void fail_improve(const SecretaryRuntime& state, std::string_view company, std::string_view app_id,
                  const std::optional<pipeline::session::PipelineSession>& session, std::vector<models::Todo>& todos,
                  std::size_t step, const pipeline::Msg& msg, std::string_view error, const ImproveEnding& ending);

// Drives the app's browser toward the feature (at most 7 model-chosen
// clicks) and answers the investigation text for the authoring step;
// "cancelled by user" once `abort` is set at the start of a turn.
Awaitable<Result<std::string>> investigate_feature(SecretaryHandle state, const WebApp& app, std::string feature,
                                                   chat::CancelFlag abort);

// Has the model author the feature's plan from the investigation and the
// skill's current adapter.json; the plan validated, or the error.
Awaitable<Result<ImprovePlan>> author_adapter(SecretaryHandle state, const WebApp& app, std::string feature,
                                              std::string investigation);

}  // namespace pelunox::secretary::improve
