// The sign-in page scripts on Debian's headless chromium: the fixture login
// pages of tests/secretary/fixtures/login and small inline pages, served on
// 127.0.0.1 by one server for the app and a second one (another origin) for
// a look-alike page. Probes, fills with their reports and notes, code entry
// and submit, and the page preparation; the note builders as tables.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "secretary/core/state.hpp"
#include "secrets/secrets_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/login/prepare.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/onboarding/login_fills.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::cdp_login {
namespace {

namespace fs = std::filesystem;

// Small pages for the probes' edge cases and the code step's refusals.
const std::map<std::string, std::string> kInline = {
    {"modal", R"(<p>Welcome to Chatter, the messenger for friends and family.</p>
<div class="signin-modal"><div class="chat">Chat with friends</div></div>)"},
    {"modal-phone", R"(<p>Welcome to Chatter, the messenger for friends and family.</p>
<div class="signin-modal"><div class="chat">Chat with friends</div><input type="tel" placeholder="Phone"></div>)"},
    {"two-rows", R"(<div class="chat">A</div><div class="chat">B</div><input type="password">)"},
    {"three-rows", R"(<div class="chat">A</div><div class="chat">B</div><div class="chat">C</div><input type="password">)"},
    {"forty", "<p>" + std::string(40, 'x') + "</p>"},
    {"hidden-boxes", R"(<div style="display:none"><input maxlength="1"><input maxlength="1"><input maxlength="1">
<input maxlength="1"></div><input maxlength="1"><input maxlength="1"><input maxlength="1">)"},
    {"echo", R"(<div class="phone-wrapper">+98 912 123 4567</div><input type="tel" name="phone">)"},
    {"echo-disabled", R"(<div class="phone-wrapper">+98 912 123 4567</div><input type="tel" name="phone" disabled>)"},
    {"no-code", R"(<h1>Almost there</h1><button onclick="document.body.dataset.clicked = 'yes'">Continue</button>)"},
    {"rejecting", R"(<input name="code" placeholder="Code">
<button onclick="document.body.dataset.clicked = 'yes'">Verify</button>
<script>const f = document.querySelector('input'); f.addEventListener('input', () => { f.value = ''; });</script>)"},
    {"blank", "<p>...</p>"},
};

std::string fixture_page(const std::string& name)
{
    std::ifstream in(fs::path(LOGIN_FIXTURES_DIR) / (name + ".html"));
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

test::Reply serve(const test::Received& request)
{
    const std::string path = request.target.substr(0, request.target.find('?'));
    auto html = [](std::string body) { return test::Reply::text(200, std::move(body), "text/html; charset=utf-8"); };
    if (path.starts_with("/p/"))
        if (auto page = fixture_page(path.substr(3)); !page.empty())
            return html(page);
    if (path.starts_with("/inline/"))
        if (auto it = kInline.find(path.substr(8)); it != kInline.end())
            return html("<!doctype html><meta charset=\"utf-8\"><body>" + it->second + "</body>");
    return test::Reply::text(404, "not here");
}

class LoginPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists("/usr/bin/chromium"))
            return;
        shared = new Shared;
        browser_automation::browser::BrowserProfileConfig launch;
        launch.launch_timeout_secs = 60;
        if (::getuid() == 0)
            launch.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise
        auto opened = shared->loop.run(pool::open_profile_browser(shared->dir.path() / "profile", true, launch));
        if (opened)
            shared->browser = *opened;
        else
            ADD_FAILURE() << opened.error().message();
    }
    static void TearDownTestSuite()
    {
        if (shared && shared->browser)
            (void)shared->loop.run(shared->browser->close());
        delete shared;
        shared = nullptr;
    }
    void SetUp() override
    {
        if (!shared)
            GTEST_SKIP() << "chromium is not installed";
        ASSERT_TRUE(shared->browser);
    }

    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        return shared->loop.run(std::move(work));
    }
    std::shared_ptr<CdpBackend> browser() { return shared->browser; }
    std::string app_url(const std::string& path) { return shared->app.url(path); }
    void open(const std::string& url) { ASSERT_TRUE(run(browser()->navigate(url, false))) << url; }
    void open_app(const std::string& path) { open(app_url(path)); }
    Json eval(const std::string& expression) { return *run(browser()->eval_raw(expression)); }
    std::vector<std::string> own() { return {app_url("/")}; }

    struct Shared {
        LoopThread loop;
        test::TempDir dir;
        test::ScriptedServer app;
        test::ScriptedServer foreign;
        std::shared_ptr<CdpBackend> browser;
        Shared()
        {
            app.on_request(serve);
            foreign.on_request(serve);
        }
    };
    static inline Shared* shared = nullptr;
};

