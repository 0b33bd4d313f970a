// Inbound detection of a watcher cycle: change fragments from the drained
// observer list, message marks, the model's verdict and the messages of the
// three sources as tables; whole cycles on Debian's chromium against the
// fixture messenger and its learned skill, with the scripted model provider.
#include "secretary/watch/inbound.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "inbound/pacer.hpp"
#include "inbound/router.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::daemon {
namespace {

namespace fs = std::filesystem;
using connectors::InboundMessage;
using drive::DiffFragment;

// --- fragments from the drained list ---------------------------------------

TEST(InboundFragments, FromDrainedEvents)
{
    const Json ali = {{"d", "Hi, is the shop open?"}, {"i", "5501"}, {"r", "Ali  Hi, is the shop open?"}};
    const Json sara = {{"d", "See you"}, {"u", "@sara"}};
    const DiffFragment ali_f{"Hi, is the shop open?", "", "", "5501", "Ali  Hi, is the shop open?"};
    const DiffFragment sara_f{"See you", "", "@sara"};
    struct Case {
        const char* what;
        Json drained;
        std::string self_peer;
        std::vector<DiffFragment> fragments;
    };
    const Case cases[] = {
        {"flat events, in order", Json::array({ali, sara}), "", {ali_f, sara_f}},
        {"batched entries, and flat ones beside them", Json::array({{{"x", {sara, ali}}}, sara}), "",
         {sara_f, ali_f, sara_f}},
        {"items that are not objects", Json::array({1, "x", Json::array({ali}), {{"x", {2, sara}}}}), "", {sara_f}},
        {"not a list", Json{{"x", {ali}}}, "", {}},
        {"own messages never reach the model, code or not",
         Json::array({{{"d", "482913"}, {"i", "5501"}, {"o", true}}, {{"d", "mine, really"}, {"o", true}}}), "", {}},
        {"an own flag that is not a boolean", Json::array({{{"d", "See you"}, {"u", "@sara"}, {"o", "true"}}}), "",
         {sara_f}},
        {"the Secretary's own account", Json::array({{{"d", "Sent by me"}, {"i", "me-1"}}, sara}), " me-1 ", {sara_f}},
        {"useless changes", Json::array({{{"d", "12:45"}}, {{"d", ""}, {"i", "5501"}}, {{"d", "ok"}}}), "", {}},
        {"texts trimmed, wrong types empty",
         Json::array({{{"d", "  See you \n"}, {"u", " @sara"}, {"p", 98912}, {"i", nullptr}, {"r", true}}}), "",
         {sara_f}},
        {"a badge only by the exact kind",
         Json::array({{{"d", "3"}, {"k", "badge"}, {"r", "Ali  Hello"}}, {{"d", "3 new"}, {"k", "Badge"}}}), "",
         {DiffFragment{"3", "", "", "", "Ali  Hello", true}, DiffFragment{"3 new"}}},
        {"repeats collapse only when consecutive", Json::array({ali, ali, sara, ali, ali}), "",
         {ali_f, sara_f, ali_f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fragments_from_events(c.drained, c.self_peer), c.fragments) << c.what;
}

// --- marks -------------------------------------------------------------------

TEST(InboundMarks, ConversationTimeAndTextEachCount)
{
    EXPECT_EQ(message_mark("abc"), 96354);
    EXPECT_EQ(message_mark("Is my order ready?"), -9118390844747525332);  // wrapped around
    const std::int64_t base = publish_mark("5501", "10:01", "ok");
    EXPECT_EQ(base, publish_mark("5501", "10:01", "ok"));
    // The same short reply from another client, or later, is another message.
    EXPECT_NE(base, publish_mark("5502", "10:01", "ok"));
    EXPECT_NE(base, publish_mark("5501", "10:02", "ok"));
    EXPECT_NE(base, publish_mark("5501", "10:01", "ok!"));
    EXPECT_NE(base, message_mark("ok"));
    // The parts cannot slide into one another.
    EXPECT_NE(publish_mark("55", "01", "ok"), publish_mark("5", "501", "ok"));
    EXPECT_NE(publish_mark("5501", "", "10:01ok"), publish_mark("5501", "10:01", "ok"));
}

// --- the model's verdict -----------------------------------------------------

TEST(InboundVerdict, AllFourMembersAreRequired)
{
    const std::string full = R"({"incoming": true, "peer": "5501", "text": " Hi ", "name": "Ali"})";
    struct Case {
        std::string answer;
        bool reads;
    };
    const Case cases[] = {
        {full, true},
        {"```json\n" + full + "\n```", true},
        {"  ```\n" + full + "```  ", true},
        {R"({"incoming": false})", false},  // the bare refusal the prompt allows
        {R"({"incoming": "true", "peer": "", "text": "", "name": ""})", false},
        {R"({"incoming": true, "peer": 5501, "text": "Hi", "name": ""})", false},
        {R"({"incoming": true, "peer": "5501", "text": "Hi"})", false},
        {"[" + full + "]", false},
        {"Sure: " + full, false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto verdict = drive::parse_event_verdict(c.answer);
        EXPECT_EQ(verdict.has_value(), c.reads) << c.answer;
    }
    auto verdict = drive::parse_event_verdict(full);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->incoming);
    EXPECT_EQ(verdict->peer, "5501");
    EXPECT_EQ(verdict->text, " Hi ");  // published untrimmed
    EXPECT_EQ(verdict->name, "Ali");
}

TEST(InboundVerdict, TitleOfAModelMessage)
{
    struct Case {
        const char* name;
        const char* peer;
        const char* title;
    } cases[] = {
        {" Ali Rezaei ", "+989121110001", "Ali Rezaei"},
        {"", "+98 912 111 0001", ""},  // ten digits or more: a phone number
        {"", "5501", "5501"},
        {"  ", "@sara", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drive::verdict_title(c.name, c.peer), c.title) << c.name << " / " << c.peer;
}

// --- the messages of the three sources ----------------------------------------

TEST(InboundMessages, FieldsAndIdentitiesBySource)
{
    connectors::Channel channel;
    channel.id = "secretary-chat";
    channel.workspace = "ws-sec";
    const std::string ali_hash = connectors::name_hash_uid("Ali");

    InboundMessage pairing = pairing_message(channel, "chat", DiffFragment{"code 482913", "", "@ali", "5501"}, "5501",
                                             "482913");
    InboundMessage pairing_by_name =
        pairing_message(channel, "chat", DiffFragment{"482913", "", "@ali"}, "@ali", "482913");
    InboundMessage model = model_message(channel, "chat", "5501", "+989121110001", "Ali", " Hi ", 42);
    InboundMessage model_no_row = model_message(channel, "chat", "", "@sara", "", "Hi", -7);
    InboundMessage inbox = inbox_message(channel, "chat", "5502", "See you", "Sara", 99);

    struct Case {
        const char* what;
        const InboundMessage& message;
        std::string peer, text, platform_msg_id, title, uid;
        std::vector<std::string> aliases;
    };
    const Case cases[] = {
        {"pairing", pairing, "5501", "482913", "webapp:chat:pair:" + std::to_string(message_mark("482913")), "",
         "5501", {}},
        {"pairing without a sender id", pairing_by_name, "@ali", "482913",
         "webapp:chat:pair:" + std::to_string(message_mark("482913")), "", "@ali", {}},
        {"model", model, "+989121110001", " Hi ", "webapp:chat:llm:42", "Ali", "5501", {"+989121110001", ali_hash}},
        {"model without a row id", model_no_row, "@sara", "Hi", "webapp:chat:llm:-7", "", "@sara", {}},
        {"inbox", inbox, "5502", "See you", "webapp:chat:5502:99", "Sara", "5502",
         {connectors::name_hash_uid("Sara")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InboundMessage& m = c.message;
        EXPECT_EQ(m.channel_id, "secretary-chat");
        EXPECT_EQ(m.workspace, "ws-sec");
        EXPECT_EQ(m.peer, c.peer);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.platform_msg_id, c.platform_msg_id);
        EXPECT_EQ(m.peer_title, c.title);
        EXPECT_EQ(m.peer_uid, c.uid);
        EXPECT_EQ(m.peer_aliases, c.aliases);
        // Nothing else is filled.
        InboundMessage rest = m;
        rest.channel_id = rest.workspace = rest.peer = rest.text = rest.platform_msg_id = rest.peer_title =
            rest.peer_uid = "";
        rest.peer_aliases.clear();
        EXPECT_EQ(rest, InboundMessage{});
    }
}

// --- whole cycles on the fixture messenger -----------------------------------

using browser_automation::browser::BrowserProfileConfig;
using namespace std::chrono_literals;

std::uint64_t unix_seconds()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// peer -> text of the messages of one cycle.
std::map<std::string, std::string> by_peer(const std::vector<InboundMessage>& messages)
{
    std::map<std::string, std::string> out;
    for (const auto& m : messages)
        out[m.peer] = m.text;
    return out;
}

class InboundChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        {
            auto store = state->providers().lock();
            auto p = store->create_provider("scripted", llm.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "watch-model", "Watch"));
        }
        test::messenger::serve(site);
        inbound = state->connectors->subscribe_inbound();
        channel = connectors::Channel::discovered("secretary-chat", "secretary-webapp", "Chat",
                                                  Json{{"webapp", "chat"}, {"company", "default"}});
        channel.workspace = "ws-secretary";
        watcher.company = "default";
        watcher.app_id = "chat";
        auto opened =
            loop.run(pool::open_profile_browser(dir.path() / "profile", true, test::chromium::launch_options()));
        ASSERT_TRUE(opened) << opened.error().message();
        browser = *opened;
    }
    void TearDown() override
    {
        if (browser)
            (void)loop.run(browser->close());
    }
    // The app on the fixture page with `query`, its skill, and the page open.
    void open_app(const std::string& query, std::string pairing_code = {})
    {
        WebApp app = WebApp::make("chat", "Chat", test::messenger::page_url(site, query), "protected", "user");
        app.status = "connected";
        app.company_id = "default";
        app.self_peer = "me-1";
        app.pairing_code = std::move(pairing_code);
        app.pairing_expires = app.pairing_code.empty() ? 0 : unix_seconds() + 600;
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("default", app));
        test::messenger::install_skill(*state, "default", "chat");
        skill = adapter::find_adapter_skill(*state, app);
        ASSERT_TRUE(skill) << "the fixture skill is not found for " << app.url;
        ASSERT_TRUE(loop.run(browser->navigate(app.url, false)));
    }
    // One detection step on the app as stored now; the messages it published.
    std::vector<InboundMessage> cycle()
    {
        auto app = secretary::manager_of(*state)->webapp_for("default", "chat");
        EXPECT_TRUE(app);
        if (!app)
            return {};
        loop.run(detect_inbound(state, browser, *app, skill, channel, watcher));
        std::vector<InboundMessage> published;
        while (auto item = inbound.recv(0ms))
            if (auto* event = std::get_if<connectors::InboundEventPtr>(&*item))
                if (auto* m = (*event)->as_message())
                    published.push_back(*m);
        return published;
    }
    Json page(const std::string& js)
    {
        auto v = loop.run(browser->eval_raw(js));
        return v ? *v : Json("eval failed: " + v.error().message());
    }
    void answer(const std::string& peer, const std::string& text, const std::string& name)
    {
        llm.push(test::plain_answer(
            Json{{"incoming", true}, {"peer", peer}, {"text", text}, {"name", name}}.dump()));
    }
    // The refusal the prompt offers, which does not read as a verdict.
    void refuse() { llm.push(test::plain_answer(R"({"incoming": false})")); }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer llm, site;
    std::shared_ptr<app::AppState> state;
    connectors::InboundReceiver inbound;
    connectors::Channel channel;
    WatcherState watcher;
    std::optional<skills::Skill> skill;
    std::shared_ptr<CdpBackend> browser;
};

TEST_F(InboundChromium, ANewMessageIsPublishedOnceAcrossCyclesAndSources)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2"));
    // What the chat list held when the app was connected is not news.
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(llm.request_count(), 0u);  // nothing changed, nothing to ask

