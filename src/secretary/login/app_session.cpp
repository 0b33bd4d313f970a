#include "secretary/login/app_session.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "connectors/manager.hpp"
#include "events/bus.hpp"
#include "models/company_ids.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/drive_login.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

// How long a page loaded for the check may settle before it is probed.
constexpr std::chrono::milliseconds kCheckSettle{1400};

// The session of the agent sign-in running for the scope, if any.
std::optional<std::string> sign_in_session_of(const SecretaryHandle& state, const std::string& scope)
{
    const auto sessions = *secretary::state_of(state).login_agent_sessions->lock();
    for (const auto& [session_id, key] : sessions)
        if (key == scope)
            return session_id;
    return std::nullopt;
}

// Ends the waiting of an agent sign-in's chat: its turn is told to stop,
// the questions it asks (the verification code) are dismissed, and the
// session reads idle.
void stop_sign_in_session(const SecretaryRuntime& runtime, const std::string& session_id)
{
    const SecretaryHandle& state = *runtime.secretary;
    runtime.cancel_flags->cancel(session_id);
    runtime.questions->reject_all_for_session(session_id, *runtime.services);
    (void)state.sessions().lock()->set_state(session_id, models::SessionState::Idle);
    events::emit(state.events, session_id, "session.idle", Json{{"id", session_id}});
}

// Whether the app's page, loaded in its pooled browser, shows a session.
asio::awaitable<Result<bool>> browser_verdict(SharedSecretary state, std::string company, WebApp app)
{
    std::string owner = company, id = app.id;
    WebAppProfile profile = WebAppProfile::from(app);
    auto browser = co_await pool::acquire_browser(*state, std::move(owner), std::move(id), std::move(profile));
    if (!browser)
        co_return fail(browser.error().message());
    std::shared_ptr<pool::CdpBackend> page = *browser;
    // The page is judged wherever it lands; a failed load shows in the probe.
    std::string url = app.url;
    (void)co_await page->navigate(std::move(url), false);
    asio::steady_timer settle(co_await asio::this_coro::executor, kCheckSettle);
    co_await settle.async_wait(asio::use_awaitable);
    if (app.auth == "public") {
        // A public app needs no session: a page that answers is connected.
        std::string probe_script = cdp_login::call_js0(cdp_login::SIGNED_IN_PROBE);
        auto probe = co_await cdp_login::eval_json(page, std::move(probe_script));
        co_return probe.has_value();
    }
    co_return co_await drive::page_signed_in(*state, page);
}

}  // namespace

asio::awaitable<Result<void>> cancel_login(const SecretaryRuntime& runtime, std::optional<std::string> language,
                                           std::string company_text, std::string app_id)
{
    const SecretaryHandle& state = *runtime.secretary;
    const std::string company = models::normalize_company_id(company_text);
    const LoginMsg msg = LoginMsg::make(language.value_or("en"));
    auto app = workspace::require_app_for(state, company, app_id);
    if (!app)
        co_return fail(app.error().message());

    force_end_verify(*secretary::manager_of(state), company, app_id);
    if (app->status == "awaiting_code" || app->status == "logging_in") {
        const auto scope = app_scope_key(company, app_id);
        if (auto session_id = scope ? sign_in_session_of(state, *scope) : std::nullopt)
            stop_sign_in_session(runtime, *session_id);
    }
    {
        std::string owner = company, id = app_id;
        co_await pool::manager_close_browser(state, std::move(owner), std::move(id));
    }
    const std::string note = msg.cancelled();
    auto stored = secretary::manager_of(state)->update_webapp(company, app_id, [&](WebApp& record) {
        record.status = "none";
        record.error = note;
        record.updated_at = stores::now_iso();
    });
    if (!stored)
        co_return fail(stored.error().message());
    events::emit_global(state.events, "secretary.updated", Json{{"id", app_id}, {"status", "none"}});
    co_return Result<void>{};
}

asio::awaitable<Result<std::string>> check(SharedSecretary state, std::string company_text, std::string app_id)
{
    const std::string company = models::normalize_company_id(company_text);
    auto app = workspace::require_app_for(*state, company, app_id);
    if (!app)
        co_return fail(app.error().message());
    if (app->status != "connected")
        co_return app->status;

    std::string verdict;
    if (network_skill::network_skill_for(*state, company, app_id)) {
        auto self = co_await network_skill::call_app_endpoint(state, company, app_id, "self", Json::object());
        verdict = self ? "connected" : "disconnected";
    } else {
        std::string owner = company;
        WebApp record = *app;
        auto signed_in = co_await browser_verdict(state, std::move(owner), std::move(record));
        if (!signed_in)
            co_return fail(signed_in.error().message());
        verdict = *signed_in ? "connected" : "disconnected";
    }
    auto stored = secretary::manager_of(*state)->update_webapp(company, app_id, [&](WebApp& record) {
        record.status = verdict;
        record.updated_at = stores::now_iso();
    });
    if (!stored)
        co_return fail(stored.error().message());
    co_return verdict;
}

asio::awaitable<Result<void>> logout(SharedSecretary state, std::string company_text, std::string app_id)
{
    const std::string company = models::normalize_company_id(company_text);
    auto app = workspace::require_app_for(*state, company, app_id);
    if (!app)
        co_return fail(app.error().message());
    const std::string channel = app->channel_id;
    if (!channel.empty()) {
        if (network_skill::network_skill_for(*state, company, app_id))
            network_skill::remove_channel(*state, channel);
        else
            channels_api::remove_channel(*state->connectors, *secretary::manager_of(*state), channel);
    }
    {
        std::string owner = company, id = app_id;
        co_await pool::manager_close_browser(*state, std::move(owner), std::move(id));
    }
    auto stored = secretary::manager_of(*state)->update_webapp(company, app_id, [](WebApp& record) {
        record.status = "none";
        record.channel_id.clear();
        record.error.clear();
        record.updated_at = stores::now_iso();
    });
    if (!stored)
        co_return fail(stored.error().message());
    co_return Result<void>{};
}

}  // namespace pelunox::secretary::login
