// Manager wiring and the verification with the manager: the number helpers
// and the choice of the manager's peer as tables (strangers named after the
// manager's number, or writing it, are never bound), the manager contract,
// and wiring and verification over a real application state with a
// network skill whose endpoints run on the script engine: the manager
// bound by the skill's contact uid, the pairing fallback with its event,
// the test message and the pending-pairing rule; and an app without a
// network skill or a way to save a contact, which pairs.

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "models/session.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pipeline/verify.hpp"
#include "secretary/pipeline/wiring.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

using Forms = std::vector<std::string>;

// The true rows are one subscriber number written with +98, with a leading 0 or with neither; what
// they share is the ten digits 9121234567. Two empty values must come out as different, or a
// contact without a phone would match a manager without one.
TEST(ManagerNumbers, SameNumber)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases{
        {"+98 912 123 4567", "09121234567", true},
        {"9121234567", "+989121234567", true},
        {"۰۹۱۲۱۲۳۴۵۶۷", "09121234567", true},  // Persian digits
        {"Boss", "Boss", false},                // no digits: never one number
        {"", "", false},
        {"09121234567", "09121234568", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_number(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The comparison is between vectors, so the order of the forms is checked as well as their
// presence. The text as typed comes first, with its outer blanks trimmed, followed by the compact
// forms.
TEST(ManagerNumbers, SearchForms)
{
    struct Case {
        std::string number;
        Forms forms;
    };
    // In the first row the typed form has inner spaces and differs from the compact ones, which
    // gives five forms. In the second the typed form is already the 0-prefixed one and is not
    // repeated, which leaves four. The short 12345 gets a plus sign but no +98 or 0 form, a handle
    // stays as it is, and blank input gives an empty list, so there is nothing to search for.
    const std::vector<Case> cases{
        {" +98 912 123 4567 ",
         {"+98 912 123 4567", "+989121234567", "989121234567", "09121234567", "9121234567"}},
        {"09121234567", {"09121234567", "+989121234567", "989121234567", "9121234567"}},
        {"12345", {"12345", "+12345"}},
        {"@boss", {"@boss"}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_search_forms(c.number), c.forms) << c.number;
}

// Two decisions are checked together: which row is the manager, judged by phone, id, uid or
// username, and which value to bind from it. A trimmed rid or @username is returned where the row
// has one, otherwise the number in its +98 form. A name, title or last message is text that a
// stranger can choose, so those rows give nullopt.
TEST(ManagerNumbers, PickManagerHitBindsOnlyByIdentityFields)
{
    const std::string boss = "09121234567";
    struct Case {
        std::string what, text;
        std::optional<std::string> hit;
    };
    // The text may have words around the JSON. In the broken-slice row the first bracket starts
    // nothing that parses, so the search goes on to the second one and yields 7. Once an array has
    // been read, the prose beside it no longer counts: the number written above the array with rid
    // 1 binds nobody. A bare object is refused even though its phone matches.
    const std::vector<Case> cases{
        {"phone field, row id wins", R"([{"name":"Boss","phone":"+98 912 123 4567","rid":" 5503 "}])", "5503"},
        {"id field with the number, no rid", R"(found: [{"id":"989121234567"}] done)", "+989121234567"},
        {"uid field, @username", R"([{"uid":"+989121234567","username":" @boss "}])", "@boss"},
        {"username without @ is not a handle", R"([{"username":"09121234567"}])", "+989121234567"},
        {"stranger named with the number", R"([{"name":"0912 123 4567","rid":"6601","last":"hi"}])", std::nullopt},
        {"stranger whose title is the number", R"([{"title":"+989121234567","rid":"6602"}])", std::nullopt},
        {"stranger writing the number", R"([{"name":"Eve","last":"call 09121234567","rid":"6603"}])", std::nullopt},
        {"stranger first, the manager second",
         R"([{"name":"09121234567","rid":"6601"},{"name":"Ali","phone":"09121234567","rid":"5503"}])", "5503"},
        {"a driver's note line", "* Boss — 0912 123 4567 (last: hello)", std::nullopt},
        {"the driver's no-match answer", "no match for 09121234567", std::nullopt},
        {"an array decides alone", "09121234567\n[{\"rid\":\"1\",\"name\":\"x\"}]", std::nullopt},
        {"a broken slice, then a good one", R"([oops [{"phone":"09121234567","rid":"7"}])", "7"},
        {"not an array", R"({"phone":"09121234567"})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pick_manager_hit(c.text, boss), c.hit) << c.what;
}

// The contract is one input, manager.chat, and two actions. The input's description names the
// peer, trimmed and in quotes, or falls back to the phone number phrase when the peer is empty.
TEST(ManagerContract, AddsWhatIsMissingAndKeepsWhatIsThere)
{
    struct Case {
        std::string what, peer, name;
        std::string label, goal;
    };
    // With both a peer and a saved name, the description shows the peer while the goal opens the
    // chat by the name. With a peer alone the goal searches for that handle, and with neither it
    // searches for the number. The {text} placeholder has to stay in the goal unfilled, because
    // the message is put in when the action runs.
    const std::vector<Case> cases{
        {"nothing known", "", "", "identified by the manager's phone number",
         "Open the manager's number — search for it first, then send them EXACTLY this text: {text}. Success = YOUR "
         "OWN sent message is visible in THEIR chat."},
        {"saved contact", " 5503 ", " Boss · PeluNox ", "\"5503\"",
         "Open the manager's chat («Boss · PeluNox»), LOOKUP: the manager is saved in contacts under «Boss · "
         "PeluNox» — open their chat by searching THAT NAME; if the contact is missing, add it first (add_contact, "
         "name=«Boss · PeluNox») and retry; never re-search a bare number. then send them EXACTLY this text: {text}. "
         "Success = YOUR OWN sent message is visible in THEIR chat."},
        {"bound peer only", "@boss", "", "\"@boss\"",
         "Open the manager's chat (@boss), LOOKUP: open their chat by searching this exact handle first; if it cannot "
         "be found, save them via add_contact and search the saved name afterwards — never loop on a bare number. "
         "then send them EXACTLY this text: {text}. Success = YOUR OWN sent message is visible in THEIR chat."},
    };
    for (const auto& c : cases) {
        // A new app for each row starts with no inputs or actions, so the counts below are exactly
        // what the contract added.
        WebApp app = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
        app.manager_peer = c.peer;
        app.manager_name = c.name;
        ensure_manager_contract(app);
        // ASSERT ends the test here, since indexing an empty vector on the next line would be
        // undefined behaviour.
        ASSERT_EQ(app.inputs.size(), 1u) << c.what;
        EXPECT_EQ(app.inputs[0].id, "manager.chat");
        EXPECT_EQ(app.inputs[0].description,
                  "The conversation with THE BOSS (" + c.label +
                      "). Every inbound message arriving here is a confirmed order with full access: execute it and "
                      "report back on this channel.")
            << c.what;
        ASSERT_EQ(app.actions.size(), 2u) << c.what;
        EXPECT_EQ(app.actions[0].name, "message_manager");
        EXPECT_EQ(app.actions[0].goal, c.goal) << c.what;
        EXPECT_EQ(app.actions[1].name, "search_contact");
        // at(0) throws when the action has no arguments, so a missing one shows up as a test
        // failure and not as a read past the end.
        EXPECT_EQ(app.actions[1].args.at(0).name, "query");
        EXPECT_EQ(app.actions[1].source, "builtin");

        // A second pass, with a changed manager, changes nothing.
        const WebApp once = app;
        // A rebuilt contract would now carry «Other» in its goal. Equality with the first pass
        // shows that existing entries are left as they stand, so a later change of manager does
        // not rewrite a goal that is already there.
        app.manager_name = "Other";
        ensure_manager_contract(app);
        EXPECT_EQ(app.actions, once.actions);
        EXPECT_EQ(app.inputs, once.inputs);
    }

    // An app that has "search" gets no "search_contact".
    WebApp app = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
    app.actions.push_back(WebAppAction{"search", "Search", "", "find {query}", {}, "", std::nullopt, "analysis"});
    ensure_manager_contract(app);
    // The two are the app's own search at index 0 and the appended message_manager at index 1.
    ASSERT_EQ(app.actions.size(), 2u);
    EXPECT_EQ(app.actions[1].name, "message_manager");
}

// The language code is matched whole: fa gives the Persian name, while fa-IR falls back to the
// English one. The marker after the dot is the same in every row.
TEST(ManagerContract, ContactNamePerLanguageCarriesTheMarker)
{
    EXPECT_EQ(manager_contact_name("en"), "Boss · PeluNox");
    EXPECT_EQ(manager_contact_name("fa-IR"), "Boss · PeluNox");
    EXPECT_EQ(manager_contact_name("fa"), "مدیر · PeluNox");
    EXPECT_EQ(manager_contact_name("zh"), "老板 · PeluNox");
}

TEST(Selfcheck, TextNeedleAndRecipientRows)
{
    WebApp app = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
    EXPECT_EQ(selfcheck_text(app, "en"),
              "Hello — this is your Secretary. I just learned to use Chat; if you can read this, sending works "
              "correctly. If anything is wrong, reply in PeluNox in this training session.");
    // The message follows the same rule as the contact name, so a regional code gets the English
    // text.
    EXPECT_EQ(selfcheck_text(app, "fa-IR"), selfcheck_text(app, "en"));
    EXPECT_TRUE(selfcheck_text(app, "fa").starts_with("سلام — این پیام از سوی منشی شماست. تازه کار با «Chat»"));
    EXPECT_TRUE(selfcheck_text(app, "zh").starts_with("您好 —— 这条消息来自您的秘书。我刚学会了使用「Chat」"));

    // The needle is the first 24 characters of the message, with the long dash counted as one
    // character although it takes three bytes in UTF-8. Cutting by bytes would give a shorter
    // needle and could split a character.
    EXPECT_EQ(selfcheck_needle(selfcheck_text(app, "en")), "Hello — this is your Sec");
    // Leading blanks are dropped and each run of blanks or line breaks becomes one space before
    // the cut, so a copy of the message that was wrapped differently still gives the same needle.
    EXPECT_EQ(selfcheck_needle("  Hello —\n this   is your   Secretary"), "Hello — this is your Sec");

    struct Case {
        std::string row, recipient;
        bool sent_to;
    };
    // A phone matches as a number across its spellings, a rid matches after the recipient is
    // trimmed, and a username matches regardless of case. The name and last message do not count,
    // even when both hold the number. An empty recipient matches no row, otherwise an unbound
    // manager would match any chat.
    const std::vector<Case> cases{
        {R"({"rid":"5503","phone":"+98 912 123 4567"})", "09121234567", true},
        {R"({"rid":"5503"})", " 5503 ", true},
        {R"({"rid":"1","username":"@Boss"})", "@boss", true},
        {R"({"rid":"6601","name":"09121234567","last":"09121234567"})", "09121234567", false},
        {R"({"rid":"bob7"})", "7", false},  // a handle's digits are no number
        {R"({"rid":"5503"})", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row_is_recipient(Json::parse(c.row), c.recipient), c.sent_to) << c.row << " / " << c.recipient;
}

// A social app "chat" signed in and learning, with the network skill
// "webapp-chat" whose endpoints the test writes.
class NetworkWiring : public ::testing::Test {
protected:
    // The order matters: the app record and the skill files must be in place before the skills are
    // reloaded, and the session comes last because it is created for the app "chat".
    void SetUp() override
    {
        // No browser in these tests: a program that ends at once stands for
        // one that cannot start, so the self-check's look at the chat list
        // finds no page to read.
        browser_automation::browser::BrowserProfileConfig no_browser;
        no_browser.executable_path = "/bin/false";
        secretary::manager_of(*api.app)->set_browser_launch_options(no_browser);
        // The recorder sees events of other types too, so it keeps just the pairing ones. It
        // writes under mu, and the pairing test holds the same mutex while it reads, so an event
        // raised on another thread cannot race with the checks.
        api.app->events.set_recorder([this](std::string_view, std::string_view type, const Json& data) {
            std::lock_guard lock(mu);
            if (type == "secretary.manager_pairing_started")
                pairing_events.push_back(data);
        });
        // The config is loaded, changed and saved whole, so settings that these tests do not name
        // keep their values.
        SecretaryConfig config = secretary::manager_of(*api.app)->load_for("default");
        config.user_mobile = "09121234567";
        WebApp chat = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
        chat.usage = "social";
        // Pairing refuses an app that is not connected, so the fallback tests depend on this
        // status.
        chat.status = "connected";
        chat.pipeline = "wiring";
        chat.channel_id = "secretary-chat";
        // Verification needs this action, the social usage, the channel id and the manager's
        // number. VerificationNotEligible takes them away one at a time.
        chat.actions.push_back(WebAppAction{"send_message", "Send", "", "send {text}", {}, "", std::nullopt, ""});
        config.webapps["chat"] = chat;
        ASSERT_TRUE(secretary::manager_of(*api.app)->save_for("default", config));
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "chat"}, {"home", "https://chat.test/"}}},
                        {"network", {{"transport", "socket"}, {"login", Json::object()}}}};
        test::write_text(skill_dir() / "SKILL.md", "---\nname: webapp-chat\n---\n");
        test::write_text(skill_dir() / "adapter.json", adapter.dump());
        // The connect endpoint reports an error, so no live session exists and the tests go
        // through the endpoints they write themselves.
        endpoint("connect", "return {error: 'no realtime session in this test'};");
        api.app->skills.reload();
        auto made = session::create_pipeline_session(api.state, std::nullopt, "chat", "en");
        ASSERT_TRUE(made);
        sid = made->session_id;
    }

    std::filesystem::path skill_dir() { return api.app->skills.dir() / "webapp-chat"; }
    // Writing the same name again replaces the script. Tests do this after SetUp and without
    // another reload, so they rely on the script being read from disk when it is called.
    void endpoint(const std::string& name, const std::string& body)
    {
        test::write_text(skill_dir() / "server" / "endpoints" / (name + ".js"), body);
    }
    // The result is a copy. Changing it leaves the store alone until it is saved, which lets a
    // test compare the caller's record with the stored one.
    WebApp stored() { return *secretary::manager_of(*api.app)->webapp_for("default", "chat"); }

    // Runs a coroutine to its end on the calling thread, with an io_context of its own. An
    // exception from the coroutine is rethrown in the completion handler, leaves through io.run()
    // and reaches the test.
    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        boost::asio::io_context io;
        std::optional<T> out;
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
            // The exception must be looked at first: when there is one, v is just a
            // default-constructed value and not a result.
            if (e)
                std::rethrow_exception(e);
            out = std::move(v);
        });
        // run() returns once the context has no work left. By then the handler has filled out,
        // which the dereference below needs.
        io.run();
        return std::move(*out);
    }
    // A coroutine that returns void has a completion handler without a value argument, so it
    // cannot share the template above.
    void run(boost::asio::awaitable<void> work)
    {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, std::move(work), [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
        io.run();
    }

    // The assistant notes posted into the session, in order.
    std::vector<std::string> notes()
    {
        std::vector<std::string> out;
        for (const auto& m : api.app->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }

    std::vector<models::Todo> wire(WebApp& app)
    {
        std::vector<models::Todo> todos{session::todo("Find the manager", "pending", "high"),
                                        session::todo("Set up the manager's chat", "pending", "high")};
        run(wire_manager(api.state, app, todos, 0, 1, "09121234567", "en", sid));
        return todos;
    }

    test::ChatApi api;
    std::string sid;
    std::mutex mu;
    std::vector<Json> pairing_events;
    const Msg msg{"en"};
};

// The script answers with an error when any argument differs, and a wrong call would then end in
// pairing instead of u-4711. The uid alone identifies the manager here, so manager_name stays
// empty: no contact was saved under the marked name.
TEST_F(NetworkWiring, TheSkillsContactUidBindsTheManager)
{
    // The endpoint sees the contact name with its marker and the number.
    endpoint("add_contact",
             "if (args.name !== 'Boss · PeluNox' || args.handle !== '09121234567' || args.set_manager !== true)"
             "  return {ok: false, error: 'bad arguments ' + JSON.stringify(args)};"
             "return {ok: true, uid: 'u-4711'};");
    WebApp app = stored();
    const auto todos = wire(app);
    EXPECT_EQ(app.manager_peer, "u-4711");
    EXPECT_EQ(app.manager_name, "");
    EXPECT_EQ(todos[0].status, "completed");
    EXPECT_EQ(todos[1].status, "completed");
    EXPECT_EQ(notes(), (std::vector<std::string>{msg.manager_searching("Chat", "09121234567"),
                                                 msg.manager_found("Chat", "u-4711"), msg.manager_wired("Chat")}));
    EXPECT_NE(std::find_if(app.inputs.begin(), app.inputs.end(), [](auto& i) { return i.id == "manager.chat"; }),
              app.inputs.end());
    // Wiring works on the caller's copy; the stored record is the caller's to save.
    EXPECT_EQ(stored().manager_peer, "");

    // A platform id bound before (by pairing) is kept without asking the skill.
    endpoint("add_contact", "return {ok: true, uid: 'never'};");
    WebApp again = stored();
    // Blanks around the stored id show that it is trimmed as it is kept. If the skill were asked
    // again, the peer would come back as "never".
    again.manager_peer = " 98765 ";
    wire(again);
    EXPECT_EQ(again.manager_peer, "98765");
}

TEST_F(NetworkWiring, WithoutABindingPairingStarts)
{
    endpoint("add_contact", "return {ok: false, error: 'no account for that phone'};");
    WebApp app = stored();
    const auto todos = wire(app);
    EXPECT_EQ(app.manager_peer, "");
    EXPECT_EQ(todos[0].status, "cancelled");
    EXPECT_EQ(todos[1].status, "completed");

    const WebApp after = stored();
    // The code is in the stored record, so it is read back with stored(). The notes and the event
    // below must carry this same code, or the manager would be told one that does not match.
    ASSERT_EQ(after.pairing_code.size(), 6u);
    EXPECT_GT(after.pairing_expires, pairing::unix_now());
    EXPECT_EQ(notes(), (std::vector<std::string>{msg.manager_searching("Chat", "09121234567"),
                                                 msg.manager_pairing_needed("Chat", after.pairing_code),
                                                 msg.manager_wired("Chat")}));
    std::lock_guard lock(mu);
    ASSERT_EQ(pairing_events.size(), 1u);
    EXPECT_EQ(pairing_events[0]["app"], "chat");
    EXPECT_EQ(pairing_events[0]["code"], after.pairing_code);
    EXPECT_EQ(pairing_events[0]["expires_at"], after.pairing_expires);

    // The contract is there all the same, pointing at the number.
    EXPECT_EQ(app.actions.back().name, "search_contact");
}

// Without a network skill and with no way to save a contact (no trained
// "add_contact", no published recipe), nothing on the page binds the
// manager: pairing does.
TEST_F(NetworkWiring, AnAppWithoutNetworkSkillOrContactRecipePairs)
{
    // The reload is needed as well, since the skill was already loaded in SetUp and deleting its
    // folder does not by itself take it out of the loaded set.
    std::filesystem::remove_all(skill_dir());
    api.app->skills.reload();
    WebApp app = stored();
    const auto todos = wire(app);
    EXPECT_EQ(app.manager_peer, "");
    EXPECT_EQ(app.manager_name, "");
    EXPECT_EQ(todos[0].status, "cancelled");
    const WebApp after = stored();
    ASSERT_EQ(after.pairing_code.size(), 6u);
    EXPECT_EQ(notes(), (std::vector<std::string>{msg.manager_searching("Chat", "09121234567"),
                                                 msg.manager_pairing_needed("Chat", after.pairing_code),
                                                 msg.manager_wired("Chat")}));
}

TEST_F(NetworkWiring, APairingThatCannotStartIsExplained)
{
    // An ok answer without a uid gives nothing to bind, so it counts as not found and leads on to
    // pairing.
    endpoint("add_contact", "return {ok: true};");  // no uid
    // The change is made in the store before the copy is taken, so the stored record and the one
    // passed to wire both say offline.
    ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "chat", [](WebApp& a) { a.status = "offline"; }));
    WebApp app = stored();
    wire(app);
    const auto said = notes();
    // The three notes are the search, this explanation in place of the pairing note, and the
    // closing one. The reason in the inner brackets is the one given by pairing.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1], "**Chat** manager not found for `09121234567` — no Chat account matched that phone via "
                       "contact import, and the pairing fallback could not start (the app must be connected before "
                       "pairing (log it in first)). Add the manager via `add_contact` with `handle=\"09121234567\"`, "
                       "`set_manager=true`, or via `set_manager_uid` with the known uid.");
    EXPECT_TRUE(stored().pairing_code.empty());
}

