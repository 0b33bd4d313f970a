#include "secretary/login/connect.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/log.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/login/claim.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/run/pipeline.hpp"
#include "secretary/pipeline/run/state.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLog = "secretary";

// Copies the signed-in browser's session into the app's network skill; the
// outcome only matters to the skill's own state.
asio::awaitable<void> heal_in_background(SharedSecretary state, std::string company, std::string app_id)
{
    auto healed = co_await network_skill::heal_session_from_browser(state, std::move(company), app_id);
    if (!healed)
        log::linef(kLog, "session heal of {} after the connection failed: {}", app_id, healed.error().message());
}

// Opens the live session of an app that runs at network level, then copies
// the browser's session into its skill in the background.
void open_network_session(const asio::any_io_executor& ex, const SharedSecretary& state, const std::string& company,
                          const std::string& app_id, const std::string& channel_id)
{
    if (!network_skill::network_skill_for(*state, company, app_id))
        return;
    {
        // ensure_session never takes the store's lock, so holding it here
        // keeps the channel from being removed under the session's start.
        auto store = state->connectors->channels().lock();
        if (auto channel = store->get(channel_id))
            network_skill::ensure_session(state, *channel);
    }
    asio::co_spawn(ex, heal_in_background(state, company, app_id), asio::detached);
}

// The connection's own fields; nothing else of the record changes.
void mark_connected(WebApp& record, const std::string& company, const std::string& channel_id,
                    const std::string& updated_at)
{
    record.status = "connected";
    record.company_id = company;
    record.channel_id = channel_id;
    record.error.clear();
    record.updated_at = updated_at;
}

// Starts the app's learning run with its own chat session, unless the app
// is learned or being learned. The run's claim is taken before anything is
// written, so a connection never starts a second run beside an improvement.
std::optional<PipelineSession> spawn_pipeline(const SecretaryRuntime& state, const std::string& company,
                                              const std::string& app_id, const std::string& language)
{
    namespace run = pipeline::run;
    auto app = secretary::manager_of(*state.secretary)->webapp_for(company, app_id);
    if (!app)
        return std::nullopt;
    if (app->pipeline == pipeline_state::kReady || app->pipeline == pipeline_state::kTraining ||
        app->pipeline == pipeline_state::kAnalyzing)
        return std::nullopt;
    auto claim = run::RunClaim::take(secretary::manager_of(*state.secretary), company, app_id);
    if (!claim) {
        log::linef(kLog, "{}: no learning run started: {}", app_id, run::kRunBusy);
        return std::nullopt;
    }
    auto started = secretary::manager_of(*state.secretary)->update_webapp(company, app_id, [](WebApp& record) {
        record.pipeline = pipeline_state::kAnalyzing;
        record.updated_at = stores::now_iso();
    });
    if (!started) {
        log::linef(kLog, "{}: learning run not started: {}", app_id, started.error().message());
        return std::nullopt;
    }
    auto session = pipeline::session::create_pipeline_session(state, company, app_id, language);
    if (!session) {
        run::set_pipeline(state, company, app_id, "");
        return std::nullopt;
    }
    PipelineSession answer{session->session_id, session->workspace_id};
    run::spawn_pipeline_with(state, company, app_id, std::move(session), language, true, std::move(*claim));
    return answer;
}

}  // namespace

Json connected_answer(const std::optional<PipelineSession>& session)
{
    Json answer = Json::object();
    answer["status"] = "connected";
    answer["session_id"] = session ? Json(session->session_id) : Json();
    answer["workspace_id"] = session ? Json(session->workspace_id) : Json();
    return answer;
}

asio::awaitable<std::optional<PipelineSession>>
finish_connect(std::optional<std::string> language, SecretaryRuntime runtime, std::string company_text, WebApp app)
{
    const SharedSecretary& state = runtime.secretary;
    const std::string company = models::normalize_company_id(company_text);
    const std::string app_id = app.id;
    const auto channel_id = channel_id_for(company, app_id);
    if (!channel_id) {
        log::linef(kLog, "cannot connect '{}': not a valid app id", app_id);
        co_return std::nullopt;
    }
    const std::string updated_at = stores::now_iso();

    // The caller's copy may be minutes old (a sign-in reads it before it
    // drives the page): the channel is made from the record as stored now.
    auto current = secretary::manager_of(*state)->webapp_for(company, app_id);
    if (!current) {
        log::linef(kLog, "{} was removed before its connection finished; nothing connected", app_id);
        co_return std::nullopt;
    }
    WebApp connected = std::move(*current);
    mark_connected(connected, company, *channel_id, updated_at);

    if (auto made = channels_api::create_channel(*state, company, connected); !made)
        log::linef(kLog, "channel of {} not created: {}", app_id, made.error().message());

    {
        std::string owner = company, id = app_id;
        co_await pool::handoff_to_headless(*state, std::move(owner), std::move(id));
    }

    // Only the connection's own fields are written: a pairing code, learned
    // actions or a pipeline state saved meanwhile stay.
    auto stored = secretary::manager_of(*state)->update_webapp(
        company, app_id, [&](WebApp& record) { mark_connected(record, company, *channel_id, updated_at); });
    if (!stored) {
        log::linef(kLog, "{} not stored as connected: {}", app_id, stored.error().message());
        channels_api::remove_channel(*state->connectors, *secretary::manager_of(*state), *channel_id);
        co_return std::nullopt;
    }

    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    open_network_session(ex, state, company, app_id, *channel_id);
    daemon::spawn_daemon(ex, state, *channel_id);
    co_return spawn_pipeline(runtime, company, app_id, language.value_or(""));
}

asio::awaitable<Result<Json>> connect_public(std::optional<std::string> language, SecretaryRuntime runtime,
                                             std::string company_text, std::string app_id)
{
    const SharedSecretary state = runtime.secretary;
    const std::string company = models::normalize_company_id(company_text);
    auto claim = FlowClaim::take(secretary::manager_of(*state), company, app_id);
    if (!claim)
        co_return fail(std::string(kFlowRunning));
    auto app = workspace::require_app_for(*state, company, app_id);
    if (!app)
        co_return fail(app.error().message());
    if (app->auth != "public")
        co_return fail(fmt::format("'{}' needs a sign-in \xE2\x80\x94 log it in instead of connecting it directly",
                                   app->title.empty() ? app_id : app->title));

    std::string owner = company, id = app_id;
    auto browser = co_await pool::daemon_browser(*state, std::move(owner), std::move(id));
    if (!browser)
        co_return fail(browser.error().message());
    std::shared_ptr<pool::CdpBackend> page = *browser;
    std::string url = app->url;
    if (auto loaded = co_await pool::navigate_retry(page, std::move(url)); !loaded)
        co_return fail(loaded.error().message());
    // Any answer counts, "loading" included: the page is there.
    std::string ready_state = "document.readyState";
    auto ready = co_await page->eval_raw(std::move(ready_state));
    if (!ready || ready->is_null())
        co_return fail(fmt::format("the page at {} did not load", app->url));

    // A cancel or restart meanwhile took the app over: it stays as it is.
    if (!claim->held())
        co_return fail(LoginMsg::make(language.value_or("en")).cancelled());
    WebApp record = std::move(*app);
    auto session = co_await finish_connect(std::move(language), std::move(runtime), company, std::move(record));
    co_return connected_answer(session);
}

}  // namespace pelunox::secretary::login
