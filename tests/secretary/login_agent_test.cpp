// The Secretary's sign-ins: the login texts, the time limits that cancel
// their work, the model's pre-flight and session judge against the scripted
// provider, and on Debian's chromium with the fixture messenger of
// fixtures/login/agent: the agent sign-in driven by the page driver, a
// restart in the middle of one, and the hand sign-in in a window with its
// confirmation. The window tests run on the session's display, else on a
// private Xvfb of their own.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "models/session.hpp"
#include "questions/question_service.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/drive/model.hpp"
#include "secretary/fixtures/display.hpp"
#include "secretary/login/agent.hpp"
#include "secretary/login/app_session.hpp"
#include "secretary/login/confirm.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/login/drive_login.hpp"
#include "secretary/login/hand.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/login/time_limit.hpp"
#include "secretary/office/workspace.hpp"
#include "secretary/onboarding/verify.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using login::LoginMsg;

using test::eventually;

// ---- the texts ----

TEST(LoginMsgTest, TheTagChoosesTheLanguage)
{
    // Just the part before the first "-" or "_" counts, in any case, and it has to match a known
    // code whole: "farsi" begins with "fa" but is not one, and "-fa" has an empty first part.
    // Everything else falls back to English.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fa-IR", "fa"}, {"FA", "fa"},   {"per", "fa"},    {"prs_AF", "fa"}, {"fas", "fa"},
        {"zh-Hant", "zh"}, {"ZH_cn", "zh"}, {"chi", "zh"}, {"zho", "zh"},
        {"farsi", "en"}, {"f", "en"},    {"de", "en"},     {"", "en"},       {"-fa", "en"},
    };
    for (const auto& [tag, code] : cases)
        EXPECT_EQ(LoginMsg::make(tag).code(), code) << tag;
}

TEST(LoginMsgTest, TextsFillTheirArgumentsInEachLanguage)
{
    const LoginMsg en = LoginMsg::make("en"), fa = LoginMsg::make("fa"), zh = LoginMsg::make("zh");
    EXPECT_EQ(en.page_no_switch("phone"),
              "no phone-login switch was recognized — the driver must look for one (a link/button like «ورود با "
              "شماره موبایل» / 'Log in with phone number')");
    EXPECT_EQ(en.page_switched_clicked("password", "Use password"), "switched to password login (clicked \"Use password\")");
    EXPECT_EQ(en.cannot_start("Mail", "no chromium"), "cannot start the Mail browser: no chromium");
    // An empty app name is put in as it is, which leaves two spaces in the sentence.
    EXPECT_EQ(en.login_window_timeout(""),
              "opening the  login window timed out (75s). The manager may have no graphical display, or a previous "
              "browser is stuck — try Start over, then log in again.");
    EXPECT_EQ(zh.request("Mail"), "登录 Mail。");
    EXPECT_EQ(fa.failed("x"), "❌ ورود ناموفق بود: x");
    // Any word but "password" reads as the phone word outside English.
    EXPECT_EQ(en.mode_name("otp"), "otp");
    EXPECT_EQ(fa.mode_name("otp"), "شماره\u200cتلفن");
    EXPECT_EQ(zh.mode_name("password"), "密码");
    EXPECT_EQ(fa.page_no_switch("password"), "گزینهٔ ورود با گذرواژه شناخته نشد — راننده باید دنبال آن بگردد");
    // The Persian texts keep their zero-width non-joiners.
    EXPECT_NE(fa.success().find("پس\u200cزمینه"), std::string::npos);
    EXPECT_NE(fa.page_no_phone().find("نمی\u200cشود"), std::string::npos);
    EXPECT_EQ(en.cancelled(), "the login was cancelled.");
}

