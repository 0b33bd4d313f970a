// Network apps over a real application state and the whole router: a
// fixture skill "webapp-chat" whose endpoints run on the script engine, its
// channel and capabilities, sends and interface calls through the connector
// manager, the network login over HTTP, and a realtime session against a
// WebSocket peer on npm's ws whose messages reach the inbound bus.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/text/base64.hpp"
#include "script_host/peer_process.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "skills/server/state_store.hpp"
#include "skills/server/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::network_skill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using connectors::Channel;

const std::string kPeers = NETWORK_PEERS_DIR;

// Waits (bounded) until `done` holds.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class NetworkApps : public ::testing::Test {
protected:
    void SetUp() override
    {
        sessions(*app).set_pauses({50ms, 200ms});
        install(app);
        endpoint("login_start", "pn.state.set('phone', args.phone); return {ok: true, sent: args.phone};");
        endpoint("login_submit",
                 "if (args.code !== '1234') return {ok: false, error: 'wrong code'};"
                 "return {ok: true, user_id: 777};");
        endpoint("self", "return {ok: true, phone: pn.state.get('phone') || ''};");
        endpoint("get_contacts", "return {ok: true, contacts: []};");
        endpoint("send_message",
                 "return {ok: true, result: 'to ' + args.to + ': ' + args.text + (args.reply_to ? ' re ' + "
                 "args.reply_to + '/' + (args.reply_date || '-') : '')};");
        endpoint("send_file", "return {ok: true, result: args.file_name + ':' + args.file_b64};");
        endpoint("request", "return {ok: true, found: args.q};");
        endpoint("fails", "return {ok: 1};");
        endpoint("connect",
                 "const c = await pn.wsConnect(pn.state.get('ws_url'), {});"
                 "if (!c.ok) return {error: 'no socket'};"
                 "for (;;) {"
                 "  const m = await pn.wsRecv(c.handle, 60000);"
                 "  if (!m.ok || m.kind === 'closed') return {error: 'socket closed'};"
                 "  if (m.kind !== 'data') continue;"
                 "  const ev = JSON.parse(m.data);"
                 "  if (ev.fatal) return {fatal: ev.fatal};"
                 "  pn.emit(ev);"
                 "}");
        write_skill();
        SecretaryConfig config = manager().load_for("default");
        config.user_mobile = "09121234567";
        config.secretary_mobile = "09350000000";
        WebApp chat = WebApp::make("chat", "Chat", "https://chat.test", "protected", "user");
        chat.usage = "social";
        chat.manager_peer = "+989121234567";
        chat.manager_name = "Boss";
        chat.inputs.push_back(WebAppInput{"message.received", "dup", "dup", ""});
        chat.inputs.push_back(WebAppInput{"manager.chat", "Manager chat", "The manager", "analysis"});
        config.webapps["chat"] = chat;
        ASSERT_TRUE(manager().save_for("default", config));
    }
    void TearDown() override { stop_all_sessions(*app); }

    void write_skill(Json network = {{"transport", "socket"}, {"login", Json::object()}},
                     std::vector<std::string> api_hosts = {})
    {
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "chat"}, {"home", "https://chat.test/"}, {"api_hosts", api_hosts}}},
                        {"interfaces",
                         {{"send_text", {{"server", "send_message"},
                                         {"args", {{{"name", "to"}, {"description", "who"}, {"required", true}}}}}},
                          {"search", {{"title", "Search"}, {"api", {{"method", "GET"}, {"url_template", "https://chat.test/s"}}}}},
                          {"broken", {{"server", "fails"}}},
                          {"page_only", {{"adapter", "adapters/p.js"}}}}}};
        if (!network.is_null())
            adapter["network"] = network;
        test::write_text(skill_dir() / "SKILL.md", "---\nname: webapp-chat\n---\n");
        test::write_text(skill_dir() / "adapter.json", adapter.dump());
        test::write_text(skill_dir() / "adapters" / "p.js", "return 'ok';");
        app->skills.reload();
    }
    void endpoint(const std::string& name, const std::string& body)
    {
        test::write_text(skill_dir() / "server" / "endpoints" / (name + ".js"), body);
    }
    fs::path skill_dir() { return app->skills.dir() / "webapp-chat"; }
    SecretaryManager& manager() { return *secretary::manager_of(*app); }
    WebApp chat() { return *manager().webapp_for("default", "chat"); }
    skills::Skill skill()
    {
        auto found = network_skill_for(*app, "default", "chat");
        if (!found)
            throw std::runtime_error("the fixture skill does not load");
        return *found;
    }
    std::optional<Channel> stored(const std::string& id) { return app->connectors->channels().lock()->get(id); }
    void set_state(const std::string& key, Json value)
    {
        skills::server::skill_state_set_namespaced(skills::server::endpoint_view(skill()), "ch:secretary-chat", key,
                                                   value);
    }
    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        boost::asio::io_context io;
        std::optional<T> out;
        boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
            if (e)
                std::rethrow_exception(e);
            out = std::move(v);
        });
        io.run();
        return std::move(*out);
    }

    test::RoutedApi api;
    std::shared_ptr<app::AppState>& app = api.app;
};

