#pragma once
// The last stage of a learning run that analysed and trained an app itself:
// the app's own skill "webapp-<app id>" is generated and installed, the
// adapter's interfaces are merged into the app, the run's summary is posted,
// the app becomes "ready", the boss gets the test message and the app goes
// to its headless background session.
//
//   co_await run::run_pipeline_tail(state, app_id, trained, session, todos, "en", abort);
//
// The todo list's last two items are "Generate skill webapp-<app id>" and
// "Report skills to the manager — verify <title>"; only those two change
// (or every open one, when the run was stopped before the tail began).

#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"
#include "secretary/pipeline/session/session.hpp"

namespace pelunox::secretary::pipeline::run {

// The company of a run's copy of an app: its own company id when it has
// one, else the company that holds an app of that id.
std::string company_of(const SecretaryRuntime& state, const std::string& app_id, const WebApp& app);

// Never fails: the outcome is the app's pipeline state ("ready", or
// "failed" with "skill generation failed: <error>", or "failed" with
// "cancelled by user" when stopped on entry), the todo statuses and the
// session's messages. Without a session nothing is posted and no test
// message is sent; the skill is still written and the app made ready.
Awaitable<void> run_pipeline_tail(SecretaryRuntime state, std::string app_id, WebApp app,
                                  std::optional<session::PipelineSession> session, std::vector<session::Todo> todos,
                                  std::string language, chat::CancelFlag abort);

}  // namespace pelunox::secretary::pipeline::run
