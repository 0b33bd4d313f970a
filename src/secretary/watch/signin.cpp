#include "secretary/watch/signin.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "llm/messages.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/watch/home_check_js.hpp"
#include "stores/ids.hpp"

namespace pelunox::secretary {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Login-form probes since the last clean one that start a recovery.
constexpr std::uint32_t kStrikesForRecovery = 2;
// Checks of a recovery, the pause before each, and the login-form sightings
// among them that call the judge.
constexpr unsigned kRecoveryChecks = 15;
constexpr auto kRecoveryPause = 1000ms;
constexpr unsigned kLoginSightingsForJudge = 3;
// New snapshots while the page reads as empty, and the pause before each.
constexpr unsigned kSnapshotRetries = 6;
constexpr auto kSnapshotPause = 800ms;
constexpr size_t kJudgeSnapshotChars = 16000;
constexpr size_t kEvidenceLogChars = 300;

asio::awaitable<void> timer_pause(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sign_in_pause(const SecretaryHandle& state, std::chrono::milliseconds duration)
{
    if (auto pause = secretary::manager_of(state)->sign_in_pause())
        co_await pause(duration);
    else
        co_await timer_pause(duration);
}

daemon::HomeVerdict verdict_of(const Json& probe)
{
    if (!probe.is_object())
        return daemon::HomeVerdict::Inconclusive;
    auto is_true = [&](const char* key) {
        auto it = probe.find(key);
        return it != probe.end() && it->is_boolean() && it->get<bool>();
    };
    if (is_true("loggedIn"))
        return daemon::HomeVerdict::SignedIn;
    if (is_true("loginForm"))
        return daemon::HomeVerdict::LoginForm;
    return daemon::HomeVerdict::Inconclusive;
}

const std::string& judge_prompt()
{
    static const std::string prompt = [] {
        const std::vector<std::string_view> lines = {
            "You are the session judge for the Secretary.",
            "You get a numbered snapshot of a web app page \xE2\x80\x94 it can be ANY web app",
            "(messenger, webmail, CRM, shop admin, dashboard, ...) \xE2\x80\x94 and answer ONE",
            "question: is this page showing a SIGNED-IN session, or is the app logged out?",
            "",
            "The rule is simple:",
            "- SIGNED IN: the page offers a way OUT of the account \xE2\x80\x94 a log out / sign out /",
            "  log off / exit button or menu item, an account/profile/avatar menu carrying",
            "  the user's name, email or phone, or account-specific data only a signed-in",
            "  user can see (their inbox, chats, orders, contacts, documents, dashboard).",
            "- LOGGED OUT: the page offers a way IN \xE2\x80\x94 a \"log in / sign in / register /",
            "  continue\" button or link as the page's main action, or any login form",
            "  (phone / username / password / one-time-code input, OTP digit boxes, QR",
            "  login), or a marketing/landing page with no account UI at all.",
            "",
            "When signals mix, a login form or a login button wins: the app is logged out.",
            "Be strict \xE2\x80\x94 a wrong \"signed in\" connects an app that cannot work.",
            "",
            "Respond with a single JSON object and nothing else:",
            R"({"signedIn": true, "evidence": "profile avatar with account menu and a log out entry visible"})",
        };
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text += '\n';
            text += lines[i];
        }
        return text;
    }();
    return prompt;
}

// The answer without the code fence a model likes to put around JSON.
std::string_view without_fence(std::string_view answer)
{
    answer = unicode_trim(answer);
    if (answer.starts_with("```json"))
        answer.remove_prefix(7);
    else if (answer.starts_with("```"))
        answer.remove_prefix(3);
    if (answer.ends_with("```"))
        answer.remove_suffix(3);
    return unicode_trim(answer);
}

Result<drive::SignedInJudge> parse_judge(std::string_view text)
{
    auto parsed = parse_json(text);
    if (!parsed)
        return fail(parsed.error());
    if (!parsed->is_object())
        return fail("the judge's answer is not an object");
    auto signed_in = parsed->find("signedIn");
    auto evidence = parsed->find("evidence");
    if (signed_in == parsed->end() || !signed_in->is_boolean())
        return fail("the judge's answer lacks a boolean \"signedIn\"");
    if (evidence == parsed->end() || !evidence->is_string())
        return fail("the judge's answer lacks a text \"evidence\"");
    return drive::SignedInJudge{signed_in->get<bool>(), evidence->get<std::string>()};
}

// A connected app of the company other than `signed_out` whose channel can
// carry the notice to the user: its channel id.
std::optional<std::string> notice_channel(const SecretaryConfig& config, std::string_view signed_out)
{
    for (const auto& [id, app] : config.webapps)
        if (id != signed_out && app.status == "connected" && !app.channel_id.empty())
            return app.channel_id;
    return std::nullopt;
}

}  // namespace