// ---- probes ----

Json probe(bool loggedIn, int chatRows, bool composer, bool loginForm, bool contentish, std::vector<std::string> on)
{
    Json p{{"loggedIn", loggedIn}, {"chatLike", chatRows >= 2}, {"chatRows", chatRows}, {"composer", composer},
           {"loginForm", loginForm}, {"loginUrl", false}, {"contentish", contentish}};
    for (const char* key : {"passwordish", "phoneish", "otpish", "numericEntry", "otpBoxes", "qrish", "advanceBtn"})
        p[key] = std::find(on.begin(), on.end(), key) != on.end();
    return p;
}

TEST_F(LoginPages, SignedInProbeReadsEveryFixturePage)
{
    struct Case {
        std::string path;
        Json expected;  // without "url"
    } cases[] = {
        {"/p/qr", probe(false, 0, false, true, true, {"qrish"})},
        {"/p/phone", probe(false, 0, false, true, true, {"phoneish"})},
        {"/p/credentials", probe(false, 0, false, true, false, {"passwordish", "advanceBtn"})},
        {"/p/code-one", probe(false, 0, false, true, true, {"otpish"})},
        {"/p/code-boxes", probe(false, 0, false, true, false, {"otpBoxes"})},
        // A disabled box named only "code" and a "Verify" button are no
        // sign-in signals of their own, and the page is too short to count
        // as content.
        {"/p/code-late", probe(false, 0, false, false, false, {})},
        {"/p/controlled", probe(false, 0, false, true, false, {"phoneish", "advanceBtn"})},
        {"/p/chats", probe(true, 4, true, false, true, {})},
        {"/p/dashboard", probe(true, 0, false, false, true, {})},
        // One chat element in a sign-in overlay is not a chat list; content
        // alone reads as signed in until a form signal shows.
        {"/inline/modal", probe(true, 1, false, false, true, {})},
        {"/inline/modal-phone", probe(false, 1, false, true, true, {"phoneish"})},
        {"/inline/two-rows", probe(false, 2, false, true, false, {"passwordish"})},
        {"/inline/three-rows", probe(true, 3, false, true, false, {"passwordish"})},
        {"/inline/forty", probe(false, 0, false, false, false, {})},
        {"/inline/hidden-boxes", probe(false, 0, false, false, false, {})},
    };
    for (const auto& c : cases) {
        open_app(c.path);
        auto answer = run(home_check_json(browser()));
        ASSERT_TRUE(answer) << c.path << ": " << answer.error().message();
        Json expected = c.expected;
        expected["url"] = app_url(c.path);
        EXPECT_EQ(*answer, expected) << c.path;
        // Every caller evaluates the same text, through the same wrapper.
        EXPECT_EQ(*answer, *run(eval_json(browser(), call_js0(SIGNED_IN_PROBE)))) << c.path;
    }
    // The 15 keys come in their order.
    open_app("/p/chats");
    const Json chats = *run(home_check_json(browser()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : chats.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"loggedIn", "chatLike", "chatRows", "composer", "loginForm", "loginUrl",
                                              "contentish", "passwordish", "phoneish", "otpish", "numericEntry",
                                              "otpBoxes", "qrish", "advanceBtn", "url"}));
    // A fragment naming a verification step is a sign-in page, inputs or not.
    open_app("/p/dashboard");
    eval("location.hash = '#/verify'");
    EXPECT_EQ((*run(home_check_json(browser())))["loginForm"], true);
    EXPECT_EQ((*run(home_check_json(browser())))["loggedIn"], false);
}