TEST_F(NetworkApps, ChannelAndCapabilities)
{
    EXPECT_FALSE(is_network_app(*app, "default", "other"));
    create_channel(*app, "default", chat(), skill());
    auto made = stored("secretary-chat");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->connector, "webapp-network");
    EXPECT_EQ(made->workspace, "builtin-secretary");
    EXPECT_EQ(made->config.dump(), R"({"webapp":"chat","company":"default","home_url":"https://chat.test"})");
    EXPECT_EQ(made->routing.mode, "staff");
    EXPECT_EQ(made->routing.default_staff, "secretary");

    // One "message.received", then the app's other inputs; only interfaces
    // a network endpoint serves, titled by name when untitled, args as text.
    const auto& caps = made->capabilities;
    ASSERT_EQ(caps.inputs.size(), 2u);
    EXPECT_EQ(caps.inputs[0].description, "An inbound message arrived on this app (realtime socket).");
    EXPECT_EQ(caps.inputs[1].id, "manager.chat");
    std::vector<std::string> names, titles, outputs;
    for (const auto& i : caps.interfaces) {
        names.push_back(i.name);
        titles.push_back(i.title);
    }
    for (const auto& o : caps.outputs)
        outputs.push_back(o.id + "=" + o.interface.value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"broken", "search", "send_text"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"broken", "Search", "send_text"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"action.broken=broken", "action.search=search",
                                                 "action.send_text=send_text"}));
    ASSERT_EQ(caps.interfaces[2].args.size(), 1u);
    EXPECT_EQ(caps.interfaces[2].args[0].type, "string");
    EXPECT_TRUE(caps.interfaces[2].args[0].required);
    EXPECT_EQ(endpoint_for(skill(), "send_text"), "send_message");
    EXPECT_EQ(endpoint_for(skill(), "search"), "request");
    EXPECT_EQ(endpoint_for(skill(), "page_only"), std::nullopt);

    // A second creation keeps what the user set on the channel.
    made->routing.default_staff = "ali";
    made->allow_from = {"bob"};
    made->enabled = false;
    ASSERT_TRUE(app->connectors->channels().lock()->put(*made));
    create_channel(*app, "default", chat(), skill());
    auto again = stored("secretary-chat");
    EXPECT_EQ(again->routing.default_staff, "ali");
    EXPECT_EQ(again->allow_from, std::vector<std::string>{"bob"});
    EXPECT_TRUE(again->enabled);

    // A stored browser channel of an app that gained a network skill moves
    // over at start; a skill without a network section serves no app.
    again->connector = "secretary-webapp";
    ASSERT_TRUE(app->connectors->channels().lock()->put(*again));
    start_all(app);
    EXPECT_EQ(stored("secretary-chat")->connector, "webapp-network");
    write_skill(nullptr);
    EXPECT_FALSE(is_network_app(*app, "default", "chat"));
    EXPECT_EQ(require_network_skill(*app, *stored("secretary-chat")).error().message(),
              "webapp 'chat' has no network-level skill installed");
    remove_channel(*app, "secretary-chat");
    EXPECT_FALSE(stored("secretary-chat"));
}

// The Secretary's channel maker hands an app with a network-level skill
// over to the network runtime; an app without one keeps a browser channel.
TEST_F(NetworkApps, SecretaryChannelsOfNetworkAppsAreHandedOver)
{
    ASSERT_TRUE(channels_api::create_channel(*app, "default", chat()));
    auto made = stored("secretary-chat");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->connector, "webapp-network");
    EXPECT_FALSE(made->capabilities.interfaces.empty());

    write_skill(nullptr);
    ASSERT_TRUE(channels_api::create_channel(*app, "default", chat()));
    EXPECT_EQ(stored("secretary-chat")->connector, "webapp-network");  // an existing channel keeps its kind
    WebApp browser_app = chat();
    browser_app.id = "mail";
    browser_app.channel_id.clear();
    ASSERT_TRUE(channels_api::create_channel(*app, "default", browser_app));
    ASSERT_TRUE(stored("secretary-mail"));
    EXPECT_EQ(stored("secretary-mail")->connector, "secretary-webapp");
}