TEST(LoginMsgTest, TheDriversStepsReadAsPhrasesWithoutTheirSelectors)
{
    const LoginMsg en = LoginMsg::make("en"), fa = LoginMsg::make("fa"), zh = LoginMsg::make("zh");
    // The message object is held by reference and the texts as views, so the three languages above
    // must outlive the table.
    struct Case {
        const LoginMsg& msg;
        std::string_view kind, detail, phrase;
    };
    // A direction that is neither up nor down gets the general scrolling phrase, and a kind
    // without a phrase of its own gives an empty text, not an error.
    const Case cases[] = {
        {en, "click", "", "pressing something on the page"},
        {fa, "click", "", "زدن گزینه‌ای در صفحه"},
        {en, "type", "", "typing into a field"},
        {en, "press", "Enter", "pressing the Enter key"},
        {fa, "scroll", "down", "پیمایش به پایین"},
        {zh, "scroll", "up", "滚动向上"},
        {en, "scroll", "sideways", "scrolling the page"},
        {en, "navigate", "https://mail.test/", "opening https://mail.test/"},
        {en, "upload", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.msg.action(c.kind, c.detail), c.phrase) << c.kind << " in " << c.msg.code();
}

// ---- the time limit ----

// Marks when the work that owns it has unwound.
struct Held {
    // Shared with the test, which reads the flag after the coroutine's frame and this object are
    // gone.
    std::shared_ptr<std::atomic<bool>> dropped;
    ~Held() { dropped->store(true); }
};

asio::awaitable<int> hang_holding(std::shared_ptr<std::atomic<bool>> dropped)
{
    // Built in place inside the coroutine's frame, so its destructor runs when the frame unwinds
    // and not earlier.
    Held held{std::move(dropped)};
    // An hour is far beyond the test's waits, so the flag can be set in time just by the work
    // being stopped, not by the timer running out.
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    // A wait that is cancelled throws here, which skips the return and unwinds the frame together
    // with what it holds.
    co_await timer.async_wait(asio::use_awaitable);
    co_return 1;
}

asio::awaitable<int> quick() { co_return 7; }

TEST(WithinTest, ALimitStopsTheWorkAtItsNextWaitAndDropsWhatItHeld)
{
    LoopThread loop;
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = loop.run(login::within(hang_holding(dropped), 100ms));
    // Running out of time is reported as an empty result. Work that ends within its limit gives
    // its value, as the last check does with 7.
    EXPECT_FALSE(outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Polled, because the caller may get its answer before the stopped work has finished
    // unwinding.
    EXPECT_TRUE(eventually([&] { return dropped->load(); }, 5s)) << "the abandoned work still holds its state";
    EXPECT_EQ(loop.run(login::within(quick(), 1s)), std::optional<int>(7));
}

// ---- the session judge's answers ----

TEST(SignedInJudgeTest, AnswersAreReadWithoutTheirFences)
{
    struct Case {
        std::string answer;
        std::optional<bool> signed_in;  // nothing: the answer does not read
        std::string evidence;
    };
    // A fence is removed with or without its "json" tag. A missing "signedIn" reads as not signed
    // in, so an incomplete answer cannot count as a login. Plain prose does not read at all, and
    // neither does "[true]", which is valid JSON but no object.
    const std::vector<Case> cases = {
        {R"({"signedIn": true, "evidence": "avatar menu"})", true, "avatar menu"},
        {"```json\n{\"signedIn\": true, \"evidence\": \"log out entry\"}\n```", true, "log out entry"},
        {"```\n{\"signedIn\": false}\n```", false, ""},
        {R"({"evidence": "a chat list"})", false, "a chat list"},
        {"The page is signed in.", std::nullopt, ""},
        {"[true]", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto judge = drive::parse_signed_in_judge(c.answer);
        // Stops the test before either side's value is used when one of them has none.
        ASSERT_EQ(judge.has_value(), c.signed_in.has_value()) << c.answer;
        if (judge) {
            EXPECT_EQ(judge->signed_in, *c.signed_in) << c.answer;
            EXPECT_EQ(judge->evidence, c.evidence) << c.answer;
        }
    }
    const std::string system = drive::signed_in_judge_system();
    // The count of line breaks and the exact ending pin the prompt's layout, so a lost line or a
    // cut example shows up here.
    EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 19);
    EXPECT_TRUE(system.ends_with(
        R"({"signedIn": true, "evidence": "profile avatar with account menu and a log out entry visible"})"));
    // A page text of 20000 characters still gives two messages, however long the input is.
    auto messages = drive::signed_in_judge_messages(std::string(20000, 'x'));
    ASSERT_EQ(messages.size(), 2u);
}

// ---- the fixture site and the scripted model ----

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened reads as an empty text, which is why the site checks that the
    // file exists before it calls this.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fixture pages of fixtures/login/agent on 127.0.0.1.
class AgentSite {
public:
    AgentSite()
    {
        server_.on_request([](const test::Received& request) {
            // Cuts off the query: "/messenger.html?x=1" becomes "/messenger.html". Without a "?"
            // find returns npos and the whole target stays.
            const std::string name = request.target.substr(0, request.target.find('?'));
            // Taking the file name alone also drops the leading slash. Appending an absolute path
            // with "/" would replace the fixture folder instead of extending it.
            const fs::path file = fs::path(LOGIN_AGENT_FIXTURES) / fs::path(name).filename();
            if (name.find("..") != std::string::npos || !fs::is_regular_file(file))
                return test::Reply::text(404, "not found");
            return test::Reply::text(200, read_file(file), "text/html; charset=utf-8").content_length();
        });
    }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    test::ScriptedServer server_;
};

// The texts of the messages a model request carries.
std::string prompt_of(const test::Received& request)
{
    // Parsing without exceptions turns a broken body into a value that is no object, so the result
    // is an empty text and no exception leaves the server's handler.
    const Json body = Json::parse(request.body, nullptr, false);
    std::string all;
    if (body.is_object() && body.contains("messages"))
        for (const auto& m : body["messages"])
            if (m.contains("content") && m["content"].is_string())
                all += m["content"].get<std::string>() + "\n";
    return all;
}

// The Secretary's model as the fixture messenger needs it: the pre-flight,
// the page driver (send the code, then report the code step) and the
// session judge, which calls a page with a Log out button signed in.
test::Reply messenger_model(const test::Received& request)
{
    // The kind of request is told from phrases in its prompt and nothing is remembered between
    // calls, so the same function can serve two sign-ins that overlap.
    const std::string prompt = prompt_of(request);
    if (prompt.find("Reply with the single word: ok") != std::string::npos)
        return test::plain_answer("ok");
    // The search for the button's label is case-sensitive. That matters because the judge's own
    // instructions speak of a "log out entry" in lower case, which must not count as the button.
    if (prompt.find("You are the session judge") != std::string::npos)
        return test::plain_answer(prompt.find("Log out") != std::string::npos
                                      ? R"({"signedIn": true, "evidence": "a Log out button over the chat list"})"
                                      : R"({"signedIn": false, "evidence": "a sign-in form"})");
    if (prompt.find("Sign in to the web app") != std::string::npos) {
        // The driver presses the send button until the page reports a sent code, and then hands
        // over. The judgement comes from the prompt's page text, so a click without effect is
        // simply repeated.
        if (prompt.find("Verification code sent") != std::string::npos)
            return test::plain_answer(R"({"action": "done", "note": "the code step is showing"})");
        return test::plain_answer(R"({"action": "click", "target": "css:#send"})");
    }
    // A prompt that matches no case gets an error, so an unplanned model call shows up as a
    // failure and not as a plausible answer.
    return test::Reply::text(500, "unexpected request");
}

// Owns its texts, since the recorder is handed views that need not last beyond the call.
struct Event {
    std::string target;
    std::string type;
    Json data;
};

browser_automation::browser::BrowserProfileConfig test_launch()
{
    browser_automation::browser::BrowserProfileConfig base;
    base.launch_timeout_secs = 60;
    if (::getuid() == 0)
        base.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
    return base;
}

bool has_display()
{
    return login::display_available();
}

// Each test gets an app with the scripted model, a chat runtime and a recorder of the events sent
// out. No browser is started in SetUp: tests that open windows call windows() first and skip when
// it returns false, and the sign-ins launch their own browsers through the manager.
class LoginFlows : public ::testing::Test {
protected:
    // The sign-in windows need a display: the session's own, else a private
    // Xvfb for this test (stopped with it). Declared first, so that it ends
    // after everything that may still hold a window.
    std::optional<test::PrivateDisplay> display;
    // Declared after the display, so it is destroyed first: DISPLAY gets its old value back before
    // the private Xvfb stops.
    std::optional<test::ScopedEnv> display_env;
    // True once chromium is installed and a display can be used. The session's display is
    // preferred; otherwise a private one is started, and DISPLAY is set before the question is
    // asked again, since the login code looks at the environment.
    bool windows()
    {
        if (!fs::exists("/usr/bin/chromium"))
            return false;
        if (has_display())
            return true;
        display.emplace();
        if (!*display)
            return false;
        display_env.emplace("DISPLAY", display->name);
        return has_display();
    }

    void SetUp() override
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        runtime = chat::ChatRuntime::create(state, loop.executor());
        {
            // The inner block gives the provider store back before the rest of the setup goes on.
            auto store = state->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        }
        // Events may come from the loop while the test's thread reads the list, so both sides take
        // the same mutex.
        state->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            std::lock_guard lock(events_mu);
            events.push_back({std::string(target), std::string(type), data});
        });
        // Has to be set before the first launch, as the sign-ins take their browser options from
        // the manager.
        secretary::manager_of(*state)->set_browser_launch_options(test_launch());
    }
    void TearDown() override
    {
        // The recorder captures this fixture, so it is removed before the shutdown below can send
        // further events.
        state->events.set_recorder(nullptr);
        // A confirmed sign-in starts the app's watcher: with the Secretary
        // off it ends at its next cycle instead of opening a new browser.
        (void)secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
            c.enabled = false;
            return {};
        });
        // Runs after the Secretary was switched off, so a watcher that is still there finds it
        // disabled and does not reopen what is closed here.
        loop.run(secretary::manager_of(*state)->shutdown_for_reset());
        // A browser still being launched as the close ran is not in the pool
        // yet: whatever runs on this test's folders goes too.
        EXPECT_TRUE(test::kill_processes_with("--user-data-dir=" + dir.path().string()));
    }

    // The fixture messenger as the company's app "chat".
    void add_messenger(std::string login_mode)
    {
        // The login mode is "otp" in the tests of the agent sign-in and "user" in those of the
        // hand sign-in. An assertion that fails here ends this helper, not the test that called
        // it.
        ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [&](SecretaryConfig& config) -> Result<void> {
            config.secretary_mobile = "+15551234567";
            WebApp app = WebApp::make("chat", "Fixture messenger", site.url("/messenger.html"), "protected",
                                      login_mode);
            app.company_id = "default";
            config.webapps["chat"] = app;
            return {};
        }));
    }
    // Returns a copy as of this moment, so a test has to call it again to see a later status. The
    // app must exist, because the result is used unchecked.
    WebApp stored() { return *secretary::manager_of(*state)->webapp_for("default", "chat"); }
    // Finds out by trying to take the claim itself. When that works, the claim is a temporary that
    // is dropped at the end of the statement, so a free app is free again afterwards.
    bool claimed() { return !login::begin_verify(secretary::manager_of(*state), "default", "chat").has_value(); }

    // Copies the matches under the lock, so callers can walk through them while new events are
    // still coming in.
    std::vector<Event> recorded(std::string_view type)
    {
        std::lock_guard lock(events_mu);
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.type == type)
                out.push_back(e);
        return out;
    }
    // The request id of the question asked in the session, once it is asked.
    std::optional<std::string> question_in(const std::string& session_id)
    {
        // Gives the session's first question. The filter on the target keeps two sign-ins apart,
        // as in the restart test, where an old and a new session each ask for a code.
        for (const auto& e : recorded("question.asked"))
            if (e.target == session_id)
                return e.data.value("request_id", "");
        return std::nullopt;
    }
    void answer_code(const std::string& session_id, const std::string& code)
    {
        // The long limit covers the browser's start and the driver's steps, which come before the
        // question. A timeout ends this helper without a reply being sent.
        ASSERT_TRUE(eventually([&] { return question_in(session_id).has_value(); }, 120s))
            << "no code was asked for in " << session_id;
        ASSERT_TRUE(runtime.questions->reply(services::TurnServices(*state), session_id, *question_in(session_id),
                                             {code}));
    }
    std::vector<models::Message> messages_of(const std::string& session_id)
    {
        return state->sessions().lock()->get_messages(session_id);
    }
    // The final note follows the end of the sign-in's entry.
    bool ends_with_note(const std::string& session_id, const std::string& text)
    {
        // Compares just the last message, and polls for it because the entry that login_running
        // looks at is removed before the note is written.
        return eventually([&] {
            auto messages = messages_of(session_id);
            return !messages.empty() && messages.back().content == text;
        }, 10s);
    }
    bool login_running(const std::string& session_id)
    {
        // An entry exists while a sign-in is at work, so the tests wait for it to disappear as the
        // sign that the sign-in has ended.
        return secretary::state_of(*state).login_agent_sessions->lock()->contains(session_id);
    }

    // These members are destroyed from the last to the first. The recorded events and their mutex
    // go before the app, which is another reason for the recorder to be gone by then.
    LoopThread loop;
    test::TempDir dir;
    AgentSite site;
    test::ScriptedServer model;
    std::shared_ptr<app::AppState> state;
    chat::ChatRuntime runtime;
    std::mutex events_mu;
    std::vector<Event> events;
};