    // Read by the model from the changes...
    page("fx.receive('5502', 'Is my order ready?')");
    answer("@sara", "Is my order ready?", "Sara");
    auto read = cycle();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].peer, "@sara");
    EXPECT_EQ(read[0].text, "Is my order ready?");
    EXPECT_EQ(read[0].peer_title, "Sara");
    EXPECT_EQ(read[0].peer_uid, "5502");
    EXPECT_EQ(read[0].platform_msg_id,
              "webapp:chat:llm:" + std::to_string(publish_mark("5502", "", "Is my order ready?")));
    EXPECT_EQ(page("JSON.stringify(window.__pnEvts)"), Json("[]"));
    ASSERT_EQ(llm.request_count(), 1u);
    const Json request = Json::parse(llm.requests()[0].body);
    EXPECT_EQ(request["messages"][0]["content"], "You are a precise event classifier. Answer with JSON only.");
    const std::string prompt = request["messages"][1]["content"];
    EXPECT_TRUE(prompt.starts_with("You watch the web messenger chat for the Secretary.")) << prompt;
    EXPECT_NE(prompt.find("\n\nFragments:\ndiff (kind: text, text: \"Is my order ready?\")\nsender username: @sara\n"
                          "sender id (stable, platform-controlled): 5502\nparent row: \"Sara Is my order ready?"),
              std::string::npos)
        << prompt;
    // ...and not again when the inbox shows it as the conversation's last.
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(cycle().empty());

    // Listed by the inbox first (the model saw nothing)...
    page("fx.receive('5501', 'Where do I pick it up?')");
    refuse();
    auto listed = cycle();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].peer, "5501");
    EXPECT_EQ(listed[0].peer_title, "Ali Rezaei");
    EXPECT_EQ(listed[0].platform_msg_id,
              "webapp:chat:5501:" + std::to_string(publish_mark("5501", "10:02", "Where do I pick it up?")));
    // ...and not again when the page reports the same text once more.
    page("fx.pushBatch([{d: 'Where do I pick it up?', i: '5501', r: 'Ali Rezaei Where do I pick it up?'}])");
    answer("5501", "Where do I pick it up?", "Ali Rezaei");
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(llm.request_count(), 3u);
    EXPECT_TRUE(watcher.marks_dirty);
    EXPECT_EQ(watcher.marks.size(), 2u);
}