// A second application in the process, whose network runtime never started,
// makes a browser channel in its own store: the hand-over of the first one
// takes none of its apps into the first one's channels.
TEST_F(NetworkApps, AnotherApplicationWithoutTheRuntimeKeepsItsBrowserChannels)
{
    test::TempDir other_dir;
    auto other = ::pelunox::test::plugged_app(other_dir.path() / "data");
    ASSERT_TRUE(channels_api::create_channel(*other, "default", chat()));
    auto made = other->connectors->channels().lock()->get("secretary-chat");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->connector, "secretary-webapp");
    EXPECT_FALSE(stored("secretary-chat"));
}

// A browser channel whose app has since learned a network skill is served
// by its network session: the Secretary's reconciliation starts no browser
// watcher for it and sweeps the lock its old browser left on the profile.
TEST_F(NetworkApps, ReconciliationStartsNoBrowserWatcherForANetworkApp)
{
    WebApp connected = chat();
    connected.status = "connected";
    connected.channel_id = "secretary-chat";
    ASSERT_TRUE(manager().save_webapp_for("default", connected));
    Channel channel = Channel::discovered("secretary-chat", "secretary-webapp", "Chat", Json{{"webapp", "chat"}});
    ASSERT_TRUE(app->connectors->channels().lock()->put(channel));
    const fs::path profile = *manager().profile_dir_for("default", "chat");
    fs::create_directories(profile);
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    fs::create_symlink(std::string(host) + "-" + std::to_string(gone), profile / "SingletonLock");

    boost::asio::io_context io;
    daemon::ensure_running(io.get_executor(), app);
    // The sweep runs; a start task would open a browser and register a
    // watcher, which never ends by itself.
    io.run_for(30s);
    EXPECT_TRUE(manager().daemons().lock()->empty());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(profile / "SingletonLock")));
    ASSERT_TRUE(stored("secretary-chat"));  // the app exists: its channel stays
}

TEST_F(NetworkApps, SendsAndInterfaceCallsThroughTheConnector)
{
    write_skill({{"transport", "poll"}});
    create_channel(*app, "default", chat(), skill());
    auto& connectors = *app->connectors;
    // The manager's number is sent to by the name the app knows them by.
    EXPECT_EQ(run(connectors.send("secretary-chat", "09121234567", "hi")).value(), "to Boss: hi");
    EXPECT_EQ(run(connectors.send("secretary-chat", "carol", "hi")).value(), "to carol: hi");
    EXPECT_EQ(run(connectors.send_reply("secretary-chat", "carol", "ok", "m7", "2026-01-01")).value(),
              "to carol: ok re m7/2026-01-01");

    struct Case {
        std::string interface;
        Json args;
        std::string result;  // or
        std::string error;
    };
    const Case cases[] = {
        {"send_text", {{"to", "dave"}, {"text", "yo"}}, "to dave: yo", ""},
        {"search", {{"q", "tea"}}, R"({"found":"tea"})", ""},
        {"broken", Json::object(), "", "endpoint failed"},
    };
    for (const auto& c : cases) {
        auto r = run(connectors.call_interface("secretary-chat", c.interface, c.args));
        if (c.error.empty())
            EXPECT_EQ(r.value(), c.result) << c.interface;
        else
            EXPECT_EQ(r.error().message(), c.error) << c.interface;
    }

    // "send_file" carries the file's content; an unreadable one sends nothing.
    test::TempDir files;
    test::write_text(files.path() / "a.txt", "abc");
    auto sent = run(run_endpoint(app, *stored("secretary-chat"), "send_file",
                                 {{"file_path", (files.path() / "a.txt").string()}}));
    EXPECT_EQ(sent.value()["result"], "a.txt:YWJj");
    auto missing = run(run_endpoint(app, *stored("secretary-chat"), "send_file",
                                    {{"file_path", (files.path() / "none.txt").string()}}));
    EXPECT_TRUE(missing.error().message().starts_with("send_file: cannot read '"));
    // No transport "socket": no session.
    ensure_session(app, *stored("secretary-chat"));
    EXPECT_EQ(session_state(*app, "secretary-chat"), "offline");
}