// ---- the pre-flight ----

TEST_F(LoginFlows, PreflightPassesAnAnswerAndNamesAnUnavailableService)
{
    // The number of calls is compared exactly, so a missing retry fails the test just like one too
    // many.
    struct Case {
        std::string name;
        test::Reply reply;
        std::optional<std::string> error;  // nothing: passes
        size_t calls;                      // requests the pre-flight made
    };
    const std::string unavailable(drive::kModelUnavailable);
    // Any text passes, even though the prompt asks for "ok". An upstream reported as unavailable
    // is not retried, yet gives the same text as the exhausted retries. Another error keeps the
    // provider's own message, so a malformed request is not reported as an outage.
    const std::vector<Case> cases = {
        {"any answer", test::plain_answer("sure"), std::nullopt, 1},
        // Retried by the model gate (its five attempts), then unavailable.
        {"rate limited",
         test::Reply::json(429, R"({"error": {"message": "Too Many Requests"}})").header("retry-after-ms", "1"),
         unavailable, drive::kGenerateAttempts},
        {"upstream unavailable",
         test::Reply::json(400, R"({"error": {"code": "upstream_unavailable", "message": "no upstream"}})"),
         unavailable, 1},
        {"other error", test::Reply::json(400, R"({"error": {"message": "messages: malformed list"}})"),
         "messages: malformed list", 1},
    };
    for (const auto& c : cases) {
        model.on_request([&](const test::Received&) { return c.reply; });
        // The server is shared by all cases and keeps counting, so each case looks at the
        // difference.
        const size_t before = model.request_count();
        auto ready = loop.run(drive::llm_preflight(*state));
        EXPECT_EQ(model.request_count() - before, c.calls) << c.name;
        if (!c.error) {
            // The error's text is streamed, and so evaluated, just when the check fails, which
            // means there is an error to read.
            EXPECT_TRUE(ready) << c.name << ": " << ready.error().message();
            continue;
        }
        ASSERT_FALSE(ready) << c.name;
        EXPECT_NE(ready.error().message().find(*c.error), std::string::npos) << c.name << ": " << ready.error().message();
    }
}