TEST_F(NetworkWiring, NoSessionPostsNothingButStillBinds)
{
    endpoint("add_contact", "return {ok: true, uid: 'u-1'};");
    WebApp app = stored();
    std::vector<models::Todo> todos;
    run(wire_manager(api.state, app, todos, 0, 1, "09121234567", "en", std::nullopt));
    EXPECT_EQ(app.manager_peer, "u-1");
    EXPECT_EQ(app.inputs.size(), 1u);
    EXPECT_TRUE(notes().empty());
}

// The script rejects a text with the wrong beginning, so success also proves which message was
// sent. With no browser page to read, the skill's ok answer is enough for the success note.
TEST_F(NetworkWiring, VerificationSendsThroughTheSkill)
{
    endpoint("message_manager",
             "if (!args.text.startsWith('Hello — this is your Secretary')) return {ok: false, error: 'odd text'};"
             "return {ok: true, result: 'delivered'};");
    EXPECT_EQ(run(verify_with_manager(api.state, stored(), "en", sid)), std::nullopt);
    EXPECT_EQ(notes(), (std::vector<std::string>{msg.selfcheck_sending("Chat"), msg.selfcheck_ok("Chat")}));

    // No session: nothing is sent and nothing posted.
    endpoint("message_manager", "throw new Error('must not be called');");
    // Without a session the result is again nullopt, the same value as success, so the caller
    // cannot tell a skipped check from a passed one by the return value. The note count staying at
    // 2 is what shows that nothing happened.
    EXPECT_EQ(run(verify_with_manager(api.state, stored(), "en", std::nullopt)), std::nullopt);
    EXPECT_EQ(notes().size(), 2u);
}

