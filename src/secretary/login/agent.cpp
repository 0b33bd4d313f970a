#include "secretary/login/agent.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/login/claim.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/login/drive_login.hpp"
#include "secretary/login/notes.hpp"
#include "secretary/login/prepare.hpp"
#include "secretary/login/time_limit.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pool/browser_pool.hpp"

namespace pelunox::secretary::login {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::string display_name(const WebApp& app)
{
    return app.title.empty() ? app.id : app.title;
}

// The pool names the app in its launch failures ("cannot start the {id}
// browser: ..."), which cannot_start says again.
std::string launch_reason(std::string_view error, std::string_view app_id)
{
    const std::string prefix = fmt::format("cannot start the {} browser: ", app_id);
    return std::string(error.starts_with(prefix) ? error.substr(prefix.size()) : error);
}

// The screenshot of the signing-in step: nothing on an error, an empty
// picture or after 4 s.
asio::awaitable<std::optional<std::string>> step_picture(std::shared_ptr<drive::CdpBackend> browser)
{
    auto shot = co_await within(browser->screenshot(std::nullopt), kSnapshotLimit);
    if (!shot || !*shot || (*shot)->empty())
        co_return std::nullopt;
    co_return std::move(**shot);
}

// The steps of one agent sign-in, up to the connection. `stopped` is asked
// before each step that changes anything.
asio::awaitable<Result<void>> run_login_agent_inner(SecretaryRuntime& state, const std::string& company,
                                                    const std::string& app_id, const LoginSession& session,
                                                    const LoginMsg& msg, const drive::StopCheck& stopped)
{
    const SecretaryHandle& app = *state.secretary;
    auto web_app = workspace::require_app_for(app, company, app_id);
    if (!web_app)
        co_return tl::unexpected(web_app.error());
    const WebAppProfile profile = WebAppProfile::from(*web_app);

    const std::string opening = msg.opening(web_app->title);
    login_note(app, session.session_id, opening);
    emit_login_progress(app, app_id, opening);

    auto browser = co_await within(pool::login_agent_browser(app, company, app_id), kLoginBrowserLimit);
    if (!browser)
        co_return fail(msg.browser_timeout(web_app->title));
    if (!*browser)
        co_return fail(msg.cannot_start(web_app->title, launch_reason(browser->error().message(), app_id)));
    if (stopped())
        co_return fail(msg.cancelled());
    if (auto loaded = co_await pool::navigate_retry(**browser, web_app->url); !loaded)
        co_return tl::unexpected(loaded.error());

    auto summary = co_await cdp_login::prepare_login_page(app, **browser, *web_app, msg);
    if (!summary)
        co_return tl::unexpected(summary.error());
    if (stopped())
        co_return fail(msg.cancelled());
    const std::string signing_in = msg.signing_in(*summary);
    login_note(app, session.session_id, signing_in);
    emit_login_progress(app, app_id, signing_in, co_await step_picture(**browser));

    drive::LoginDriveArgs args;
    args.browser = **browser;
    args.app = *web_app;
    args.profile = profile;
    args.msg = msg;
    args.session_id = session.session_id;
    args.assistant_id = session.assistant_id;
    args.summary = *summary;
    args.stopped = stopped;
    // Only the driver's failures can be the model's: a browser or page
    // failure whose text happens to hold "timed out" or "500" stays as it is.
    if (auto driven = co_await drive::drive_login(state, std::move(args)); !driven) {
        if (drive::is_model_unavailable_error(driven.error().message()))
            co_return fail(std::string(drive::kModelUnavailable));
        co_return tl::unexpected(driven.error());
    }
    if (stopped())
        co_return fail(msg.cancelled());
    (void)co_await finish_connect(std::string(msg.code()), state, company, *web_app);
    co_return Result<void>{};
}

// The detached sign-in task. It writes the final status while it still
// holds the claim, then frees the claim and posts the final note; a task
// whose claim was taken over (restart, cancel) ends without a word.
asio::awaitable<void> run_login_agent(SecretaryRuntime state, std::string company, std::string app_id,
                                      LoginSession session, FlowClaim claim, std::string language,
                                      chat::CancelFlag cancel)
{
    const SecretaryHandle& app = *state.secretary;
    const LoginMsg msg = LoginMsg::make(language);
    const drive::StopCheck stopped = [&claim, &cancel] { return cancel->load() || !claim.held(); };
    Result<void> outcome = fail(msg.cancelled());
    try {
        outcome = co_await run_login_agent_inner(state, company, app_id, session, msg, stopped);
    } catch (const std::exception& e) {
        outcome = fail(std::string("the sign-in stopped: ") + e.what());
    }
    state.cancel_flags->remove_own(session.session_id, cancel);
    if (!claim.held()) {
        forget_login_session(app, session.session_id);
        co_return;
    }
    std::string note = msg.success();
    if (!outcome) {
        const std::string m = outcome.error().message();
        claim.write_status(company, app_id, "error", m);
        note = msg.failed(m);
    }
    // Whoever sees the sign-in gone from login_agent_sessions sees its final
    // status too.
    claim.release();
    forget_login_session(app, session.session_id);
    login_note(app, session.session_id, note);
    pipeline::session::session_idle(app, session.session_id);
}

}  // namespace

asio::awaitable<Result<Json>> start_login_agent(SecretaryRuntime state, std::string company, std::string app_id,
                                                std::optional<std::string> language)
{
    const SecretaryHandle& app = *state.secretary;
    company = models::normalize_company_id(company);
    auto web_app = workspace::require_app_for(app, company, app_id);
    if (!web_app)
        co_return tl::unexpected(web_app.error());
    auto claim = FlowClaim::take(secretary::manager_of(app), company, app_id);
    if (!claim)
        co_return fail(std::string(kFlowRunning));
    if (auto ready = co_await drive::llm_preflight(app); !ready)
        co_return tl::unexpected(ready.error());
    if (!claim->write_status(company, app_id, "logging_in", ""))
        co_return fail(std::string(kFlowRunning));
    co_await pool::manager_close_browser(app, company, app_id);

    const std::string tag = language.value_or("en");
    const LoginMsg msg = LoginMsg::make(tag);
    auto session = create_login_session(app, display_name(*web_app), msg,
                                        app_scope_key(company, app_id).value_or(app_id));
    if (!session) {
        const std::string text = "could not open the login chat: " + session.error().to_string();
        claim->write_status(company, app_id, "error", text);
        co_return fail(text);
    }
    chat::CancelFlag cancel = state.cancel_flags->start(session->session_id);
    Json answer{{"status", "logging_in"},
                {"via", "agent"},
                {"session_id", session->session_id},
                {"workspace_id", session->workspace_id}};
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex,
                   run_login_agent(state, company, app_id, std::move(*session), std::move(*claim), tag,
                                   std::move(cancel)),
                   asio::detached);
    co_return answer;
}

}  // namespace pelunox::secretary::login