TEST_F(LoginFlows, APreflightThatHangsEndsAtItsBoundAndLeavesTheAppAsItWas)
{
    add_messenger("otp");
    model.on_request([](const test::Received&) { return test::Reply::text(200, "").hang(); });
    // A shorter bound than the 45 s default, so the wait is short.
    const auto limit = 3s;
    // Changed before the sign-in starts, which reads its limits from this state.
    secretary::state_of(*state).login_timings.preflight_limit = limit;
    const auto start = std::chrono::steady_clock::now();
    auto started = loop.run(login::start_login_agent(runtime, "default", "chat", "en"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), drive::kModelUnavailable);
    // The lower bound shows that the hanging call was really waited for; the upper one allows 15 s
    // for a slow machine.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 15s);
    // The call was given up for real, the app kept its status, the claim is free.
    EXPECT_TRUE(model.wait_client_gone(10s));
    EXPECT_EQ(stored().status, "none");
    EXPECT_FALSE(claimed());
    // No session was created: the pre-flight comes first, so a model that is down leaves no empty
    // chat behind.
    EXPECT_TRUE(recorded("session.created").empty());
}

// ---- the agent sign-in ----

TEST_F(LoginFlows, TheAgentSignsInToTheFixtureMessenger)
{
    if (!windows())
        GTEST_SKIP() << "needs chromium and Xvfb";
    add_messenger("otp");
    model.on_request(messenger_model);

    // No language is given here, and the texts below are then expected in English.
    auto started = loop.run(login::start_login_agent(runtime, "default", "chat", std::nullopt));
    ASSERT_TRUE(started) << started.error().message();
    // The two ids differ from run to run, so they are taken from the answer itself. The comparison
    // still fails on a missing or additional key and on another status.
    EXPECT_EQ(started->dump(), Json({{"status", "logging_in"},
                                     {"via", "agent"},
                                     {"session_id", (*started)["session_id"]},
                                     {"workspace_id", (*started)["workspace_id"]}})
                                   .dump());
    const std::string sid = (*started)["session_id"];
    // The start returns while the sign-in goes on in the background: the status has changed
    // already and the claim stays held until the end.
    EXPECT_EQ(stored().status, "logging_in");
    EXPECT_TRUE(claimed());

    // The code is sent with a dash in it, and the sign-in still has to succeed, as it does with
    // the plain "918273" in the restart test.
    answer_code(sid, "9182-73");
    ASSERT_TRUE(eventually([&] { return !login_running(sid); }, 120s));
    // A second wait, because the idle event may follow the removal of the sign-in's entry.
    ASSERT_TRUE(eventually([&] { return !recorded("session.idle").empty(); }, 10s));

    const WebApp app = stored();
    EXPECT_EQ(app.status, "connected") << app.error;
    EXPECT_EQ(app.channel_id, "secretary-chat");
    EXPECT_FALSE(claimed()) << "the claim was not freed";
    auto session = state->sessions().lock()->get_session(sid);
    EXPECT_EQ(session->state, models::SessionState::Idle);
    EXPECT_EQ(session->title, "Fixture messenger — login");
    EXPECT_EQ(fs::path(session->directory), workspace::secretary_workspace_dir_for(*state, "default"));

    // The chat: the request, the driver's message with the code question, then
    // the notes in order.
    auto messages = messages_of(sid);
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(m.content);
    const LoginMsg en = LoginMsg::make("en");
    // Six texts in a complete sign-in. The count has to hold before the single entries are read by
    // position.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Log in to Fixture messenger.");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], en.opening("Fixture messenger"));
    EXPECT_EQ(texts[3], en.signing_in(en.page_phone_filled()));
    EXPECT_EQ(texts[4], en.enter_code("Fixture messenger"));
    EXPECT_EQ(texts[5], en.success());
    EXPECT_EQ(messages[5].parts.at(0).value("agent", ""), "secretary");

    // The progress events: opening, signing in (with its picture), the driver's
    // steps, the code question, finalizing.
    std::vector<std::string> notes;
    for (const auto& e : recorded("secretary.login_progress"))
        notes.push_back(e.data.value("note", ""));
    // A lower bound, since the number of the driver's steps is not fixed. The first two notes and
    // the last have set places; the ones between are searched for.
    ASSERT_GE(notes.size(), 5u);
    EXPECT_EQ(notes.front(), en.opening("Fixture messenger"));
    EXPECT_EQ(notes[1], en.signing_in(en.page_phone_filled()));
    EXPECT_TRUE(recorded("secretary.login_progress")[1].data.value("snapshot", "").starts_with("data:image/png;base64,"));
    EXPECT_NE(std::find(notes.begin(), notes.end(), en.doing(en.action("click", ""))), notes.end());
    // The scripted click names its target as "css:#send". No note may show that selector, since
    // these texts are for the user.
    for (const auto& note : notes)
        EXPECT_EQ(note.find("css:"), std::string::npos) << note;
    EXPECT_NE(std::find(notes.begin(), notes.end(), en.enter_code("Fixture messenger")), notes.end());
    EXPECT_EQ(notes.back(), en.finalizing());
    // The session's own events, in order.
    std::vector<std::string> kinds;
    for (const auto& e : events)
        if (e.target == sid && (e.type.starts_with("session.") || e.type == "question.asked"))
            kinds.push_back(e.type);
    // The exact list for this session: a second question, or a second start of work, would fail
    // here as much as a wrong order.
    EXPECT_EQ(kinds, (std::vector<std::string>{"session.created", "session.working", "question.asked", "session.idle"}));
}