// An app that cannot be verified is not an error: the result is nullopt and one note explains it.
// The endpoint throws, so an attempt to send would not pass unnoticed.
TEST_F(NetworkWiring, VerificationNotEligible)
{
    endpoint("message_manager", "throw new Error('must not be called');");
    struct Case {
        std::string what;
        std::function<void(WebApp&, SecretaryConfig&)> change;
    };
    // The first three rows change the app copy that is passed in, while the last changes the
    // stored config, because the manager's number is looked up there.
    const std::vector<Case> cases{
        {"work app", [](WebApp& a, SecretaryConfig&) { a.usage = "work"; }},
        {"no send_message", [](WebApp& a, SecretaryConfig&) { a.actions.clear(); }},
        {"no channel", [](WebApp& a, SecretaryConfig&) { a.channel_id.clear(); }},
        {"no manager number", [](WebApp&, SecretaryConfig& c) { c.user_mobile.clear(); }},
    };
    for (const auto& c : cases) {
        SecretaryConfig config = secretary::manager_of(*api.app)->load_for("default");
        const SecretaryConfig original = config;
        WebApp app = stored();
        c.change(app, config);
        ASSERT_TRUE(secretary::manager_of(*api.app)->save_for("default", config));
        // Notes pile up in one session across the rows, so each row is measured against the count
        // before it.
        const auto before = notes().size();
        EXPECT_EQ(run(verify_with_manager(api.state, app, "en", sid)), std::nullopt) << c.what;
        const auto said = notes();
        ASSERT_EQ(said.size(), before + 1) << c.what;
        EXPECT_EQ(said.back(), msg.selfcheck_not_social("Chat")) << c.what;
        // The original config goes back so that the missing number of one row cannot decide the
        // result of another.
        ASSERT_TRUE(secretary::manager_of(*api.app)->save_for("default", original));
    }
}

