#include "secretary/login/drive_login.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "plugins/manager.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/driver.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/login/notes.hpp"
#include "secretary/login/prepare.hpp"
#include "secretary/login/time_limit.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/login_fills.hpp"
#include "secretary/onboarding/phone_texts.hpp"
#include "services/turn_services.hpp"

namespace pelunox::secretary::drive {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr size_t kJudgeSnapshotChars = 16000;
constexpr int kSnapshotTries = 7;
constexpr auto kSnapshotPause = 800ms;
// After a code went in, how long the page may take to leave the code step.
constexpr int kCodeSettlePolls = 10;
constexpr auto kCodeSettlePause = 1s;
// How often a waiting question looks whether its flow was stopped.
constexpr auto kStopPoll = 500ms;
// Settled fill notes in a row after which the program submits the step.
constexpr int kSettledBeforeSubmit = 3;

asio::awaitable<void> pause(std::chrono::steady_clock::duration d)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string digits_of(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

// ---- the driver's inputs ----

std::string goal_for(const WebApp& app, const WebAppProfile& profile, const std::string& mobile,
                     const std::string& summary, const std::vector<std::string>& notes)
{
    std::string how;
    if (app.login_mode == "otp")
        how = fmt::format("Sign in with the Secretary's phone number {}: put it in the phone-number field (pick the "
                          "matching country first when the page has a country menu) and press the button that sends "
                          "the verification code.",
                          mobile);
    else if (app.login_mode == "credentials")
        how = fmt::format("Sign in with the username {}; the password is filled in by the system and never shown to "
                          "you: do not type a password. Press the sign-in button once both fields are filled.",
                          app.username);
    else
        how = "Bring the page to its sign-in form.";
    std::string goal = fmt::format(
        "Sign in to the web app {} ({}). {} When the page asks for a verification code, report done: the system "
        "enters the code. Report done as soon as the app shows a signed-in session. Never press download, install "
        "or open-the-app links. Where the page stood before you: {}.",
        profile.title, profile.url, how, summary);
    for (const auto& note : notes)
        goal += "\n" + note;
    return goal;
}

// A short description of the model's action for the progress events, in
// the sign-in's language.
std::string action_label(const login::LoginMsg& msg, const DriveAction& a)
{
    if (a.action == "press")
        return msg.action(a.action, a.key);
    if (a.action == "scroll")
        return msg.action(a.action, a.direction);
    if (a.action == "navigate")
        return msg.action(a.action, a.url);
    return msg.action(a.action, {});
}

// ---- the code step ----

struct CodeOutcome {
    std::string code;
    // Read from the paired phone (else the user typed it).
    bool from_phone = false;
};

// The code of this sign-in from the paired phone: asked once more after 2 s
// when the first look finds none.
asio::awaitable<std::optional<std::string>> phone_code(std::shared_ptr<plugins::PluginManager> plugins,
                                                       const WebAppProfile& profile,
                                                       const std::vector<std::string>& tried, std::int64_t since_ms)
{
    if (!plugins)
        co_return std::nullopt;
    if (auto code = co_await login::otp_from_phone(plugins, profile, tried, since_ms))
        co_return code;
    co_await pause(2s);
    co_return co_await login::otp_from_phone(plugins, profile, tried, since_ms);
}

// While the user is asked for the code: a flow that is stopped meanwhile
// (its claim taken over by a restart) dismisses its own question, so it
// does not wait a day for an answer that will not come. `answered` is
// looked at before `stopped`, which is only valid while the question waits.
asio::awaitable<void> dismiss_when_stopped(std::shared_ptr<services::TurnServices> services,
                                           std::shared_ptr<questions::QuestionService> questions,
                                           std::string session_id, StopCheck stopped,
                                           std::shared_ptr<std::atomic<bool>> answered)
{
    for (;;) {
        co_await pause(kStopPoll);
        if (answered->load())
            co_return;
        if (stopped()) {
            questions->reject_all_for_session(session_id, *services);
            co_return;
        }
    }
}

// The code from the phone, else from the user in the login chat; an error
// when the user's question was dismissed (cancel) or answered empty.
asio::awaitable<Result<CodeOutcome>> code_for(SecretaryRuntime& state, const LoginDriveArgs& a,
                                              const std::vector<std::string>& tried, std::int64_t since_ms)
{
    const SecretaryHandle& app = *state.secretary;
    std::shared_ptr<plugins::PluginManager> plugins = app.plugins ? app.plugins->get() : nullptr;
    if (auto code = co_await phone_code(std::move(plugins), a.profile, tried, since_ms))
        co_return CodeOutcome{*code, true};
    const std::string ask = a.msg.enter_code(a.profile.title);
    login::login_note(app, a.session_id, ask);
    login::emit_login_progress(app, a.app.id, ask);
    login::emit_login_progress(app, a.app.id, a.msg.waiting_for_code());
    if (!state.questions)
        co_return fail("no one can be asked for the verification code");
    auto answered = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(co_await asio::this_coro::executor,
                   dismiss_when_stopped(state.services, state.questions, a.session_id, a.stopped, answered),
                   asio::detached);
    auto asked =
        co_await state.questions->ask(a.session_id, a.msg.what_is_code(), {}, a.assistant_id, "ask", *state.services);
    answered->store(true);
    if (a.stopped())
        co_return fail(a.msg.cancelled());
    if (!asked.outcome || asked.outcome->empty())
        co_return fail("the verification code was not given");
    std::string code = digits_of(asked.outcome->front());
    if (code.empty())
        co_return fail("the answer holds no verification code");
    co_return CodeOutcome{std::move(code), false};
}

// Waits until the page leaves the code step (or the polls run out).
asio::awaitable<void> await_code_step_left(const std::shared_ptr<CdpBackend>& browser)
{
    for (int i = 0; i < kCodeSettlePolls; ++i) {
        co_await pause(kCodeSettlePause);
        if (!co_await cdp_login::login_page_shows_code(browser))
            co_return;
    }
}

}  // namespace

// ---- the pre-flight ----

asio::awaitable<Result<void>> llm_preflight(SecretaryHandle state)
{
    auto endpoint = resolve_drive_model(state);
    if (!endpoint)
        co_return fail(endpoint.error().message());
    std::vector<llm::ChatRequestMessage> messages{llm::ChatRequestMessage::simple("user", "Reply with the single word: ok")};
    const auto limit = state_of(state).login_timings.preflight_limit;
    auto answer = co_await login::within(secretary_generate(state, *endpoint, std::move(messages)), limit);
    if (!answer) {
        log::line("secretary", "login pre-flight: model timed out");
        co_return fail(std::string(kModelUnavailable));
    }
    if (!*answer) {
        const llm::LlmError& e = answer->error();
        log::linef("secretary", "login pre-flight: model did not answer ({})", e.to_string());
        if (e.retryable || e.code == "upstream_unavailable" || is_model_unavailable_error(e.message))
            co_return fail(std::string(kModelUnavailable));
        co_return fail(e.message);
    }
    co_return Result<void>{};
}

// ---- the signed-in judgement ----

std::string signed_in_judge_system()
{
    return "You are the session judge for the Secretary.\n"
           "You get a numbered snapshot of a web app page — it can be ANY web app\n"
           "(messenger, webmail, CRM, shop admin, dashboard, ...) — and answer ONE\n"
           "question: is this page showing a SIGNED-IN session, or is the app logged out?\n"
           "\n"
           "The rule is simple:\n"
           "- SIGNED IN: the page offers a way OUT of the account — a log out / sign out /\n"
           "  log off / exit button or menu item, an account/profile/avatar menu carrying\n"
           "  the user's name, email or phone, or account-specific data only a signed-in\n"
           "  user can see (their inbox, chats, orders, contacts, documents, dashboard).\n"
           "- LOGGED OUT: the page offers a way IN — a \"log in / sign in / register /\n"
           "  continue\" button or link as the page's main action, or any login form\n"
           "  (phone / username / password / one-time-code input, OTP digit boxes, QR\n"
           "  login), or a marketing/landing page with no account UI at all.\n"
           "\n"
           "When signals mix, a login form or a login button wins: the app is logged out.\n"
           "Be strict — a wrong \"signed in\" connects an app that cannot work.\n"
           "\n"
           "Respond with a single JSON object and nothing else:\n"
           "{\"signedIn\": true, \"evidence\": \"profile avatar with account menu and a log out entry visible\"}";
}

std::vector<llm::ChatRequestMessage> signed_in_judge_messages(std::string_view snapshot)
{
    return {llm::ChatRequestMessage::simple("system", signed_in_judge_system()),
            llm::ChatRequestMessage::simple(
                "user", "Is this web app page signed in? Judge by profile/session evidence.\n\nPage snapshot:\n" +
                            truncate(snapshot, kJudgeSnapshotChars))};
}

std::optional<SignedInJudge> parse_signed_in_judge(std::string_view answer)
{
    std::string text = trim(answer);
    if (text.starts_with("```json"))
        text.erase(0, 7);
    else if (text.starts_with("```"))
        text.erase(0, 3);
    if (text.ends_with("```"))
        text.erase(text.size() - 3);
    const Json value = Json::parse(trim(text), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    SignedInJudge judge;
    if (auto s = value.find("signedIn"); s != value.end() && s->is_boolean())
        judge.signed_in = s->get<bool>();
    if (auto e = value.find("evidence"); e != value.end() && e->is_string())
        judge.evidence = e->get<std::string>();
    return judge;
}

bool probe_shows_login(const Json& probe)
{
    if (!probe.is_object())
        return false;
    for (const char* key : {"passwordish", "phoneish", "otpish", "otpBoxes", "qrish"}) {
        auto it = probe.find(key);
        if (it != probe.end() && it->is_boolean() && it->get<bool>())
            return true;
    }
    return false;
}

asio::awaitable<std::optional<std::string>> settled_snapshot(std::shared_ptr<CdpBackend> browser)
{
    for (int i = 0; i < kSnapshotTries; ++i) {
        if (i > 0)
            co_await pause(kSnapshotPause);
        auto snapshot = co_await browser->snapshot();
        if (!snapshot)
            co_return std::nullopt;
        if (!trim(*snapshot).empty())
            co_return std::move(*snapshot);
    }
    co_return std::nullopt;
}

asio::awaitable<bool> judge_signed_in(SecretaryHandle state, std::string snapshot)
{
    auto endpoint = resolve_drive_model(state);
    if (!endpoint)
        co_return false;
    auto answer = co_await secretary_generate(state, *endpoint, signed_in_judge_messages(snapshot));
    if (!answer)
        co_return false;
    auto judge = parse_signed_in_judge(*answer);
    if (!judge || !judge->signed_in)
        co_return false;
    log::linef("", "secretary: signed-in confirmed by the session judge: {}", truncate(judge->evidence, 300));
    co_return true;
}

asio::awaitable<bool> page_signed_in(SecretaryHandle state, std::shared_ptr<CdpBackend> browser)
{
    auto probe = co_await cdp_login::home_check_json(browser);
    if (probe && probe_shows_login(*probe))
        co_return false;
    auto snapshot = co_await settled_snapshot(browser);
    if (!snapshot)
        co_return false;
    co_return co_await judge_signed_in(state, std::move(*snapshot));
}

// ---- the sign-in driver ----

asio::awaitable<Result<void>> drive_login(SecretaryRuntime state, LoginDriveArgs a)
{
    const SecretaryHandle& app = *state.secretary;
    const std::string mobile = secretary::manager_of(app)->load_for(a.app.company_id).secretary_mobile;
    const std::int64_t since_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        60'000;
    std::vector<std::string> tried_codes;
    std::vector<std::string> notes;
    int settled_in_a_row = 0;

    // The model's steps, each announced as a progress event; a stopped flow
    // ends the round with the cancel text.
    Generator generate = [&](std::vector<llm::ChatRequestMessage> messages) -> asio::awaitable<Result<std::string>> {
        if (a.stopped())
            co_return fail(a.msg.cancelled());
        auto reply = co_await generate_selected(app, std::move(messages));
        if (reply) {
            auto action = parse_drive_action(*reply);
            const std::string label = action ? action_label(a.msg, *action) : std::string();
            login::emit_login_progress(app, a.app.id, label.empty() ? a.msg.reading_page() : a.msg.doing(label));
        }
        co_return reply;
    };
    // "done" stands when the page is signed in or shows the code step,
    // which the program takes over.
    CompletionCheck reached = [&]() -> asio::awaitable<std::optional<std::string>> {
        if (co_await cdp_login::login_page_shows_code(a.browser) || co_await page_signed_in(app, a.browser))
            co_return std::nullopt;
        co_return std::string("the page is not signed in and shows no verification-code step yet");
    };

    for (size_t round = 1; round <= kLoginRounds; ++round) {
        if (a.stopped())
            co_return fail(a.msg.cancelled());
        if (co_await page_signed_in(app, a.browser)) {
            login::emit_login_progress(app, a.app.id, a.msg.finalizing());
            co_return Result<void>{};
        }
        if (co_await cdp_login::login_page_shows_code(a.browser)) {
            auto code = co_await code_for(state, a, tried_codes, since_ms);
            if (!code)
                co_return tl::unexpected(code.error());
            if (a.stopped())
                co_return fail(a.msg.cancelled());
            tried_codes.push_back(code->code);
            const std::string report = co_await cdp_login::login_fill_and_submit_code(a.browser, code->code);
            notes.push_back(code->from_phone
                                ? fmt::format("SYSTEM: the verification code {} arrived on the secretary's phone and "
                                              "was read from its recent SMS/notification texts — filled and "
                                              "submitted ({}).",
                                              code->code, report)
                                : fmt::format("SYSTEM: the user's verification code was filled and submitted ({}).",
                                              report));
            co_await await_code_step_left(a.browser);
            continue;
        }
        // The program fills what it can; the notes tell the model what stands.
        std::optional<cdp_login::FillNote> fill;
        if (a.app.login_mode == "otp" && !mobile.empty())
            fill = cdp_login::phone_fill_status(
                co_await cdp_login::login_fill_phone(a.browser, mobile, cdp_login::own_origins(app, a.app)));
        else if (a.app.login_mode == "credentials")
            fill = cdp_login::credentials_fill_status(co_await cdp_login::login_fill_credentials(
                a.browser, a.app.username, cdp_login::stored_password(app, a.app), cdp_login::own_origins(app, a.app)));
        settled_in_a_row = fill && fill->settled ? settled_in_a_row + 1 : 0;
        if (settled_in_a_row >= kSettledBeforeSubmit) {
            settled_in_a_row = 0;
            (void)co_await cdp_login::submit_login_step(a.browser);
            continue;
        }
        std::vector<std::string> round_notes = notes;
        if (fill)
            round_notes.push_back(fill->note);
        auto driven = co_await drive_goal_with(generate, goal_for(a.app, a.profile, mobile, a.summary, round_notes),
                                               a.browser, a.profile, kStepsPerRound, reached);
        if (!driven && !driven.error().message().starts_with("the assistant ran out of steps"))
            co_return tl::unexpected(driven.error());
    }
    co_return fail(fmt::format("the sign-in was not finished after {} rounds", kLoginRounds));
}

}  // namespace pelunox::secretary::drive