TEST_F(LoginFlows, ABrowserFailureIsNotPassedOffAsTheModels)
{
    if (!windows())
        GTEST_SKIP() << "needs chromium and Xvfb";
    add_messenger("otp");
    // An entry page that never loads, at an address holding "timeout".
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/timeout.html";
    // Replaces the working address that add_messenger has stored, before the sign-in reads it.
    ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("default", "chat", [&](WebApp& app) { app.url = dead; }));
    model.on_request(messenger_model);
    auto started = loop.run(login::start_login_agent(runtime, "default", "chat", std::nullopt));
    // The start itself succeeds, because the model answers and the page is opened later. The
    // failure arrives through the stored status and the chat.
    ASSERT_TRUE(started) << started.error().message();
    const std::string sid = (*started)["session_id"];
    ASSERT_TRUE(eventually([&] { return !login_running(sid); }, 120s));
    const std::string error = "the browser window did not load " + dead;
    EXPECT_EQ(stored().status, "error");
    EXPECT_EQ(stored().error, error);
    EXPECT_TRUE(ends_with_note(sid, LoginMsg::make("en").failed(error)));
    EXPECT_FALSE(claimed());
}

TEST_F(LoginFlows, ARestartMidSignInLeavesTheNewSignInAlone)
{
    if (!windows())
        GTEST_SKIP() << "needs chromium and Xvfb";
    add_messenger("otp");
    model.on_request(messenger_model);

    auto first = loop.run(login::start_login_agent(runtime, "default", "chat", std::nullopt));
    ASSERT_TRUE(first) << first.error().message();
    const std::string old_sid = (*first)["session_id"];
    // Waits until the first sign-in has asked for its code, so it is known to be in the middle of
    // its work when it is replaced.
    ASSERT_TRUE(eventually([&] { return question_in(old_sid).has_value(); }, 120s));

    // Start over: the claim is freed by force and a new sign-in begins.
    login::force_end_verify(*secretary::manager_of(*state), "default", "chat");
    // The order matters: the claim is freed and the old browser closed before the new start, which
    // needs both the claim and the same profile.
    loop.run(pool::manager_close_browser(*state, "default", "chat"));
    auto second = loop.run(login::start_login_agent(runtime, "default", "chat", "fa"));
    ASSERT_TRUE(second) << second.error().message();
    const std::string new_sid = (*second)["session_id"];

    // The old sign-in ends on its own, without a word or a status of its own.
    ASSERT_TRUE(eventually([&] { return !login_running(old_sid); }, 30s));
    // A complete sign-in has six messages. The old one stopped at its code question, so it has the
    // first five and no closing note.
    EXPECT_EQ(messages_of(old_sid).size(), 5u) << "the old sign-in posted after its claim was taken";
    // The status, the empty error and the claim now belong to the new sign-in. The old one must
    // not overwrite them or free the claim while it ends.
    EXPECT_EQ(stored().status, "logging_in");
    EXPECT_EQ(stored().error, "");
    EXPECT_TRUE(login_running(new_sid));
    EXPECT_TRUE(claimed());

    answer_code(new_sid, "918273");
    ASSERT_TRUE(eventually([&] { return !login_running(new_sid); }, 120s));
    EXPECT_EQ(stored().status, "connected") << stored().error;
    // The new sign-in was started with "fa", so its closing note is in Persian.
    EXPECT_TRUE(ends_with_note(new_sid, LoginMsg::make("fa").success()));
    EXPECT_FALSE(claimed());
}

