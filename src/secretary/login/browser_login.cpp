#include "secretary/login/browser_login.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/agent.hpp"
#include "secretary/login/claim.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/login/drive_login.hpp"
#include "secretary/login/hand.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/login_fills.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

// The confirmation after a code: probes the state's code_confirm_pause
// (1 s) apart, the model judging at every fifth (and whenever a probe sees a
// session), to keep model calls few.
constexpr int kCodeConfirmAttempts = 25;
constexpr int kJudgeEvery = 5;

// The hand sign-in is for apps the user signs into by hand while the
// manager serves the desktop app, which can show the window.
bool signs_in_by_hand(const SecretaryHandle& state, const WebApp& app)
{
    const models::Surface surface = *state.surface.lock();
    return app.login_mode == "user" && surface == models::Surface::desktop;
}

asio::awaitable<Result<Json>> sign_in(SecretaryRuntime runtime, std::optional<std::string> language,
                                      std::string company, WebApp app, HandStart how)
{
    std::string app_id = app.id;
    if (!signs_in_by_hand(*runtime.secretary, app))
        co_return co_await start_login_agent(std::move(runtime), std::move(company), std::move(app_id),
                                             std::move(language));
    co_return co_await hand_login(std::move(runtime), std::move(company), std::move(app_id), std::move(language), how);
}

// Whether the page shows a session yet: the free probe first; the model
// when the probe sees one, and at every fifth attempt whatever it saw.
asio::awaitable<bool> code_took(SecretaryHandle state, std::shared_ptr<pool::CdpBackend> browser, int attempt)
{
    std::string probe_script = cdp_login::call_js0(cdp_login::SIGNED_IN_PROBE);
    auto probe = co_await cdp_login::eval_json(browser, std::move(probe_script));
    const bool probe_says = probe && probe->is_object() && probe->value("loggedIn", false) == true;
    if (!probe_says && attempt % kJudgeEvery != 0)
        co_return false;
    co_return co_await drive::page_signed_in(state, browser);
}

}  // namespace

asio::awaitable<Result<Json>> start_login(SecretaryRuntime runtime, std::optional<std::string> language,
                                          std::string company_text, std::string app_id)
{
    const std::string company = models::normalize_company_id(company_text);
    auto app = workspace::require_app_for(*runtime.secretary, company, app_id);
    if (!app)
        co_return fail(app.error().message());
    if (app->auth == "public") {
        co_return co_await connect_public(std::move(language), std::move(runtime), company, std::move(app_id));
    }
    WebApp record = std::move(*app);
    co_return co_await sign_in(std::move(runtime), std::move(language), company, std::move(record), HandStart::Start);
}

asio::awaitable<Result<Json>> restart_login(SecretaryRuntime runtime, std::optional<std::string> language,
                                            std::string company_text, std::string app_id)
{
    const SecretaryHandle& state = *runtime.secretary;
    const std::string company = models::normalize_company_id(company_text);
    auto app = workspace::require_app_for(state, company, app_id);
    if (!app)
        co_return fail(app.error().message());
    // A flow still holding the old claim runs on, but writes nothing more.
    force_end_verify(*secretary::manager_of(state), company, app_id);
    {
        std::string owner = company, id = app_id;
        co_await pool::manager_close_browser(state, std::move(owner), std::move(id));
    }
    // The next browser starts without cookies or site storage; a folder
    // that is missing or cannot go entirely is no reason to stop.
    if (auto profile = secretary::manager_of(state)->profile_dir_for(company, app_id)) {
        std::error_code ignored;
        std::filesystem::remove_all(*profile, ignored);
    }
    WebApp record = std::move(*app);
    co_return co_await sign_in(std::move(runtime), std::move(language), company, std::move(record),
                               HandStart::Restart);
}

asio::awaitable<Result<Json>> submit_code(SecretaryRuntime runtime, std::optional<std::string> language,
                                          std::string company_text, std::string app_id, std::string code)
{
    SharedSecretary state = runtime.secretary;
    const std::string company = models::normalize_company_id(company_text);
    auto claim = FlowClaim::take(secretary::manager_of(*state), company, app_id);
    if (!claim)
        co_return fail(std::string(kFlowRunning));
    auto app = workspace::require_app_for(*state, company, app_id);
    if (!app)
        co_return fail(app.error().message());

    // The code goes into the window that shows the sign-in: no new browser.
    std::string owner = company, id = app_id;
    auto browser = co_await pool::manager_browser(*state, std::move(owner), std::move(id), false, false);
    if (!browser) {
        // A cancel that came meanwhile closed the window: the cancel is the answer.
        if (!claim->held())
            co_return fail(LoginMsg::make(language.value_or("en")).cancelled());
        co_return fail(browser.error().message());
    }
    std::shared_ptr<pool::CdpBackend> page = *browser;
    const std::string outcome = co_await cdp_login::login_fill_and_submit_code(page, std::move(code));

    const auto confirm_pause = state_of(*state).login_timings.code_confirm_pause;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int attempt = 1; attempt <= kCodeConfirmAttempts; ++attempt) {
        pause.expires_after(confirm_pause);
        co_await pause.async_wait(asio::use_awaitable);
        // A cancel or restart took the app over: this entry is over.
        if (!claim->held())
            co_return fail(LoginMsg::make(language.value_or("en")).cancelled());
        if (co_await code_took(*state, page, attempt)) {
            WebApp record = std::move(*app);
            auto session = co_await finish_connect(std::move(language), runtime, company, std::move(record));
            co_return connected_answer(session);
        }
    }
    const std::string error = fmt::format(
        "code submitted ({}) but the login was not confirmed \xE2\x80\x94 check the browser window (wrong code / "
        "captcha?)",
        outcome);
    if (!claim->write_status(company, app_id, "error", error))
        co_return fail(LoginMsg::make(language.value_or("en")).cancelled());
    co_return Json{{"status", "error"}};
}

}  // namespace pelunox::secretary::login
