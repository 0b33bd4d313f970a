// The browser session against the scripted DevTools peer: initialisation
// over the target lists a browser may report, the connected / not
// connected states of start, connect, attach_running and stop, and the
// protocol sessions of page targets.
#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/dom/dom_service.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/async.hpp"
#include "support/cdp_peer.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::browser_automation::browser {
namespace {

namespace fs = std::filesystem;
using test::CdpPeer;
using test::PeerAction;

Json page(const std::string& id, const std::string& type = "page")
{
    return Json{{"targetId", id}, {"type", type}, {"title", "t-" + id}, {"url", "https://example.test/" + id}};
}

std::string error_reply(const Json& request, const std::string& message)
{
    Json reply = Json::object();
    reply["id"] = request["id"];
    reply["error"] = Json{{"code", -32000}, {"message", message}};
    return reply.dump();
}

// A browser scripted by what it answers to the target commands.
struct Browser {
    Json targets = Json::array();       // "Target.getTargets" infos; a string: an error text
    Json attach = "sid";                 // "sessionId" given for an attach: "sid" means "sid-<target>"
    bool attach_fails = false;
    Json created = Json{{"targetId", "new-page"}};  // the "Target.createTarget" result

    std::vector<PeerAction> answer(const Json& request) const
    {
        const std::string method = request.value("method", "");
        auto reply = [&](const Json& result) { return std::vector{PeerAction::text(test::peer_reply(request, result))}; };
        if (method == "Target.getTargets") {
            if (targets.is_string())
                return {PeerAction::text(error_reply(request, targets.get<std::string>()))};
            return reply(Json{{"targetInfos", targets}});
        }
        if (method == "Target.attachToTarget") {
            if (attach_fails)
                return {PeerAction::text(error_reply(request, "No target with given id found"))};
            Json result = Json::object();
            if (attach == "sid")
                result["sessionId"] = "sid-" + request["params"]["targetId"].get<std::string>();
            else if (!attach.is_null())
                result["sessionId"] = attach;
            return reply(result);
        }
        if (method == "Target.createTarget")
            return reply(created);
        return reply(Json::object());
    }
};

std::vector<std::string> methods(const CdpPeer& peer)
{
    std::vector<std::string> out;
    for (const auto& text : peer.received())
        out.push_back(Json::parse(text).value("method", ""));
    return out;
}

size_t count(const std::vector<std::string>& list, const std::string& item)
{
    return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

struct InitCase {
    const char* name;
    Browser browser;
    // Expected afterwards.
    bool ok;
    std::vector<std::string> listed;         // target map ids, sorted
    std::map<std::string, std::string> sids;  // session-id map
    std::optional<std::string> active;
    size_t creates;
};

class SessionInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(SessionInit, LeavesTheSessionAsTheBrowserReported)
{
    const InitCase& c = GetParam();
    CdpPeer peer([&](const Json& request) { return c.browser.answer(request); });
    LoopThread loop;
    auto session = BrowserSession::create({});
    auto connected = loop.run(session->connect(peer.url()));
    ASSERT_EQ(connected.has_value(), c.ok) << (connected ? "" : connected.error().text());
    auto targets = loop.run(session->targets());
    std::vector<std::string> listed;
    for (const auto& [id, _] : targets)
        listed.push_back(id);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
    auto sids = loop.run(session->session_ids());
    const std::map<std::string, std::string> ordered(sids.begin(), sids.end());
    EXPECT_EQ(ordered, c.sids);
    auto active = loop.run(session->active_target());
    if (c.active == "any")  // one of several pages, in the map's order
        EXPECT_TRUE(active && std::count(listed.begin(), listed.end(), *active) == 1);
    else
        EXPECT_EQ(active, c.active);
    auto sent = methods(peer);
    EXPECT_EQ(count(sent, "Target.createTarget"), c.creates);
    // Every session id that was recorded had monitoring switched on.
    EXPECT_EQ(count(sent, "Page.enable"), c.sids.size());
    EXPECT_EQ(count(sent, "Network.enable"), c.sids.size());
    EXPECT_EQ(session->cdp() != nullptr, c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, SessionInit,
    ::testing::Values(
        InitCase{"FramesAndWorkersOnlyGiveABlankPage",
                 Browser{Json::array({page("f1", "iframe"), page("w1", "service_worker")})}, true,
                 {"new-page"}, {{"new-page", "sid-new-page"}}, "new-page", 1},
        InitCase{"ThreePagesAreEachAttached", Browser{Json::array({page("a"), page("b"), page("c", "tab")})}, true,
                 {"a", "b", "c"}, {{"a", "sid-a"}, {"b", "sid-b"}, {"c", "sid-c"}}, "any", 0},
        InitCase{"AnUndecodableTargetIsSkippedNotTheList",
                 Browser{Json::array({page("a"), Json{{"targetId", "x"}, {"type", "page"}, {"title", ""}}})}, true,
                 {"a"}, {{"a", "sid-a"}}, "a", 0},
        InitCase{"PageTypeIsCaseSensitive", Browser{Json::array({page("P", "Page")})}, true, {"new-page"},
                 {{"new-page", "sid-new-page"}}, "new-page", 1},
        InitCase{"ARefusedAttachLeavesThePageWithoutSession",
                 Browser{Json::array({page("a")}), "sid", true}, true, {"a"}, {}, "a", 0},
        InitCase{"ANumericSessionIdIsNoSessionButAnEmptyOneIs",
                 Browser{Json::array({page("a")}), Json(7)}, true, {"a"}, {}, "a", 0},
        InitCase{"AnEmptySessionIdCounts", Browser{Json::array({page("a")}), Json("")}, true, {"a"}, {{"a", ""}},
                 "a", 0},
        InitCase{"CreateTargetWithoutIdCreatesNothing",
                 Browser{Json::array(), "sid", false, Json::object()}, true, {}, {}, std::nullopt, 1},
        InitCase{"FailingGetTargetsIsAFailedConnect", Browser{Json("boom")}, false, {}, {}, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionInitWire, DiscoveryFilterKeepsItsMemberOrder)
{
    Browser browser{Json::array({page("a"), page("b"), page("c")})};
    CdpPeer peer([&](const Json& request) { return browser.answer(request); });
    LoopThread loop;
    auto session = BrowserSession::create({});
    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    // The discovery filter goes out with "discover" before "filter", pages first.
    auto first = Json::parse(peer.received().front());
    EXPECT_EQ(first["method"], "Target.setDiscoverTargets");
    EXPECT_EQ(first["params"].dump(), R"({"discover":true,"filter":[{"type":"page"},{"type":"iframe"}]})");
}

TEST(SessionInitFailure, TheErrorTextAndNoListener)
{
    Browser browser{Json("boom")};
    CdpPeer peer([&](const Json& request) { return browser.answer(request); });
    LoopThread loop;
    auto session = BrowserSession::create({});
    auto connected = loop.run(session->connect(peer.url()));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().text(), "CDP error: CDP error for Target.getTargets: boom");
    // Not counted as connected: the next connect really tries again.
    const size_t before = peer.received().size();
    browser.targets = Json::array({page("a")});
    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    EXPECT_GT(peer.received().size(), before);
}

TEST(SessionStates, StartConnectAttachAndStop)
{
    Browser browser{Json::array({page("a")})};
    CdpPeer peer([&](const Json& request) { return browser.answer(request); });
    LoopThread loop;

    // A new session: stop does nothing; connecting to nothing fails and
    // leaves it unconnected.
    auto session = BrowserSession::create({});
    loop.run(session->stop());
    auto nowhere = loop.run(session->connect("ws://127.0.0.1:1/devtools/browser/x"));
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().text().starts_with("CDP error: ")) << nowhere.error().text();
    EXPECT_EQ(session->cdp(), nullptr);

    // An HTTP endpoint is asked for the WebSocket URL first.
    test::ScriptedServer discovery;
    discovery.push(test::Reply::json(200, Json{{"webSocketDebuggerUrl", peer.url()}}.dump()));
    ASSERT_TRUE(loop.run(session->connect(discovery.url())));
    EXPECT_EQ(discovery.request_count(), 1u);
    EXPECT_EQ(discovery.requests()[0].target, "/json/version");

    // Connected: start, connect and attach_running do nothing at all.
    const size_t sent = peer.received().size();
    EXPECT_TRUE(loop.run(session->start()));
    EXPECT_TRUE(loop.run(session->connect("ws://127.0.0.1:1/")));
    cdp::LaunchedChrome other;
    other.ws_url = "ws://127.0.0.1:1/";
    EXPECT_TRUE(loop.run(session->attach_running(std::move(other))));
    EXPECT_EQ(peer.received().size(), sent);

    // Stop closes the connection and forgets the old browser's targets.
    auto client = session->cdp();
    ASSERT_TRUE(client);
    loop.run(session->stop());
    EXPECT_EQ(session->cdp(), nullptr);
    EXPECT_TRUE(loop.run(session->targets()).empty());
    EXPECT_TRUE(loop.run(session->session_ids()).empty());
    EXPECT_FALSE(loop.run(session->active_target()));
    EXPECT_TRUE(client->closed() || [&] {
        for (int i = 0; i < 200 && !client->closed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return client->closed();
    }());

    // An adopted browser: attach_running connects through the handle's URL
    // without discovery, and stop leaves that browser alone.
    cdp::LaunchedChrome adopted;
    adopted.ws_url = peer.url();
    ASSERT_TRUE(loop.run(session->attach_running(std::move(adopted))));
    EXPECT_EQ(discovery.request_count(), 1u);
    loop.run(session->stop());
    EXPECT_EQ(session->cdp(), nullptr);

    // A launch that fails changes nothing. (The browser must fail for sure:
    // a path that does not exist falls back to any browser installed, and
    // a session started and never stopped keeps its browser running.)
    test::TempDir dir;
    const fs::path failing = dir.path() / "failing-browser";
    test::write_text(failing, "#!/bin/sh\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    BrowserProfileConfig broken;
    broken.executable_path = failing.string();
    auto unlaunched = BrowserSession::create(broken);
    auto started = loop.run(unlaunched->start());
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text().find("exited immediately"), std::string::npos) << started.error().text();
    EXPECT_EQ(unlaunched->cdp(), nullptr);
}

TEST(SessionTargets, ProtocolSessionsOfPageTargets)
{
    Browser browser{Json::array({page("a")})};
    CdpPeer peer([&](const Json& request) {
        if (request.value("method", "") == "Target.attachToTarget" && request["params"]["targetId"] == "numeric")
            return std::vector{PeerAction::text(test::peer_reply(request, Json{{"sessionId", 5}}))};
        if (request.value("method", "") == "Target.attachToTarget" && request["params"]["targetId"] == "gone")
            return std::vector{PeerAction::text(error_reply(request, "No target with given id found"))};
        return browser.answer(request);
    });
    LoopThread loop;
    auto session = BrowserSession::create({});
    // Without a connection nothing is asked.
    auto unconnected = loop.run(session->get_or_create_cdp_session());
    ASSERT_FALSE(unconnected);
    EXPECT_EQ(unconnected.error().text(), "Browser is not connected");

    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    const size_t sent = peer.received().size();
    auto known = loop.run(session->get_or_create_cdp_session());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->first, "a");
    EXPECT_EQ(known->second, "sid-a");
    EXPECT_EQ(peer.received().size(), sent);  // remembered: nothing sent

    auto fresh = loop.run(session->get_or_create_cdp_session(std::string("b")));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->second, "sid-b");
    EXPECT_EQ(loop.run(session->session_ids()).at("b"), "sid-b");

    auto numeric = loop.run(session->get_or_create_cdp_session(std::string("numeric")));
    ASSERT_FALSE(numeric);
    EXPECT_EQ(numeric.error().text(), "no sessionId");
    auto gone = loop.run(session->get_or_create_cdp_session(std::string("gone")));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "CDP error: CDP error for Target.attachToTarget: No target with given id found");
    EXPECT_FALSE(loop.run(session->session_ids()).contains("gone"));

    // Closing the active tab makes the other one active.
    ASSERT_TRUE(loop.run(session->close_tab("a")));
    auto tabs = loop.run(session->list_tabs());
    EXPECT_TRUE(tabs.empty());
    EXPECT_FALSE(loop.run(session->active_target()));
    auto none = loop.run(session->get_or_create_cdp_session());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "No active page target");
}