TEST_F(InboundChromium, AMessageArrivingOnATimerIsPublishedOnce)
{
    // Whether it lands before the observer is in place or after, it is one
    // message.
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2&auto=800"));
    watcher.inbox_unseen = false;  // an app whose inbox was listed before
    answer("5502", "Is my order ready?", "Sara");
    auto published = cycle();
    const std::string arrived = "document.querySelector('.chat[data-peer=\"5502\"] .last').textContent";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (page(arrived) != Json("Is my order ready?") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(page(arrived), Json("Is my order ready?"));
    for (int i = 0; i < 3; ++i)
        for (auto& m : cycle())
            published.push_back(std::move(m));
    EXPECT_EQ(std::count_if(published.begin(), published.end(),
                            [](const InboundMessage& m) { return m.text == "Is my order ready?"; }),
              1);
}

TEST_F(InboundChromium, TheSecretarysOwnMessageIsNotPublished)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2&open=5501"));
    EXPECT_TRUE(cycle().empty());  // the conversations already there
    page("fx.send('5501', 'I will call you at five')");
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(cycle().empty());
    // Its changes never reached the model.
    EXPECT_EQ(llm.request_count(), 0u);
}

TEST_F(InboundChromium, ALivePairingCodeIsPublishedUnderTheSendersPlatformId)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2", "482913"));
    EXPECT_TRUE(cycle().empty());  // the conversations already there
    page("fx.receive('5501', '482913')");
    // The model reads the same change; its message carries the code too.
    answer("+989121110001", "482913", "Ali Rezaei");
    auto got = cycle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].peer, "5501");
    EXPECT_EQ(got[0].text, "482913");
    EXPECT_EQ(got[0].platform_msg_id, "webapp:chat:pair:" + std::to_string(message_mark("482913")));
    EXPECT_EQ(got[0].peer_uid, "5501");
    EXPECT_EQ(got[0].peer_title, "");
    // Once per code, whichever source sees it next.
    EXPECT_TRUE(cycle().empty());
    page("fx.receive('5502', '482 913')");
    answer("@sara", "482 913", "Sara");
    EXPECT_TRUE(cycle().empty());

    // The inbound router captures it: the sender becomes the app's manager.
    ASSERT_TRUE(state->connectors->channels().lock()->put(channel));
    auto pacer = inbound::ConvoPacer::with_wait(loop.executor(), 600s, {});
    loop.run(inbound::route(state, pacer, got[0]));
    auto paired = secretary::manager_of(*state)->webapp_for("default", "chat");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->manager_peer, "5501");
    EXPECT_EQ(paired->pairing_code, "");
}

