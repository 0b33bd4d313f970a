#pragma once
// The learning run of one web app, from the search for an existing skill to
// the app's verified skill: the store or adapter path when a skill for the
// app exists, otherwise analysis, training, manager wiring for a social app
// with a boss number, and the pipeline tail. The run reports into the app's
// pipeline session (messages, a live item, the todo list) and can be
// stopped from it.
//
//   auto claim = run::RunClaim::take(manager_of(*state.secretary), company, app_id);   // none: kRunBusy
//   run::spawn_pipeline_with(state, company, app_id, session, "en", true, std::move(*claim));
//
//   auto answer = co_await run::reanalyze(state, company, app_id, language, force);
//   // {"status": "analyzing", "session_id": text or null, "workspace_id": text or null}
//
// One run per app: the starter takes the app's RunClaim and hands it to the
// run, which holds it until its very end (the detached task owns it). A
// caller that already holds the claim for the app (an improvement turning
// into a relearning) must release it before calling reanalyze.

#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/session/runtime.hpp"
#include "secretary/pipeline/session/session.hpp"

namespace pelunox::secretary::pipeline::run {

// Starts run_pipeline as a detached task on the chat runtime's executor and
// returns at once; the run never reports to its starter. `use_store` false
// learns the app anew without looking for an existing skill.
void spawn_pipeline_with(const SecretaryRuntime& state, std::string company, std::string app_id,
                         std::optional<session::PipelineSession> session, std::string language, bool use_store,
                         RunClaim claim);

// The run itself. Whatever way it ends (also when its task is destroyed),
// the session's abort flag is unregistered, the session is removed from
// the Secretary's pipeline_sessions and marked idle, and the claim is released.
Awaitable<void> run_pipeline(SecretaryRuntime state, std::string company, std::string app_id,
                             std::optional<session::PipelineSession> session, std::string language, bool use_store,
                             RunClaim claim);

// Forgets what was learned about a connected app (actions, inputs, kind,
// summary, pipeline state), opens a new pipeline session and starts a run
// that does not look for an existing skill when `force` is set. Errors:
// "unknown web app '<app>'", "app '<app>' is not connected (status: <s>) —
// connect it first", and kRunBusy while another run of the app holds its
// claim; in every case nothing changes.
Awaitable<Result<Json>> reanalyze(SecretaryRuntime state, std::optional<std::string> company, std::string app_id,
                                  std::optional<std::string> language, bool force);

}  // namespace pelunox::secretary::pipeline::run