// Chromium answers a close and then still reports the closing page's last
// changes: such a late event never brings a closed tab back.
TEST(SessionTargets, AClosedTabStaysClosedWhateverTheBrowserReportsLate)
{
    Browser browser{Json::array({page("a"), page("b")})};
    CdpPeer peer([&](const Json& request) {
        if (request.value("method", "") == "Target.closeTarget") {
            const std::string id = request["params"]["targetId"];
            Json late{{"method", "Target.targetInfoChanged"}, {"params", {{"targetInfo", page(id)}}}};
            return std::vector{PeerAction::text(test::peer_reply(request, Json{{"success", true}})),
                               PeerAction::text(late.dump())};
        }
        return browser.answer(request);
    });
    LoopThread loop;
    auto session = BrowserSession::create({});
    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    ASSERT_EQ(loop.run(session->list_tabs()).size(), 2u);
    ASSERT_TRUE(loop.run(session->close_tab("b")));
    auto listed = [&] {
        std::vector<std::string> ids;
        for (const auto& tab : loop.run(session->list_tabs()))
            ids.push_back(tab.target_id);
        return ids;
    };
    // The late event is read within moments; the list is looked at for a
    // while after it.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(listed(), std::vector<std::string>{"a"}) << "look " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop.run(session->stop());
}

