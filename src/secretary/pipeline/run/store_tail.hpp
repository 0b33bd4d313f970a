#pragma once
// The end of a learning run that reuses a published skill instead of
// training: the skill's manual and adapter merged into the app's record,
// the manager wired for a social app, "ready", the summary, the test
// message to the manager and the app's headless background session.
//
//   auto match = co_await run::store_lookup(state, company, app, session_id, lang);
//   run::set_pipeline(state, company, app.id, pipeline_state::kAnalyzing);
//   co_await run::run_store_tail(state, app.id, app, session, lang, *match, flag);

#include <optional>
#include <string>
#include <string_view>

#include "addonstore/matching.hpp"
#include "core/awaitable.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"
#include "secretary/pipeline/session/session.hpp"

namespace pelunox::secretary::pipeline::run {

// The search for a skill the app can reuse, before a run analyses it: an
// installed store skill first, else the store's best catalogue item, which
// is downloaded and installed only when the catalogue marks it official.
// Posts one message about the outcome into the session (when there is one)
// and leaves the pipeline state alone. None: learn the app locally.
Awaitable<std::optional<addonstore::WebappSkillMatch>> store_lookup(SecretaryRuntime state, std::string company,
                                                                    WebApp app, std::optional<std::string> session_id,
                                                                    std::string lang);

// Never fails: the outcome is the app's pipeline state, the todo list and
// the messages of the session (when there is one). A stop requested before
// the tail starts ends the run "failed"; one requested later only skips the
// test message.
Awaitable<void> run_store_tail(SecretaryRuntime state, std::string app_id, WebApp app,
                               std::optional<session::PipelineSession> session, std::string lang,
                               addonstore::WebappSkillMatch match, chat::CancelFlag abort_flag);

// "**{title}** is connected — the published `{skill}` v{version} ..." with
// the capability lists, in the run's language.
std::string store_summary(const WebApp& app, std::string_view lang, const addonstore::WebappSkillMatch& match);

}  // namespace pelunox::secretary::pipeline::run