TEST_F(InboundChromium, ACodeIsNoLongerLiveInItsLastSecond)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2", "482913"));
    ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("default", "chat", [](WebApp& app) { app.pairing_expires = unix_seconds(); }));
    EXPECT_TRUE(cycle().empty());  // the conversations already there
    page("fx.receive('5501', '482913')");
    refuse();
    // An ordinary message of the conversation, from the inbox.
    auto got = cycle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].platform_msg_id, "webapp:chat:5501:" + std::to_string(publish_mark("5501", "10:01", "482913")));
}

TEST_F(InboundChromium, ACycleThatNavigatedLeavesTheMessageToTheInbox)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2"));
    EXPECT_TRUE(cycle().empty());  // the conversations already there
    page("fx.receive('5502', 'Is my order ready?')");
    answer("5502", "Is my order ready?", "Sara");
    watcher.navigated_this_cycle = true;
    auto got = cycle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].platform_msg_id,
              "webapp:chat:5502:" + std::to_string(publish_mark("5502", "10:01", "Is my order ready?")));
    // A conversation whose last message and time are known stays quiet even
    // when its mark is gone from the kept ones.
    watcher.marks.clear();
    watcher.navigated_this_cycle = false;
    EXPECT_TRUE(cycle().empty());
}

TEST_F(InboundChromium, InboxRowsAsTheAdapterGivesThem)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=2"));
    watcher.inbox_unseen = false;  // an app whose inbox was listed before
    const auto inbox = skill->dir / "adapters" / "inbox.js";
    test::write_text(inbox, R"JS(return {ok: true, rows: [
  {rid: '  ', id: '17', last: 'Blank row id', ts: '1'},
  {rid: 5, id: '18', last: 'Numeric row id', name: '  Nima  '},
  {rid: '19', last: 42},
  'not a row',
  {rid: '20', last: 'My own reply', own: true},
  {rid: '21', last: 'Own in name only', own: 'yes'},
  {rid: 'me-1', last: 'The account itself'},
  {rid: '22', last: ''},
]};)JS");
    auto got = cycle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(by_peer(got), (std::map<std::string, std::string>{
                                {"17", "Blank row id"}, {"18", "Numeric row id"}, {"21", "Own in name only"}}));
    EXPECT_EQ(got[1].peer_title, "Nima");
    EXPECT_EQ(watcher.last_rows.at("17").first, "Blank row id");
    EXPECT_EQ(watcher.last_rows.at("17").second, "1");

    // A failing adapter, or one without a list of rows, gives no rows.
    test::write_text(inbox, "throw new Error('signed out');");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cycle().empty());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[secretary] chat inbox adapter failed (adapters/inbox.js: signed out"), std::string::npos)
        << log;
    test::write_text(inbox, "return {ok: true, rows: {rid: '30', last: 'Not in a list'}};");
    EXPECT_TRUE(cycle().empty());
}