// A burst of events larger than a listener's queue, while that listener
// cannot run: it reads the targets afresh instead of giving up, and so
// still sees a tab the browser reports only in its target list.
TEST(SessionListener, FollowsTheBrowserAfterLosingEvents)
{
    std::atomic<int> listings{0};
    Browser browser{Json::array({page("a")})};
    CdpPeer peer([&](const Json& request) {
        const std::string method = request.value("method", "");
        if (method == "Target.getTargets") {
            Json infos = listings++ == 0 ? Json::array({page("a")}) : Json::array({page("a"), page("late")});
            return std::vector{PeerAction::text(test::peer_reply(request, Json{{"targetInfos", infos}}))};
        }
        if (method == "Runtime.evaluate") {
            Json event{{"method", "Network.dataReceived"}, {"params", {{"requestId", "r"}}}, {"sessionId", "sid-a"}};
            std::vector<PeerAction> burst(cdp::kEventCapacity + 200, PeerAction::text(event.dump()));
            burst.push_back(PeerAction::text(test::peer_reply(request, Json{{"result", {{"value", 1}}}})));
            return burst;
        }
        return browser.answer(request);
    });
    LoopThread loop;
    auto session = BrowserSession::create({});
    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    // A second listener on an event loop that is not running yet.
    asio::io_context stalled;
    session->spawn_event_listener(session->cdp(), stalled.get_executor());
    ASSERT_TRUE(loop.run(session->evaluate("1", true, false)));
    std::thread runner([&] { stalled.run_for(std::chrono::seconds(5)); });
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        for (const auto& tab : loop.run(session->list_tabs()))
            seen = seen || tab.target_id == "late";
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << "getTargets asked " << listings.load() << " times";
    loop.run(session->stop());
    runner.join();
}