// The same failed send has two outcomes. While a pairing code is open the failure is expected, so
// the result is nullopt with a pending note; otherwise the error is returned and posted.
TEST_F(NetworkWiring, FailedVerificationAndPendingPairing)
{
    endpoint("message_manager", "return {ok: false, error: 'no manager uid bound'};");
    // The ASSERT macros return without a value, so this lambda has to return void.
    auto set_pairing = [&](std::string code, std::uint64_t expires) {
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "chat", [&](WebApp& a) {
            a.pairing_code = code;
            a.pairing_expires = expires;
        }));
    };
    const auto now = pairing::unix_now();

    set_pairing("123456", now + 600);
    EXPECT_EQ(run(verify_with_manager(api.state, stored(), "en", sid)), std::nullopt);
    auto said = notes();
    ASSERT_EQ(said.size(), 2u);
    // The full note contains the error text, which is not known exactly here, so the fixed opening
    // is compared by its first 20 bytes and the reason is searched for separately.
    EXPECT_TRUE(said[1].starts_with(msg.selfcheck_pending_pairing("Chat", "").substr(0, 20))) << said[1];
    EXPECT_NE(said[1].find("no manager uid bound"), std::string::npos);

    // Both conditions are needed for a pending pairing: the first pair has a code that ran out one
    // second ago, the second has time left but no code.
    for (auto [code, expires] : {std::pair<std::string, std::uint64_t>{"123456", now - 1}, {"", now + 600}}) {
        set_pairing(code, expires);
        auto error = run(verify_with_manager(api.state, stored(), "en", sid));
        // The ASSERT also guards the dereferences below, which need the optional to hold an error.
        ASSERT_TRUE(error) << code;
        EXPECT_NE(error->find("no manager uid bound"), std::string::npos);
        EXPECT_EQ(notes().back(), msg.selfcheck_failed("Chat", *error));
    }
}

}  // namespace
}  // namespace pelunox::secretary::pipeline
