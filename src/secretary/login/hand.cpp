#include "secretary/login/hand.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/login/claim.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/login/time_limit.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;

namespace {

enum class OnBadLoad { Log, Fail };

asio::awaitable<Result<void>> open_window(SecretaryHandle app, std::string company, std::string app_id, std::string url,
                                          OnBadLoad on_bad_load)
{
    auto browser = co_await pool::manager_browser(app, company, app_id, true, true);
    if (!browser)
        co_return tl::unexpected(browser.error());
    auto loaded = co_await pool::navigate_retry(*browser, url);
    if (!loaded) {
        if (on_bad_load == OnBadLoad::Fail)
            co_return tl::unexpected(loaded.error());
        log::linef("", "secretary: entry page for {} opened without a confirmed load: {}", app_id,
                   loaded.error().message());
    }
    co_return Result<void>{};
}

// The timed step, keeping the application state alive for as long as the
// step runs (a step cut off by its limit ends only at its next wait).
asio::awaitable<Result<void>> timed_step(SharedSecretary app, std::string company, std::string app_id, std::string url,
                                         HandStart how)
{
    if (how == HandStart::Start)
        co_return co_await start_login(*app, std::move(company), std::move(app_id), std::move(url));
    co_return co_await restart_login(*app, std::move(company), std::move(app_id), std::move(url));
}

}  // namespace

bool display_available()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

asio::awaitable<Result<void>> start_login(SecretaryHandle app, std::string company, std::string app_id, std::string url)
{
    co_return co_await open_window(app, std::move(company), std::move(app_id), std::move(url), OnBadLoad::Log);
}

asio::awaitable<Result<void>> restart_login(SecretaryHandle app, std::string company, std::string app_id,
                                            std::string url)
{
    co_return co_await open_window(app, std::move(company), std::move(app_id), std::move(url), OnBadLoad::Fail);
}

asio::awaitable<Result<Json>> hand_login(SecretaryRuntime state, std::string company, std::string app_id,
                                         std::optional<std::string> language, HandStart how)
{
    const SecretaryHandle& app = *state.secretary;
    company = models::normalize_company_id(company);
    auto web_app = workspace::require_app_for(app, company, app_id);
    if (!web_app)
        co_return tl::unexpected(web_app.error());
    auto claim = FlowClaim::take(secretary::manager_of(app), company, app_id);
    if (!claim)
        co_return fail(std::string(kFlowRunning));
    const LoginMsg msg = LoginMsg::make(language.value_or("en"));

    claim->write_status(company, app_id, "logging_in", "");
    co_await pool::manager_close_browser(app, company, app_id);

    // The window's outcome; a failure is stored on the app, so the user
    // never sees "logging_in" for a window that did not open.
    auto failed = [&](std::string text) -> Result<Json> {
        claim->write_status(company, app_id, "error", text);
        return fail(std::move(text));
    };
    if (!display_available())
        co_return failed(msg.login_window_timeout(web_app->title));
    auto opened = co_await within(timed_step(state.secretary, company, app_id, web_app->url, how), kLoginWindowLimit);
    if (!opened)
        co_return failed(msg.login_window_timeout(web_app->title));
    if (!*opened)
        co_return failed(opened->error().message());
    co_return Json{{"status", "logging_in"}};
}

}  // namespace pelunox::secretary::login