TEST_F(LoginPages, CodeStepProbe)
{
    struct Case {
        std::string path;
        bool shows;
        bool waiting;
    } cases[] = {
        {"/p/code-one", true, false},    {"/p/code-boxes", true, false}, {"/p/code-late", true, true},
        {"/p/phone", false, false},      {"/p/credentials", false, false},
        // The number echoed back beside a phone box still open is the
        // number step; once the box is disabled it is the code step.
        {"/inline/echo", false, false}, {"/inline/echo-disabled", true, true},
    };
    for (const auto& c : cases) {
        open_app(c.path);
        EXPECT_EQ(run(login_page_shows_code(browser())), c.shows) << c.path;
        auto answer = run(eval_json(browser(), call_js0(CODE_STEP_PROBE)));
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(*answer, (Json{{"showsCode", c.shows}, {"codeWaiting", c.waiting}})) << c.path;
    }
}

TEST_F(LoginPages, WrappersAndEvalJson)
{
    // Arguments reach the script only as JSON string literals.
    const std::string hostile = "\"); document.title = 'owned'; (\"\\\n\x01";
    open_app("/p/dashboard");
    EXPECT_EQ(eval(call_js("return v;", hostile)), hostile);
    EXPECT_EQ(eval(call_js2("return u + '|' + p;", "ü", hostile)), "ü|" + hostile);
    EXPECT_EQ(eval("document.title"), "Desk");
    EXPECT_EQ(js_string("\xff"), "\"\"");  // not UTF-8: an empty literal stands in

    EXPECT_EQ(*run(eval_json(browser(), "JSON.stringify({a: [1]})")), (Json{{"a", {1}}}));
    EXPECT_EQ(*run(eval_json(browser(), "41 + 1")), 42);  // a value that is not text comes back as it is
    auto bad = run(eval_json(browser(), "'{not json'"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("page returned invalid JSON: ")) << bad.error().message();
    EXPECT_TRUE(run(eval_json(browser(), "(function(){ throw new Error('x'); })()"))->is_null());
}

// ---- phone and credentials fills ----

TEST_F(LoginPages, PhoneFillSplitsTheDialPrefixFromTheCountryMenu)
{
    open_app("/p/phone");
    // Menu codes 98 and 9 both fit: the longer one wins, its country is
    // picked and the subscriber field gets the rest.
    const std::string report = run(login_fill_phone(browser(), "+98 912 123 4567", own()));
    EXPECT_EQ(parse_fill_report(report),
              (Json{{"phone", true}, {"filled", true}, {"already", false}, {"verified", true},
                    {"current", "9121234567"}, {"empty", true}, {"how", "subscriber-field"},
                    {"field", "Phone number phoneNumber"}, {"country", true}, {"countryCurrent", "Iran +98"},
                    {"countryMatched", "98"}, {"countryMenu", true}, {"countryClicked", true}}));
    EXPECT_TRUE(report.starts_with("\"{\\\"phone\\\":true")) << report;  // a JSON text inside a JSON string
    EXPECT_EQ(eval("document.querySelector('[name=phoneNumber]').value"), "9121234567");
    auto note = phone_fill_status(report);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->settled);
    EXPECT_EQ(note->note, "SYSTEM: the phone field (field 'Phone number phoneNumber') is now filled with the "
                          "Secretary's number — The matching country (dial 98) was just selected in the dropdown. "
                          "click the send-code / continue / login button (or press Enter).");

    // Filled again: nothing is written and the model is told not to refill.
    auto again = parse_fill_report(run(login_fill_phone(browser(), "+98 912 123 4567", own())));
    EXPECT_EQ(again["already"], true);
    EXPECT_EQ(again["filled"], false);
    EXPECT_TRUE(phone_fill_status(to_compact_json(again))->note.find("do NOT refill") != std::string::npos);

    // A number that fits none of the menu codes is written as it was given.
    open_app("/p/phone");
    auto plain = parse_fill_report(run(login_fill_phone(browser(), "0044 20 7946 0000", own())));
    EXPECT_EQ(plain["countryMatched"], "");
    EXPECT_EQ(plain["countryClicked"], false);
    EXPECT_EQ(eval("document.querySelector('[name=phoneNumber]').value"), "0044 20 7946 0000");
}

TEST_F(LoginPages, APhoneFillThatDoesNotStickIsReportedForTheModel)
{
    open_app("/p/controlled");
    const std::string report = run(login_fill_phone(browser(), "+989121234567", own()));
    auto r = parse_fill_report(report);
    EXPECT_EQ(r["filled"], true);
    EXPECT_EQ(r["verified"], false);
    EXPECT_EQ(r["current"], "0912");
    EXPECT_EQ(r["how"], "phone-field");
    auto note = phone_fill_status(report);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->settled);
    EXPECT_EQ(note->note, "SYSTEM: programmatic fill did NOT stick — the phone field (field 'Phone number phone') "
                          "still shows '0912' instead of the Secretary's number (the number is in your goal). Fill "
                          "it yourself with the fill/type action, then submit.");
}