namespace daemon {

asio::awaitable<HomeVerdict> classify_home_check(std::shared_ptr<CdpBackend> browser)
{
    std::string script = "(function(){ ";
    script += kHomeCheckScript;
    script += " })()";
    auto probe = co_await cdp_login::eval_json(std::move(browser), std::move(script));
    if (!probe)
        co_return HomeVerdict::Inconclusive;
    co_return verdict_of(*probe);
}

asio::awaitable<HomeVerdict> wait_home_verdict(SecretaryHandle state, std::shared_ptr<CdpBackend> browser)
{
    unsigned login_sightings = 0;
    for (unsigned check = 1;; ++check) {
        co_await sign_in_pause(state, kRecoveryPause);
        HomeVerdict verdict = co_await classify_home_check(browser);
        if (verdict == HomeVerdict::SignedIn)
            co_return HomeVerdict::SignedIn;
        if (verdict == HomeVerdict::LoginForm && ++login_sightings == kLoginSightingsForJudge)
            co_return HomeVerdict::LoginForm;
        if (check == kRecoveryChecks)
            co_return HomeVerdict::Inconclusive;
    }
}

asio::awaitable<SignInWatch> watch_sign_in(SharedSecretary state, std::shared_ptr<CdpBackend> browser,
                                           WatcherState& watcher)
{
    switch (co_await classify_home_check(browser)) {
    case HomeVerdict::SignedIn:
        watcher.login_strikes = 0;
        co_return SignInWatch::GoOn;
    case HomeVerdict::Inconclusive:
        co_return SignInWatch::GoOn;
    case HomeVerdict::LoginForm:
        if (++watcher.login_strikes < kStrikesForRecovery)
            co_return SignInWatch::GoOn;
        break;
    }

    // Recovery: the home page again, and time for it to settle.
    (void)co_await browser->navigate(watcher.profile.home_url, false);
    watcher.cycles_since_navigation = 0;
    watcher.navigated_this_cycle = true;
    if (co_await wait_home_verdict(*state, browser) != HomeVerdict::LoginForm) {
        watcher.login_strikes = 0;
        co_return SignInWatch::GoOn;
    }
    // A judge that cannot decide keeps the app: only a clear "signed out"
    // costs it its channel.
    auto judged = co_await drive::llm_page_signed_in(*state, browser);
    if (!judged || *judged) {
        watcher.login_strikes = 0;
        co_return SignInWatch::GoOn;
    }
    mark_logged_out(co_await asio::this_coro::executor, state, watcher.company, watcher.app_id);
    co_return SignInWatch::SignedOut;
}

void mark_logged_out(asio::any_io_executor ex, const SharedSecretary& state, std::string_view company,
                     std::string_view app_id)
{
    SecretaryManager& manager = *secretary::manager_of(*state);
    const std::string owner = models::normalize_company_id(company);
    auto app = manager.webapp_for(owner, app_id);
    if (!app || app->status != "connected")
        return;

    // Only the sign-in fields change, on the record as stored now, and only
    // while it is still connected, so that two reports of one sign-out act
    // once and nothing else written meanwhile is undone.
    std::optional<std::string> previous_channel;
    std::string title;
    auto written = manager.update_webapp(owner, app_id, [&](WebApp& stored) {
        if (stored.status != "connected")
            return;
        previous_channel = stored.channel_id;
        title = stored.title;
        stored.status = "disconnected";
        stored.error = fmt::format("the {} session was logged out \xE2\x80\x94 the page no longer shows the signed-in "
                                   "UI. Log in again from Settings \xE2\x86\x92 Secretary.",
                                   stored.title);
        stored.channel_id.clear();
        stored.updated_at = stores::now_iso();
    });
    if (!written || !previous_channel)
        return;

    // The channel stays, switched off, with the routing and lists the user
    // gave it; the next sign-in switches it on again.
    channels_api::disable_channel(*state->connectors, *previous_channel);

    Json payload = Json::object();
    payload["app"] = std::string(app_id);
    payload["reason"] = "session expired";
    asio::co_spawn(
        ex,
        [state, payload = std::move(payload)]() mutable -> asio::awaitable<void> {
            events::emit_global(state->events, "secretary.logged_out", std::move(payload));
            co_return;
        },
        asio::detached);

    const SecretaryConfig config = manager.load_for(owner);
    if (config.user_mobile.empty())
        return;
    auto channel = notice_channel(config, app_id);
    if (!channel)
        return;
    std::string text = fmt::format(
        "\xE2\x9A\xA0\xEF\xB8\x8F Secretary: the {} session was logged out. Reconnect it from Settings \xE2\x86\x92 "
        "Secretary.",
        title);
    asio::co_spawn(
        ex,
        [connectors = state->connectors, channel = std::move(*channel), peer = config.user_mobile,
         text = std::move(text)]() mutable -> asio::awaitable<void> {
            (void)co_await connectors->send(std::move(channel), std::move(peer), std::move(text));
        },
        asio::detached);
}

}  // namespace daemon

namespace drive {

asio::awaitable<Result<bool>> llm_page_signed_in(SecretaryHandle state, std::shared_ptr<CdpBackend> browser)
{
    auto snapshot = co_await browser->snapshot();
    if (!snapshot)
        co_return fail(snapshot.error());
    for (unsigned retry = 0; retry < kSnapshotRetries && unicode_trim(*snapshot).empty(); ++retry) {
        co_await sign_in_pause(state, kSnapshotPause);
        snapshot = co_await browser->snapshot();
        if (!snapshot)
            co_return fail(snapshot.error());
    }
    // An empty reading (a renderer that crashed, a page still blank) says
    // nothing about the session; the app keeps its channel.
    if (unicode_trim(*snapshot).empty())
        co_return fail("the page snapshot stayed empty");

    std::vector<llm::ChatRequestMessage> messages;
    messages.push_back(llm::ChatRequestMessage::simple("system", judge_prompt()));
    messages.push_back(llm::ChatRequestMessage::simple(
        "user", "Is this web app page signed in? Judge by profile/session evidence.\n\nPage snapshot:\n" +
                    truncate(*snapshot, kJudgeSnapshotChars)));
    auto answer = co_await generate_selected(state, std::move(messages));
    if (!answer)
        co_return fail(answer.error());
    auto judge = parse_judge(without_fence(*answer));
    if (!judge)
        co_return fail(judge.error());
    if (!judge->signed_in)
        co_return false;
    log::line("", fmt::format("secretary: signed-in confirmed by the session judge: {}",
                              truncate(judge->evidence, kEvidenceLogChars)));
    co_return true;
}

}  // namespace drive

}  // namespace pelunox::secretary