// A connected session that its holders let go without stopping it is
// freed, and its connection with it (which the leak checker sees).
// The event listener holds the session only while it takes in an event,
// here a burst of them that is still arriving as the session is let go.
TEST(SessionListener, ASessionLetGoIsFreedWithItsConnection)
{
    CdpPeer peer([](const Json& request) {
        auto actions = Browser{Json::array({page("a")})}.answer(request);
        if (request.value("method", "") == "Network.enable") {
            Json event{{"method", "Page.lifecycleEvent"},
                       {"params", {{"frameId", "a"}, {"name", "load"}, {"loaderId", "l"}, {"timestamp", 1.0}}},
                       {"sessionId", "sid-a"}};
            actions.insert(actions.end(), 50, PeerAction::text(event.dump()));
        }
        return actions;
    });
    LoopThread loop;
    auto session = BrowserSession::create({});
    ASSERT_TRUE(loop.run(session->connect(peer.url())));
    const std::weak_ptr<BrowserSession> session_alive = session;
    const std::weak_ptr<cdp::CdpClient> client_alive = session->cdp();
    session.reset();
    EXPECT_TRUE(test::eventually([&] { return session_alive.expired(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(test::eventually([&] { return client_alive.expired(); }, std::chrono::seconds(10)));
}

// A capture that is not the capture's shape is an error, never an empty page.
TEST(DomCapture, OnlyACaptureShapedValueIsAPage)
{
    for (const char* bad : {"null", "[]", R"({"text": "x"})", R"({"text": 1, "elements": []})",
                            R"({"text": "x", "elements": [1]})", R"({"text": "x", "elements": [["a", {}, "t"]]})"}) {
        auto state = dom::serialized_state_from(Json::parse(bad));
        ASSERT_FALSE(state) << bad;
        EXPECT_EQ(state.error().text(), "the page's DOM could not be read");
    }
    auto state = dom::serialized_state_from(Json::parse(
        R"({"text": "[1]<a href=\"/x\">Home />", "elements": [["a", {"href": "/x"}, "Home", 5, 6, 10, 4]]})"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->llm_representation, "[1]<a href=\"/x\">Home />");
    ASSERT_EQ(state->selector_map.size(), 1u);
    EXPECT_EQ(state->selector_map.at(1).tag, "a");
    EXPECT_EQ(state->selector_map.at(1).attributes["href"], "/x");
    EXPECT_EQ(state->selector_map.at(1).x, 5);
    // A blank page is an empty text, not an error.
    EXPECT_TRUE(dom::serialized_state_from(Json::parse(R"({"text": "", "elements": []})")));
}

TEST(SessionViews, TitlesAndErrors)
{
    EXPECT_EQ(post_process_title("Inbox", "https://a.test/"), "Inbox");
    EXPECT_EQ(post_process_title("  ", "https://a.test/"), "https://a.test/");
    EXPECT_EQ(BrowserError::no_client().text(), "Browser is not connected");
    EXPECT_EQ(BrowserError::no_active_page().text(), "No active page target");
    EXPECT_EQ(BrowserError::from(cdp::CdpError{cdp::CdpError::ConnectionClosed{}}).text(),
              "CDP error: WebSocket closed while awaiting response");
    EXPECT_EQ(BrowserError::message("no sessionId").text(), "no sessionId");
    auto config = launch_config_for(BrowserProfileConfig{});
    EXPECT_EQ(config.launch_timeout_secs, 120u);
    EXPECT_EQ(config.profile_directory, "Default");
    EXPECT_TRUE(config.headless);
    // The sandbox goes only for root, which chromium refuses otherwise (the
    // chromium tests start it through this rule, as root where they run so).
    EXPECT_EQ(config.no_sandbox, ::geteuid() == 0);
    EXPECT_TRUE(BrowserProfileConfig{}.downloads_path.filename().string().starts_with("browser-automation-downloads-"));
}

}  // namespace
}  // namespace pelunox::browser_automation::browser