TEST_F(LoginPages, CredentialsFillNeverReportsThePassword)
{
    open_app("/p/credentials");
    const std::string report = run(login_fill_credentials(browser(), "sam@example.com", "s3cret!", own()));
    EXPECT_EQ(report.find("s3cret"), std::string::npos);
    EXPECT_EQ(parse_fill_report(report),
              (Json{{"user", true}, {"pass", true}, {"userFilled", true}, {"passFilled", true},
                    {"userAlready", false}, {"passAlready", false}, {"userVerified", true}, {"passVerified", true},
                    {"userCurrent", "sam@example.com"}, {"passHasValue", true},
                    {"userField", "Email or username username"}}));
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "s3cret!");
    EXPECT_EQ(credentials_fill_status(report)->note,
              "SYSTEM: the sign-in form (username field 'Email or username username') just filled — do NOT refill "
              "it; click the sign-in / submit / continue button (or press Enter) now.");

    // A password field that holds any text is left as it is.
    auto again = parse_fill_report(run(login_fill_credentials(browser(), "sam@example.com", "other", own())));
    EXPECT_EQ(again["userAlready"], true);
    EXPECT_EQ(again["passAlready"], true);
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "s3cret!");

    // An empty password leaves the field alone and counts as taken.
    open_app("/p/credentials");
    auto no_pass = parse_fill_report(run(login_fill_credentials(browser(), "sam", "", own())));
    EXPECT_EQ(no_pass["passFilled"], false);
    EXPECT_EQ(no_pass["passVerified"], true);
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "");
}

// The stored number and password are typed only on the app's own origin:
// the look-alike page on another port of 127.0.0.1 gets nothing.
TEST_F(LoginPages, FillsAreRefusedOnAnotherOrigin)
{
    const std::string foreign = shared->foreign.url("/p/credentials");
    open(foreign);
    const std::string creds = run(login_fill_credentials(browser(), "sam@example.com", "s3cret!", own()));
    const std::string origin = foreign.substr(0, foreign.find("/p/"));
    EXPECT_EQ(parse_fill_report(creds), (Json{{"refused", true}, {"origin", origin}}));
    EXPECT_EQ(eval("document.querySelector('[name=username]').value + document.querySelector('[name=password]').value"),
              "");
    auto note = credentials_fill_status(creds);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->settled);
    EXPECT_EQ(note->note, "SYSTEM: this page is on " + origin +
                              ", which is not the app's own site — the stored username and password were NOT filled "
                              "there and must never be typed into it. Go back to the app's own login page.");

    open(shared->foreign.url("/p/phone"));
    const std::string phone = run(login_fill_phone(browser(), "+989121234567", own()));
    EXPECT_EQ(parse_fill_report(phone)["refused"], true);
    EXPECT_EQ(eval("document.querySelector('[name=phoneNumber]').value"), "");
    EXPECT_FALSE(phone_fill_status(phone)->settled);

    // The app's own origin may be named by any address on it, and an
    // adapter's allowed origins count as well.
    EXPECT_EQ(parse_fill_report(run(login_fill_phone(browser(), "+989121234567",
                                                     {app_url("/"), shared->foreign.url("/somewhere?x=1")})))["phone"],
              true);
}

// ---- codes ----