TEST_F(LoginFlows, ACancelMidSignInEndsItWithoutAWordOfItsOwn)
{
    if (!windows())
        GTEST_SKIP() << "needs chromium and Xvfb";
    add_messenger("otp");
    model.on_request(messenger_model);
    auto started = loop.run(login::start_login_agent(runtime, "default", "chat", std::nullopt));
    ASSERT_TRUE(started) << started.error().message();
    const std::string sid = (*started)["session_id"];
    // The cancel comes while the code question is open, so the sign-in has to be woken from that
    // wait in order to end.
    ASSERT_TRUE(eventually([&] { return question_in(sid).has_value(); }, 120s));

    ASSERT_TRUE(loop.run(login::cancel_login(runtime, std::nullopt, "default", "chat")));
    ASSERT_TRUE(eventually([&] { return !login_running(sid); }, 30s));
    // The cancel's own record stands: no "error" and no failure note after it.
    EXPECT_EQ(stored().status, "none");
    EXPECT_EQ(stored().error, LoginMsg::make("en").cancelled());
    // The same five messages as in an interrupted restart: the sixth would be a closing note.
    EXPECT_EQ(messages_of(sid).size(), 5u);
    EXPECT_FALSE(claimed());
    // The cancel has to take the browser out of the pool too, or a later sign-in would find the
    // abandoned one under this key.
    EXPECT_FALSE(secretary::manager_of(*state)->browsers().get("chat"));
}