TEST_F(InboundChromium, TwoSendersInOneCycleStayApart)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=3"));
    EXPECT_TRUE(cycle().empty());  // the conversations already there

    // The model names a display name: with two senders in the changes the
    // message has none, and the inbox gives each sender its own.
    page("fx.receive('5501', 'Can we meet at noon?'); fx.receive('5503', 'Please send the invoice')");
    answer("Ali Rezaei", "Can we meet at noon?", "Ali Rezaei");
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"5501", "Can we meet at noon?"},
                                                                     {"5503", "Please send the invoice"}}));

    // The model names one of them: its message now, the other's next cycle.
    page("fx.receive('5502', 'Is it still on?'); fx.receive('5503', 'And the receipt')");
    answer("@sara", "Is it still on?", "Sara");
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"@sara", "Is it still on?"}}));
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"5503", "And the receipt"}}));

    // The same short reply from two clients is two messages.
    page("fx.receive('5501', 'ok'); fx.receive('5502', 'ok')");
    refuse();
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"5501", "ok"}, {"5502", "ok"}}));
    EXPECT_TRUE(cycle().empty());
}

TEST_F(InboundChromium, ANewlyConnectedAppsConversationsAreTakenAsSeen)
{
    ASSERT_NO_FATAL_FAILURE(open_app("rows=3", "482913"));
    const auto inbox = skill->dir / "adapters" / "inbox.js";
    const std::string fixture_inbox = test::read_text(inbox);

    // A listing without a conversation (a page still loading) leaves the
    // first listing to a later cycle.
    test::write_text(inbox, "return {ok: true, rows: [{last: 'No row id'}]};");
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(watcher.inbox_unseen);
    EXPECT_TRUE(watcher.last_rows.empty());

    // The first listing records every conversation's last message and its
    // time, publishes none of them and asks for the record to be written;
    // only the code of the pairing in progress is news.
    test::write_text(inbox, fixture_inbox);
    page("fx.send('5503', 'Your code is 482913')");
    testing::internal::CaptureStderr();
    auto first = cycle();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].peer, "5503");
    EXPECT_EQ(first[0].text, "Your code is 482913");
    EXPECT_FALSE(watcher.inbox_unseen);
    EXPECT_TRUE(watcher.marks_dirty);
    EXPECT_EQ(watcher.last_rows.at("5501"), (std::pair<std::string, std::string>{"Hello there", "09:00"}));
    EXPECT_EQ(watcher.last_rows.at("5502"), (std::pair<std::string, std::string>{"See you tomorrow", "09:05"}));
    EXPECT_EQ(watcher.marks, std::vector<std::int64_t>{message_mark("482913")});
    EXPECT_NE(log.find("[secretary] chat connected with 2 conversation(s) in its inbox, taken as seen"),
              std::string::npos)
        << log;
    EXPECT_TRUE(cycle().empty());

    // A message that comes after the listing is published, once.
    page("fx.receive('5502', 'Is my order ready?')");
    refuse();
    auto after = cycle();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].peer, "5502");
    EXPECT_EQ(after[0].text, "Is my order ready?");
    EXPECT_TRUE(cycle().empty());

    // A watcher whose app was listed before publishes every change it finds.
    WatcherState known;
    known.company = "default";
    known.app_id = "chat";
    known.inbox_unseen = false;
    known.last_rows = watcher.last_rows;
    known.last_rows.erase("5501");
    watcher = known;
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"5501", "Hello there"}}));

    // An inbox that stays empty for three listings is an empty inbox: what
    // shows in it next is news.
    WatcherState fresh;
    fresh.company = "default";
    fresh.app_id = "chat";
    watcher = fresh;
    test::write_text(inbox, "return {ok: true, rows: []};");
    for (std::uint32_t listed = 1; listed <= kEmptyListings; ++listed) {
        EXPECT_TRUE(cycle().empty());
        EXPECT_EQ(watcher.inbox_unseen, listed < kEmptyListings) << listed;
    }
    test::write_text(inbox, fixture_inbox);
    EXPECT_EQ(by_peer(cycle()), (std::map<std::string, std::string>{{"5501", "Hello there"},
                                                                     {"5502", "Is my order ready?"},
                                                                     {"5503", "Your code is 482913"}}));
}

}  // namespace
}  // namespace pelunox::secretary::daemon