TEST(NetworkTokens, SessionUid)
{
    auto token = [](const std::string& claims) {
        std::string b64 = base64_encode(claims);
        for (char& c : b64)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        while (!b64.empty() && b64.back() == '=')
            b64.pop_back();
        return "h." + b64 + ".sig";
    };
    struct Case {
        std::string token;
        std::optional<std::string> uid;
    };
    const Case cases[] = {
        {"nodots", std::nullopt},
        {token(R"({"user_id":0,"uid":"42"})"), "42"},
        {token(R"({"sub":"0"})"), std::nullopt},
        {token(R"({"payload":{"userId":7}})"), "7"},
        {token(R"({"user_id":1.5,"sub":"x"})"), "x"},
        {token(R"({"user_id":-3})"), "-3"},
        {"h.!!!.s", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jwt_session_uid(c.token), c.uid) << c.token;
}

TEST(NetworkNumbers, OwnNumberMatchesNeedEightDigits)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"+98 912 123 4567", "09121234567", true},  // national form, last nine digits
        {"09121234567", "9121234567", true},
        {"09121234567", "09121234568", false},
        {"4567", "+98 912 123 4567", false},  // a short tail is nobody's number
        {"1234567", "1234567", false},
        {"", "09121234567", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_number(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(login_digits("+98 (912) ۱۲"), "98912");
}

TEST_F(NetworkApps, LoginOverTheRoutes)
{

    // The manager's own number is refused before the skill is asked.
    auto refused = api.call("POST", "/api/secretary/network-login/chat", R"({"phone":"+98 912 123 4567"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("refusing login with the manager's own number (+98 912 123 4567)"), std::string::npos);
    EXPECT_EQ(chat().status, "none");

    auto started = api.json("POST", "/api/secretary/network-login/chat", R"({"phone":"09350000000"})");
    EXPECT_EQ(started.dump(), R"({"ok":true,"sent":"09350000000"})");
    EXPECT_EQ(chat().status, "awaiting_code");
    EXPECT_EQ(chat().username, "09350000000");

    auto wrong = api.json("POST", "/api/secretary/network-login/chat/code", R"({"code":"9"})");
    EXPECT_EQ(wrong.dump(), R"({"ok":false,"error":"wrong code"})");
    auto done = api.json("POST", "/api/secretary/network-login/chat/code", R"({"code":"1234"})");
    EXPECT_EQ(done.dump(), R"({"ok":true,"status":"connected","channel_id":"secretary-chat","user_id":777})");
    EXPECT_EQ(chat().status, "connected");
    EXPECT_EQ(chat().self_peer, "777");
    ASSERT_TRUE(stored("secretary-chat"));
    EXPECT_EQ(stored("secretary-chat")->connector, "webapp-network");

    // The status report carries the network session of the app.
    auto status = api.json("GET", "/api/secretary/status");
    ASSERT_EQ(status["apps"].size(), 1u);
    EXPECT_EQ(status["apps"][0]["network"], true);
    EXPECT_EQ(status["apps"][0]["channel_id"], "secretary-chat");
    EXPECT_TRUE(status["apps"][0]["session"].is_string());

    auto unknown = api.json("POST", "/api/secretary/network-login/nope", R"({"phone":"1"})");
    EXPECT_EQ(unknown["error"], "webapp 'nope' has no network-level skill installed");
    write_skill({{"transport", "socket"}});
    auto no_flow = api.json("POST", "/api/secretary/network-login/chat/code", R"({"code":"1234"})");
    EXPECT_EQ(no_flow["error"], "webapp 'chat' declares no network login flow");
}

TEST_F(NetworkApps, CodeOfTheManagersOwnAccountLeavesTheAppUnconnected)
{
    // The skill reports the manager's number (national form) as the account
    // that signed in: nothing is saved, no channel is made.
    set_state("phone", "09121234567");
    auto answer = api.call("POST", "/api/secretary/network-login/chat/code", R"({"code":"1234"})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("logged in as the manager's own number"), std::string::npos);
    EXPECT_EQ(chat().status, "none");
    EXPECT_FALSE(stored("secretary-chat"));
    EXPECT_EQ(session_state(*app, "secretary-chat"), "offline");
}

TEST_F(NetworkApps, RealtimeSessionReachesTheInboundBus)
{
    Json frames = Json::array({
        {{"peer", "alice"}, {"text", "hello"}, {"id", 42}, {"peer_title", "Alice"}, {"mentioned", true}},
        {{"peer", "alice"}, {"delete_ids", {"7", 0, 8}}},
        {{"peer", ""}, {"text", "nobody"}},
    });
    test::PeerProcess peer("NODE_PATH=" + kPeers + "/../support/scripthost/node_modules exec node " + kPeers +
                           "/network_peer.cjs '" + frames.dump() + "'");
    ASSERT_EQ(peer.ports().size(), 1u);
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.ports()[0]);
    write_skill({{"transport", "socket"}, {"login", Json::object()}}, {url});
    create_channel(*app, "default", chat(), skill());
    set_state("ws_url", url);
    auto rx = app->connectors->subscribe_inbound();

    ensure_session(app, *stored("secretary-chat"));
    EXPECT_EQ(session_state(*app, "secretary-chat"), "connecting");
    auto item = rx.recv(20s);
    ASSERT_TRUE(item);
    auto* event = std::get_if<connectors::InboundEventPtr>(&*item);
    ASSERT_TRUE(event && (*event)->as_message());
    const auto& m = *(*event)->as_message();
    EXPECT_EQ(m.channel_id, "secretary-chat");
    EXPECT_EQ(m.workspace, "builtin-secretary");
    EXPECT_EQ(m.peer, "alice");
    EXPECT_EQ(m.text, "hello");
    EXPECT_EQ(m.platform_msg_id, "secretary-chat:42");
    EXPECT_EQ(m.peer_title, "Alice");
    EXPECT_TRUE(m.mentioned);
    auto next = rx.recv(20s);
    ASSERT_TRUE(next);
    auto* deletion = std::get_if<connectors::InboundEventPtr>(&*next);
    ASSERT_TRUE(deletion && (*deletion)->as_delete());
    EXPECT_EQ((*deletion)->as_delete()->message_ids, (std::vector<std::string>{"7", "8"}));
    EXPECT_FALSE(rx.recv(300ms));  // an event without a peer publishes nothing

    // A second start leaves the live session alone.
    ensure_session(app, *stored("secretary-chat"));
    EXPECT_EQ(session_state(*app, "secretary-chat"), "connecting");
}

// The reset of a running server ends the process, so the server is a peer
// process of its own over this fixture's data folder.
TEST_F(NetworkApps, ResetEndsALiveSession)
{
    test::PeerProcess ws("NODE_PATH=" + kPeers + "/../support/scripthost/node_modules exec node " + kPeers +
                         "/network_peer.cjs '[]'");
    ASSERT_EQ(ws.ports().size(), 1u);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ws.ports()[0]);
    write_skill({{"transport", "socket"}, {"login", Json::object()}}, {url});
    create_channel(*app, "default", chat(), skill());
    set_state("ws_url", url);
    test::TempDir outside;
    const fs::path marker = outside.path() / "session";
    auto read_marker = [&] {
        std::ifstream in(marker);
        std::string word;
        in >> word;
        return word;
    };
    test::PeerProcess server(std::string("exec ") + NETWORK_RESET_PEER + " " + app->data_dir.string() + " " +
                             marker.string());
    ASSERT_EQ(server.ports().size(), 1u);
    ASSERT_TRUE(eventually([&] { return read_marker() == "live"; }));
    auto reset = test::http_call(server.ports()[0], "POST", "/api/reset", {{"Content-Type", "application/json"}},
                                 R"({"confirm":true})");
    EXPECT_EQ(reset.status, 200) << reset.body;
    EXPECT_TRUE(eventually([&] { return read_marker() == "ended"; }, 5s));
}

TEST_F(NetworkApps, SessionRetriesAndEndsOnFatal)
{
    endpoint("connect",
             "const n = (pn.state.get('runs') || 0) + 1; pn.state.set('runs', n);"
             "if (n < 3) return {error: 'down ' + n};"
             "return {fatal: 'banned'};");
    create_channel(*app, "default", chat(), skill());
    ensure_session(app, *stored("secretary-chat"));
    // Two failed runs are retried, the third ends the session for good.
    EXPECT_TRUE(eventually([&] { return session_state(*app, "secretary-chat") == "offline"; }));
    Json state = skills::server::skill_state_load(skills::server::endpoint_view(skill()));
    EXPECT_EQ(state["ch:secretary-chat"]["runs"], Json(3));
    // A finished session is replaced by the next start.
    set_state("runs", 0);
    endpoint("connect", "await pn.wsRecv(0, 60000); return {error: 'x'};");
    ensure_session(app, *stored("secretary-chat"));
    EXPECT_NE(session_state(*app, "secretary-chat"), "offline");
    remove_channel(*app, "secretary-chat");
    EXPECT_EQ(session_state(*app, "secretary-chat"), "offline");
}

}  // namespace
}  // namespace pelunox::secretary::network_skill