TEST_F(LoginPages, CodeEntryAndSubmitWithoutArbitraryClicks)
{
    struct Case {
        std::string path;
        std::string code;
        std::string report;
        std::string submitted;  // what the page received, "" for nothing
    } cases[] = {
        // A form without a submit button is submitted through the form; the
        // "Use another number" button beside it is never pressed.
        {"/p/code-one", "918 27-3", "\"filled-single\"", "918273"},
        // Six plain boxes, no form: one digit each, then Enter in the field.
        {"/p/code-boxes", "918273", "\"filled-boxes:6\"", "918273"},
        // The box is enabled after 5 s: the routine waits and re-fills.
        {"/p/code-late", "918273", "\"filled-single\"", "918273"},
        // Nothing went in: nothing is submitted.
        {"/inline/no-code", "918273", "\"no-code-input\"", ""},
        {"/inline/rejecting", "918273", "\"fill-rejected:Code code\"", ""},
    };
    for (const auto& c : cases) {
        open_app(c.path);
        EXPECT_EQ(run(login_fill_and_submit_code(browser(), c.code)), c.report) << c.path;
        EXPECT_EQ(eval("document.body.dataset.submitted || ''"), c.submitted) << c.path;
        EXPECT_EQ(eval("document.body.dataset.clicked || ''"), "") << c.path;
    }
    // An empty code is no fill of zero boxes.
    open_app("/inline/no-code");
    EXPECT_EQ(run(code_fill_once(browser(), "")), "\"no-code-input\"");
    // More boxes than digits: focus moves to the box after the last digit.
    open_app("/p/code-boxes?boxes=8");
    EXPECT_EQ(run(code_fill_once(browser(), "918273")), "\"filled-boxes:8\"");
    EXPECT_EQ(eval("[...document.querySelectorAll('#boxes input')].indexOf(document.activeElement)"), 6);
    // A disabled box asks for a wait.
    open_app("/p/code-late");
    const std::string waiting = run(code_fill_once(browser(), "918273"));
    EXPECT_EQ(waiting, "\"disabled-waiting:Code code code\"");
    EXPECT_TRUE(code_fill_needs_wait(waiting));
}

// ---- note builders ----

TEST(FillNotes, ReportsAndNotes)
{
    // Both layers are undone; the bare object and unreadable texts too.
    EXPECT_EQ(parse_fill_report(R"("{\"phone\":true}")"), (Json{{"phone", true}}));
    EXPECT_EQ(parse_fill_report(R"({"phone":true})"), (Json{{"phone", true}}));
    EXPECT_TRUE(parse_fill_report("phone fill failed: JS evaluation failed: gone").is_null());
    EXPECT_TRUE(parse_fill_report(R"("not json")").is_null());
    EXPECT_FALSE(phone_fill_status("phone fill failed: gone"));
    EXPECT_FALSE(credentials_fill_status("credentials fill failed: gone"));
    EXPECT_FALSE(phone_fill_status(R"({"phone":false})"));

    auto phone = [](Json r) { return phone_fill_status(to_compact_json(r))->note; };
    const Json base{{"phone", true}, {"filled", true}, {"verified", true}, {"country", true},
                    {"countryCurrent", "+1"}, {"countryMatched", "98"}};
    Json menu = base;
    menu["countryMenu"] = true;
    EXPECT_EQ(phone(menu), "SYSTEM: the phone field is now filled with the Secretary's number — BUT the separate "
                           "country-code field shows '+1' while the number needs dial '98' — open the country "
                           "dropdown and select the '98' country first, then submit. click the send-code / continue "
                           "/ login button (or press Enter).");
    EXPECT_NE(phone(base).find("— fix the country selection, then submit."), std::string::npos);
    Json matching = base;
    matching["countryCurrent"] = "+98";
    EXPECT_NE(phone(matching).find(" (country-code field shows '+98')"), std::string::npos);

    Json creds{{"user", true}, {"pass", true}, {"userFilled", true}, {"passFilled", true}, {"userVerified", true},
               {"passVerified", false}};
    auto note = credentials_fill_status(to_compact_json(creds));
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->settled);
    EXPECT_EQ(note->note, "SYSTEM: programmatic fill did NOT stick — password field did not take the fill. Fill the "
                          "unsettled field(s) yourself with the fill/type action (values are never shown to you; the "
                          "username is in the app record), then submit.");
    creds = Json{{"user", true}, {"pass", true}, {"userAlready", true}, {"passFilled", true}, {"passVerified", true},
                 {"userField", "Email"}};
    EXPECT_NE(credentials_fill_status(to_compact_json(creds))->note.find("(username field 'Email') just filled + "
                                                                          "already correct"),
              std::string::npos);
}

// ---- page preparation ----

class PreparePage : public LoginPages {
protected:
    void SetUp() override
    {
        LoginPages::SetUp();
        if (IsSkipped())
            return;
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
            c.secretary_mobile = "+989121234567";
            return ok();
        }));
        ASSERT_TRUE(state->secrets().lock()->set("secretary-app-desk", "s3cret!"));
    }
    WebApp app_on(const std::string& url, const std::string& mode)
    {
        WebApp app = WebApp::make("desk", "Desk", url, "protected", mode);
        app.username = "sam@example.com";
        app.password_ref = "secret:secretary-app-desk";
        app.company_id = "default";
        return app;
    }
    Result<std::string> prepare(const WebApp& app)
    {
        return run(prepare_login_page(*state, browser(), app, msg));
    }

    test::TempDir dir;
    std::shared_ptr<app::AppState> state;
    login::LoginMsg msg = login::LoginMsg::make("en");
};