// ---- the hand sign-in ----

TEST_F(LoginFlows, AHandSignInWithoutADisplayFailsAtOnce)
{
    add_messenger("user");
    // One browser per profile: a hand sign-in waits for no running flow.
    {
        // Stands in for a running flow by holding the claim. It is given back at the end of the
        // block, so the second attempt below gets past this check.
        auto running = login::begin_verify(secretary::manager_of(*state), "default", "chat");
        ASSERT_TRUE(running);
        auto refused = loop.run(login::hand_login(runtime, "default", "chat", std::nullopt, login::HandStart::Start));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), login::kFlowRunning);
        // A refusal leaves the record alone, since the app's status belongs to the flow that is
        // running.
        EXPECT_EQ(stored().status, "none");
    }
    // Both variables are removed, as either one could offer a display. They get their old values
    // back when the test ends.
    test::ScopedEnv no_x("DISPLAY", std::nullopt), no_wayland("WAYLAND_DISPLAY", std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    auto opened = loop.run(login::hand_login(runtime, "default", "chat", std::nullopt, login::HandStart::Start));
    // The text below speaks of 75 s, but without a display there is nothing to wait for, so the
    // same text has to come within 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string text = LoginMsg::make("en").login_window_timeout("Fixture messenger");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), text);
    EXPECT_EQ(stored().status, "error");
    EXPECT_EQ(stored().error, text);
    EXPECT_FALSE(claimed());
}

TEST_F(LoginFlows, AHandSignInIsConfirmedAndConnected)
{
    if (!windows())
        GTEST_SKIP() << "needs chromium and Xvfb";
    add_messenger("user");
    // Switched on for the check of the watcher at the end of this test; TearDown switches it off
    // again so that the watcher can finish.
    ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
        c.enabled = true;
        return {};
    }));
    model.on_request(messenger_model);

    auto opened = loop.run(login::hand_login(runtime, "default", "chat", std::nullopt, login::HandStart::Start));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->dump(), R"({"status":"logging_in"})");
    EXPECT_EQ(stored().status, "logging_in");
    // Unlike the agent sign-in, which keeps its claim until it ends, the hand sign-in gives it
    // back once the window is open. A claim still held would block the confirmation.
    EXPECT_FALSE(claimed()) << "the window is open: the claim is free for Verify login";
    // This handle is used further down to act as the user in the window that the sign-in opened.
    auto window = secretary::manager_of(*state)->browsers().get("chat");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->headless());
    EXPECT_FALSE(secretary::manager_of(*state)->browsers().is_headless("chat"));

    // Verify before the user signed in: back to "logging_in" with the note.
    auto early = loop.run(login::confirm_login(std::nullopt, runtime, "default", "chat"));
    // Not being signed in yet is no error of the call. The answer is "logging_in" again and the
    // explanation goes into the app's stored error, so the user can continue in the same window.
    ASSERT_TRUE(early) << early.error().message();
    EXPECT_EQ(early->dump(), R"({"status":"logging_in"})");
    EXPECT_EQ(stored().error,
              "the app is not signed in — complete the login in the browser window, then press Verify login again.");
    EXPECT_FALSE(claimed());

    // The user signs in by hand in the window.
    auto hand = [&](const std::string& js) { ASSERT_TRUE(loop.run(window->eval_raw(js))); };
    // The fields are filled by script and the page's own buttons pressed, in the page's order: the
    // code step needs the phone number sent first.
    hand("document.getElementById('phone').value = '+1 555 123 4567'; document.getElementById('send').click();");
    hand("document.getElementById('code').value = '918273'; document.getElementById('verify').click();");

    auto confirmed = loop.run(login::confirm_login(std::nullopt, runtime, "default", "chat"));
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ((*confirmed)["status"], "connected");
    const WebApp app = stored();
    EXPECT_EQ(app.status, "connected");
    // The note from the early confirmation has to be cleared, not just the status changed.
    EXPECT_EQ(app.error, "");
    EXPECT_EQ(app.channel_id, "secretary-chat");
    EXPECT_TRUE(state->connectors->channels().lock()->get("secretary-chat").has_value());
    // Handed over to the headless browser on the same profile, still signed in.
    EXPECT_TRUE(secretary::manager_of(*state)->browsers().is_headless("chat"));
    // Fetched again under the same key: the entry is now the headless browser, while the window
    // variable still refers to the earlier one.
    auto headless = secretary::manager_of(*state)->browsers().get("chat");
    ASSERT_TRUE(headless);
    EXPECT_TRUE(headless->headless());
    EXPECT_FALSE(claimed());
    // The watcher runs for the app's channel.
    EXPECT_TRUE(secretary::manager_of(*state)->daemons().lock()->contains("secretary-chat"));
}

