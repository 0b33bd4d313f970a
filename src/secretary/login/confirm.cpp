#include "secretary/login/confirm.hpp"

#include <fmt/format.h>

#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/claim.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/login/drive_login.hpp"
#include "secretary/login/time_limit.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotSignedIn =
    "the app is not signed in — complete the login in the browser window, then press Verify login again.";

// What the check found, with the claim that stays held until the
// connection that follows has run.
struct Checked {
    FlowClaim claim;
    WebApp app;
    bool signed_in = false;
};

void write_step(const ProgressCell& progress, std::string_view step)
{
    *progress->lock() = std::string(step);
}

// The check proper: claim, browser, entry page, judgement. A page that is
// not signed in is sent to the entry page again and the app goes back to
// "logging_in" with the note for the user.
asio::awaitable<Result<Checked>> check_signed_in(SharedSecretary app, std::string company, std::string app_id,
                                                 ProgressCell progress)
{
    auto claim = FlowClaim::take(secretary::manager_of(*app), company, app_id);
    if (!claim)
        co_return fail(std::string(kFlowRunning));
    auto web_app = workspace::require_app_for(*app, company, app_id);
    if (!web_app)
        co_return tl::unexpected(web_app.error());
    const WebAppProfile profile = WebAppProfile::from(*web_app);

    write_step(progress, "opening the app browser");
    const bool visible = web_app->login_mode == "user";
    auto browser = co_await pool::acquire_browser(*app, company, app_id, profile, visible);
    if (!browser)
        co_return tl::unexpected(browser.error());

    write_step(progress, "loading the app home page");
    if (auto loaded = co_await pool::navigate_retry(*browser, profile.url); !loaded)
        co_return tl::unexpected(loaded.error());

    write_step(progress, "checking the signed-in state");
    const bool signed_in = co_await drive::page_signed_in(*app, *browser);
    if (!signed_in) {
        (void)co_await (*browser)->navigate(profile.url, false);
        claim->write_status(company, app_id, "logging_in", kNotSignedIn);
    }
    co_return Checked{std::move(*claim), std::move(*web_app), signed_in};
}

// After the check: a signed-in app is connected (the claim still held),
// else the app's status as the check left it.
asio::awaitable<Json> complete(std::optional<std::string> language, SecretaryRuntime state, const std::string& company,
                               Checked checked)
{
    if (!checked.signed_in)
        co_return Json{{"status", "logging_in"}};
    auto session = co_await finish_connect(std::move(language), std::move(state), company, checked.app);
    co_return connected_answer(session);
}

}  // namespace

asio::awaitable<Result<Json>> confirm_login_inner(std::optional<std::string> language, SecretaryRuntime state,
                                                  std::string company, std::string app_id, ProgressCell progress)
{
    company = models::normalize_company_id(company);
    auto checked = co_await check_signed_in(state.secretary, company, app_id, std::move(progress));
    if (!checked)
        co_return tl::unexpected(checked.error());
    co_return co_await complete(std::move(language), state, company, std::move(*checked));
}

asio::awaitable<Result<Json>> confirm_login(std::optional<std::string> language, SecretaryRuntime state,
                                            std::string company, std::string app_id)
{
    co_return co_await confirm_login(std::move(language), std::move(state), std::move(company), std::move(app_id),
                                     limit_after(std::chrono::duration_cast<std::chrono::milliseconds>(kConfirmLimit)));
}

asio::awaitable<Result<Json>> confirm_login(std::optional<std::string> language, SecretaryRuntime state,
                                            std::string company, std::string app_id, asio::awaitable<void> limit)
{
    company = models::normalize_company_id(company);
    auto progress = std::make_shared<Locked<std::string>>(std::string("starting verification"));
    // The limit covers the check only: once the page is judged signed in,
    // the connection runs to its end.
    auto checked = co_await within(check_signed_in(state.secretary, company, app_id, progress), std::move(limit));
    if (!checked) {
        const std::string step = *progress->lock();
        co_return fail(fmt::format("verification timed out (90s) while {} — the browser did not answer. Try again, "
                                   "or use Start over to redo the login.",
                                   step));
    }
    if (!*checked)
        co_return tl::unexpected(checked->error());
    co_return co_await complete(std::move(language), state, company, std::move(**checked));
}

}  // namespace pelunox::secretary::login