TEST_F(PreparePage, SwitchesAQrLoginToThePhoneAndFillsTheNumber)
{
    open_app("/p/qr");
    auto summary = prepare(app_on(app_url("/p/qr"), "otp"));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(*summary, msg.page_qr_first() + "; " + msg.page_switched_clicked("phone", "Log in with phone number") +
                            "; " + msg.page_phone_filled());
    EXPECT_EQ(eval("document.querySelector('[name=phone]').value"), "+989121234567");
}

TEST_F(PreparePage, CredentialsAreFilledOnlyOnTheAppsOwnOrigin)
{
    open_app("/p/credentials");
    EXPECT_EQ(*prepare(app_on(app_url("/p/credentials"), "credentials")), msg.page_credentials_filled());
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "s3cret!");

    // A reference that does not name a secret fills no password.
    open_app("/p/credentials");
    WebApp plain = app_on(app_url("/p/credentials"), "credentials");
    plain.password_ref = "secretary-app-desk";
    EXPECT_EQ(*prepare(plain), msg.page_credentials_filled());
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "");

    // Sent to a look-alike page on another origin: nothing is typed.
    open(shared->foreign.url("/p/credentials"));
    EXPECT_EQ(*prepare(app_on(app_url("/"), "credentials")), msg.page_no_credentials());
    EXPECT_EQ(eval("document.querySelector('[name=username]').value + document.querySelector('[name=password]').value"),
              "");

    // Once the app's adapter skill names that origin among its own, it is
    // the app's too.
    const fs::path skill = state->skills_for_company("default").dir() / "webapp-desk";
    test::write_text(skill / "SKILL.md", "---\nname: webapp-desk\n---\n");
    test::write_text(skill / "adapter.json",
                     Json{{"format", 1},
                          {"platform", {{"slug", "desk"}, {"home", app_url("/")}, {"api_hosts", {shared->foreign.url("")}}}}}
                         .dump());
    const WebApp learned = app_on(app_url("/"), "credentials");
    EXPECT_EQ(own_origins(*state, learned).back(), shared->foreign.url(""));
    EXPECT_EQ(*prepare(learned), msg.page_credentials_filled());
    EXPECT_EQ(eval("document.querySelector('[name=password]').value"), "s3cret!");
}

TEST_F(PreparePage, ContentPagesAndPagesWithNothingToDo)
{
    open_app("/p/dashboard");
    EXPECT_EQ(*prepare(app_on(app_url("/p/dashboard"), "user")), msg.page_maybe_signed_in());
    // Neither a form nor content: six probes, then the plain note.
    open_app("/inline/blank");
    EXPECT_EQ(*prepare(app_on(app_url("/inline/blank"), "user")), msg.page_opened());
}

TEST_F(PreparePage, MissingNumberOrUsernameFailsBeforeThePage)
{
    ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& c) -> Result<void> {
        c.secretary_mobile.clear();
        return ok();
    }));
    open_app("/p/phone");
    auto otp = prepare(app_on(app_url("/p/phone"), "otp"));
    ASSERT_FALSE(otp);
    EXPECT_EQ(otp.error().message(),
              "Desk uses OTP login, but the Secretary mobile number is not set — save it in Settings → Secretary "
              "first");
    WebApp nameless = app_on(app_url("/p/credentials"), "credentials");
    nameless.username.clear();
    auto creds = prepare(nameless);
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message(), "Desk uses username/password login, but no username is saved for it — edit "
                                       "the app and add one");
    EXPECT_EQ(eval("document.querySelector('[name=phoneNumber]').value"), "");
}

}  // namespace
}  // namespace pelunox::secretary::cdp_login
