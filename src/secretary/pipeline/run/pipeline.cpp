#include "secretary/pipeline/run/pipeline.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/session/abort.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::pipeline::run {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "secretary";

// The end of every run, whatever way it ends (its task destroyed included):
// the session leaves the pipeline-session map and is left idle, so the chat
// never shows a run that is no longer there.
class RunEnd {
public:
    RunEnd(chat::ChatRuntime state, std::optional<session::PipelineSession> session)
        : state_(std::move(state)), session_(std::move(session))
    {
    }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd()
    {
        if (!session_)
            return;
        const std::string& id = session_->session_id;
        state_.app->pipeline_sessions->with([&](auto& sessions) { sessions.erase(id); });
        // Every path that posts its last message marks the session idle
        // itself; only a silent end (the app gone, the task dropped) still
        // needs it.
        auto stored = state_.app->sessions().lock()->get_session(id);
        if (stored && stored->state != models::SessionState::Idle)
            session::session_idle(state_, id);
    }

private:
    chat::ChatRuntime state_;
    std::optional<session::PipelineSession> session_;
};

std::optional<std::string> session_id_of(const std::optional<session::PipelineSession>& session)
{
    if (!session)
        return std::nullopt;
    return session->session_id;
}

}  // namespace

void spawn_pipeline_with(const chat::ChatRuntime& state, std::string company, std::string app_id,
                         std::optional<session::PipelineSession> session, std::string language, bool use_store,
                         RunClaim claim)
{
    asio::co_spawn(state.runs->executor(),
                   run_pipeline(state, std::move(company), std::move(app_id), std::move(session),
                                std::move(language), use_store, std::move(claim)),
                   asio::detached);
}

asio::awaitable<void> run_pipeline(chat::ChatRuntime state, std::string company, std::string app_id,
                                   std::optional<session::PipelineSession> session, std::string language,
                                   bool use_store, RunClaim claim)
{
    (void)claim;  // held by the frame until the run's very end
    (void)use_store;
    RunEnd end(state, session);
    const std::optional<std::string> session_id = session_id_of(session);
    auto app = state.app->secretary->webapp_for(company, app_id);
    if (!app)
        co_return;
    session::SessionAbortGuard abort(state, session_id, session::register_session_abort(state, session_id));
    const Msg msg(language);
    if (session::abort_requested(abort.flag())) {
        session::abort_pipeline(state, company, app_id, session_id, msg, nullptr, pipeline_state::kFailed);
        co_return;
    }
    co_return;
}

asio::awaitable<Result<Json>> reanalyze(chat::ChatRuntime state, std::optional<std::string> company_text,
                                        std::string app_id, std::optional<std::string> language, bool force)
{
    const std::string company = models::normalize_company_id(company_text.value_or(""));
    auto app = state.app->secretary->webapp_for(company, app_id);
    if (!app)
        co_return fail(fmt::format("unknown web app '{}'", app_id));
    if (app->status != login_status::kConnected)
        co_return fail(fmt::format("app '{}' is not connected (status: {}) \u2014 connect it first", app_id,
                                   app->status));
    auto claim = RunClaim::take(company, app_id);
    if (!claim)
        co_return fail(std::string(kRunBusy));

    // Only what was learned is forgotten; the error and the time stay.
    auto stored = state.app->secretary->update_webapp(company, app_id, [](WebApp& record) {
        record.actions.clear();
        record.inputs.clear();
        record.kind.clear();
        record.summary.clear();
        record.pipeline.clear();
    });
    if (!stored)
        co_return fail(stored.error());
    channels_api::refresh_channel_capabilities(*state.app->connectors, *stored);

    const std::string lang = language.value_or("");
    auto session = session::create_pipeline_session(state, company, app_id, lang);
    Json answer = Json::object();
    answer["status"] = std::string(pipeline_state::kAnalyzing);
    answer["session_id"] = session ? Json(session->session_id) : Json();
    answer["workspace_id"] = session ? Json(session->workspace_id) : Json();
    spawn_pipeline_with(state, company, app_id, std::move(session), lang, !force, std::move(*claim));
    co_return answer;
}

}  // namespace pelunox::secretary::pipeline::run