TEST_F(LoginFlows, AVerificationThatOutlastsItsBoundNamesItsStepAndFreesTheApp)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    add_messenger("otp");
    ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("default", "chat", [&](WebApp& app) {
        app.url = site.url("/landing.html");
    }));
    // Taken after the address was changed, because that change may touch the update time compared
    // at the end.
    const WebApp before = stored();
    // The session judge never answers; the check's limit ends once it has
    // been asked.
    using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    // The buffer of one keeps a signal that is sent before the limit starts to receive, so it
    // cannot be missed. The concurrent kind is needed because the server's handler sends while the
    // loop receives.
    auto judge_asked = std::make_shared<Signal>(loop.executor(), 1);
    model.on_request([judge_asked](const test::Received& request) {
        if (prompt_of(request).find("You are the session judge") != std::string::npos) {
            // Does not block the handler: if the judge were asked again with the buffer full, the
            // signal would just be dropped.
            judge_asked->try_send(boost::system::error_code{});
            return test::Reply::text(200, "").hang();
        }
        return messenger_model(request);
    });
    // The channel comes in as a parameter, which a coroutine copies into its frame. A capture
    // would live in the lambda object instead and depend on that object staying alive.
    auto limit = [](std::shared_ptr<Signal> asked) -> boost::asio::awaitable<void> {
        // With as_tuple an error of the channel comes back as a value, so the limit ends in either
        // case and does not throw.
        co_await asked->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    };
    // The limit is handed in as something to wait for in place of the default time. The bound is
    // thus reached exactly when the judge has been asked, without waiting the 90 s that the
    // message names.
    auto checked = loop.run(login::confirm_login(std::nullopt, runtime, "default", "chat", limit(judge_asked)));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "verification timed out (90s) while checking the signed-in state — the browser did not answer. Try "
              "again, or use Start over to redo the login.");
    EXPECT_TRUE(model.wait_client_gone(10s)) << "the judge's call went on";
    // Polled, as the stopped check may give its claim back shortly after the caller has its
    // answer.
    EXPECT_TRUE(eventually([&] { return !claimed(); }, 10s));
    // A check that did not finish decides nothing, so both the status and the update time stay as
    // they were.
    EXPECT_EQ(stored().status, before.status);
    EXPECT_EQ(stored().updated_at, before.updated_at);
}

// ---- the pool ----

TEST_F(LoginFlows, ALaunchFinishingAfterItsCallerGaveUpStaysOutOfThePool)
{
    if (!fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    add_messenger("otp");
    const fs::path profile = *secretary::manager_of(*state)->profile_dir_for("default", "chat");
    // Looks for the browser's processes by profile path, since a browser that stays out of the
    // pool cannot be found through the manager.
    auto running = [&] {
        for (const auto& line : test::running_command_lines())
            if (line.find(profile.string()) != std::string::npos && line.find("chromium") != std::string::npos)
                return true;
        return false;
    };
    // Limits that cut the launch at different points: before the browser
    // starts, while it starts, while it connects.
    for (auto limit : {1ms, 150ms, 400ms, 800ms, 1500ms}) {
        // Every round launches on the same profile under another limit. An empty result means that
        // the limit came first and the launch was given up on the way.
        auto launched = loop.run(login::within(pool::daemon_browser(*secretary::manager_of(*state), "default", "chat"), limit));
        if (launched) {  // the launch beat this limit
            // A browser that made it in time is in the pool. Closing it lets the next limit cut a
            // new launch and not find one already running.
            loop.run(pool::manager_close_browser(*secretary::manager_of(*state), "default", "chat"));
            continue;
        }
        // The launch may still be on its way when the caller gives up, so the processes get up to
        // 30 s to go away.
        EXPECT_TRUE(eventually([&] { return !running(); }, 30s)) << limit.count() << " ms: the browser kept running";
        // Asked after the processes are gone, when a late finish of the launch would already have
        // put the browser into the pool.
        EXPECT_FALSE(secretary::manager_of(*state)->browsers().get("chat")) << limit.count() << " ms: the browser was pooled";
    }
}

}  // namespace
}  // namespace pelunox::secretary
