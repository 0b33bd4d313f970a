// The plugin host API over a real socket, called with the token the real
// plugin manager handed to a running python3 plugin service: the token
// check, inbound messages on the real inbound bus, global events, channel
// maintenance and the lookups.

#include <fstream>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api/plugin_fixture.hpp"
#include "connectors/defaults.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "events/event.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/plugin_connector.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The plugin manager with the echo plugin running, and its current token.
struct HostApi : PluginApi {
    // A copy taken at the last start. After a restart the test must assign the result of start()
    // here, or auth() goes on sending the old one.
    std::string token;

    HostApi()
        : PluginApi([](const fs::path& dir) {
              write_plugin(dir, "echo");
              // The callback gets <data>/config/plugins, so going up twice gives the data folder.
              // Both installs happen before the base class creates the manager, which reads the
              // folders afterwards.
              RecordingConnector::install(dir.parent_path().parent_path());
          })
    {
        token = start("echo");
    }

    std::string start(const std::string& name)
    {
        // The coroutine gets a context of its own, and run() returns once it has finished, so
        // f.get() has its result ready and does not block. A failed start becomes an exception,
        // which fails the test.
        boost::asio::io_context io;
        auto f = boost::asio::co_spawn(io, manager->ensure_started(name), boost::asio::use_future);
        io.run();
        auto url = f.get();
        if (!url)
            throw std::runtime_error(url.error().message());
        // Read only after the start has succeeded, because a start may have replaced the token.
        return manager->get(name)->token_copy();
    }

    Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

    HttpResult host(const std::string& method, const std::string& path, const std::string& body = {})
    {
        return call(method, "/api/plugin-host/" + path, body, auth());
    }
    // Drops the status and turns a body that is not JSON into null, so tests that care about
    // either use host().
    Json host_json(const std::string& method, const std::string& path, const std::string& body = {})
    {
        auto v = parse_json(host(method, path, body).body);
        return v ? *v : Json();
    }

    // Puts the channel straight into the store, past the HTTP route under test. A failed ASSERT
    // leaves only this function, and the calling test carries on.
    void add_channel(const std::string& id, const std::string& connector, const std::string& workspace,
                     bool enabled = true)
    {
        auto c = connectors::Channel::from_value(
            Json{{"id", id}, {"connector", connector}, {"workspace", workspace}, {"enabled", enabled}});
        ASSERT_TRUE(c);
        ASSERT_TRUE(app->connectors->channels().lock()->put(*c));
    }
};

// Compared as raw text, so key order and spacing count too.
const std::string kRefused = R"({"ok":false,"error":"invalid plugin token"})";

TEST(PluginHostAuth, OnlyTheCurrentTokenOfAnInstalledPluginPasses)
{
    HostApi api;
    ASSERT_EQ(api.token.size(), 48u);
    const std::string old_token = api.token;
    // A restart draws a fresh token; the old one stops working.
    api.manager->stop("echo");
    api.token = api.start("echo");
    // Were the two equal, the "previous token" and "current token" rows below would contradict
    // each other.
    ASSERT_NE(api.token, old_token);

    struct Case {
        const char* what;
        Headers headers;
        unsigned status;
    };
    // Nearly all refused rows are built from the token that the last row shows to be accepted, so
    // it is the form of the header that gets them refused. With two spaces, for example, the right
    // token is there but not directly after the single expected space.
    const std::vector<Case> cases = {
        {"no header", {}, 401},
        {"lower-case scheme", {{"Authorization", "bearer " + api.token}}, 401},
        {"other scheme", {{"Authorization", "Basic " + api.token}}, 401},
        {"no space", {{"Authorization", "Bearer" + api.token}}, 401},
        {"empty token", {{"Authorization", "Bearer "}}, 401},
        {"two spaces", {{"Authorization", "Bearer  " + api.token}}, 401},
        {"byte above 126", {{"Authorization", "Bearer " + api.token + "\xC3\xA9"}}, 401},
        {"previous token", {{"Authorization", "Bearer " + old_token}}, 401},
        {"current token", {{"Authorization", "Bearer " + api.token}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* path : {"channels", "workspaces", "staff", "bridge-entry"}) {
            auto r = api.call("GET", std::string("/api/plugin-host/") + path, "", c.headers);
            EXPECT_EQ(r.status, c.status) << path;
            // The refusal reads the same whatever is wrong with the header, so a caller cannot
            // tell a malformed one from an outdated one.
            if (c.status == 401) {
                EXPECT_EQ(r.body, kRefused);
            }
        }
        // No channel has this id, yet the good token gets 200, because deleting an unknown channel
        // counts as success.
        auto del = api.call("DELETE", "/api/plugin-host/channels/none", "", c.headers);
        EXPECT_EQ(del.status, c.status);
    }
    // A stopped plugin keeps its token; a removed one does not.
    api.manager->stop("echo");
    EXPECT_EQ(api.host("GET", "staff").status, 200u);
    ASSERT_TRUE(api.manager->uninstall("echo"));
    // The token is the one that passed two lines earlier, so only the removal of the plugin can
    // explain the refusal.
    EXPECT_EQ(api.host("GET", "staff").body, kRefused);
}

TEST(PluginHostAuth, TheBodyIsReadBeforeTheToken)
{
    HostApi api;
    auto r = api.call("POST", "/api/plugin-host/inbound", "{not json", {{"Authorization", "Bearer wrong"}});
    // Both the body and the token are wrong here, and the answer is about the body. With a
    // well-formed body, as in the next request, the same wrong token gets the refusal.
    EXPECT_EQ(r.status, 400u);
    EXPECT_NE(r.body, kRefused);
    EXPECT_EQ(api.call("POST", "/api/plugin-host/events", R"({"event": "x"})", {{"Authorization", "Bearer wrong"}})
                  .body,
              kRefused);
}

TEST(PluginHostInbound, MessagesEnterTheInboundBus)
{
    HostApi api;
    api.add_channel("chat-1", "chatbox", "ws-a", /*enabled=*/false);
    // Subscribed before the first post, so that the message is waiting when next() asks for it.
    auto rx = api.app->connectors->subscribe_inbound();

    // Takes one message off the bus and returns a copy. The ten seconds bound the wait, so a
    // message that never comes fails the test instead of hanging it. It throws because ASSERT
    // macros need a function that returns void.
    auto next = [&]() -> connectors::InboundMessage {
        auto item = rx.recv(10s);
        if (!item)
            throw std::runtime_error("nothing published");
        auto* ev = std::get_if<connectors::InboundEventPtr>(&*item);
        if (!ev || !(*ev)->as_message())
            throw std::runtime_error("not a message");
        return *(*ev)->as_message();
    };

    // A disabled channel is accepted: dropping is the router's work.
    EXPECT_EQ(api.host_json("POST", "inbound", R"({
        "channel_id": "chat-1", "peer": "p1", "text": "hello", "platform_msg_id": "m1",
        "peer_title": "Pat", "peer_uid": "u1", "message_id": "id1", "sender_uid": "ignored",
        "peer_aliases": ["pat", 3, "", null],
        "attachments": [{"filename": "a.png", "size": 12}, {"size": -1, "content_type": 5}, "bare", {"size": 1.5}]
    })"),
              Json({{"ok", true}}));
    auto m = next();
    EXPECT_EQ(m.channel_id, "chat-1");
    // The request named no workspace, so this one comes from the stored channel.
    EXPECT_EQ(m.workspace, "ws-a");
    EXPECT_EQ(m.peer, "p1");
    EXPECT_EQ(m.text, "hello");
    EXPECT_EQ(m.platform_msg_id, "m1");
    EXPECT_EQ(m.peer_title, "Pat");
    EXPECT_EQ(m.peer_uid, "u1");
    EXPECT_EQ(m.message_id, "id1");
    // The request did send a sender_uid, but the route does not pass it on.
    EXPECT_EQ(m.sender_uid, "");
    EXPECT_FALSE(m.mentioned);
    // From "pat", 3, "" and null only the texts survive, and an empty text is still a text.
    EXPECT_EQ(m.peer_aliases, (std::vector<std::string>{"pat", ""}));
    ASSERT_EQ(m.attachments.size(), 4u);
    // The missing content type becomes an empty text, while name and size are kept as sent.
    EXPECT_EQ(m.attachments[0], (connectors::AttachmentMeta{"a.png", "", 12}));
    // A malformed entry is replaced by defaults, not dropped, so the count stays at four. A
    // negative size, a fractional size and an entry that is no object all end as "attachment" with
    // size 0.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(m.attachments[i], (connectors::AttachmentMeta{"attachment", "", 0}));

    // A workspace given is used as it stands; an empty one falls back.
    EXPECT_EQ(api.host("POST", "inbound", R"({"channel_id": "chat-1", "workspace": "ws-b"})").status, 200u);
    EXPECT_EQ(next().workspace, "ws-b");
    EXPECT_EQ(api.host("POST", "inbound", R"({"channel_id": "chat-1", "workspace": ""})").status, 200u);
    EXPECT_EQ(next().workspace, "ws-a");

    // Unknown channels publish nothing; a non-text id counts as absent.
    auto unknown = api.host("POST", "inbound", R"({"channel_id": "nope"})");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"ok":false,"error":"unknown channel 'nope'"})");
    EXPECT_EQ(api.host("POST", "inbound", R"({"channel_id": 7})").body,
              R"({"ok":false,"error":"unknown channel ''"})");
    // The three accepted messages were each taken by next(), so anything found here would come
    // from the two requests for unknown channels.
    EXPECT_FALSE(rx.recv(0ms));

    // The acknowledgement means the message is kept on disk: while the
    // inbound journal cannot write (a file where its folder goes) the
    // plugin is answered 503 and nothing is published, so it sends again.
    const auto queue = api.app->data_dir / "data" / "inbound-queue";
    std::filesystem::remove_all(queue);
    // The stream is a temporary that closes at the end of this statement, so the blocking file is
    // complete before the request is sent.
    std::ofstream(queue) << "not a folder";
    auto refused = api.host("POST", "inbound", R"({"channel_id": "chat-1", "text": "again later"})");
    EXPECT_EQ(refused.status, 503u);
    EXPECT_NE(refused.body.find("cannot keep the inbound message"), std::string::npos) << refused.body;
    EXPECT_FALSE(rx.recv(0ms));
    // Clears the way for the folder again. The same message is then accepted without a restart, so
    // a failed write leaves no lasting state behind.
    std::filesystem::remove(queue);
    EXPECT_EQ(api.host("POST", "inbound", R"({"channel_id": "chat-1", "text": "again later"})").status, 200u);
    EXPECT_EQ(next().text, "again later");

    // Nobody listening: still accepted.
    rx = connectors::InboundReceiver();
    EXPECT_EQ(api.host("POST", "inbound", R"({"channel_id": "chat-1"})").status, 200u);
}

TEST(PluginHostEvents, EventsReachTheGlobalChannelAndKeepTheDeviceSet)
{
    HostApi api;
    auto rx = events::subscribe_global(api.app->events);
    // Returns a copy of the set, so the lock is held only while copying and not during the next
    // request.
    auto devices = [&] { return *api.app->mobile_devices->lock(); };
    auto emitted = [&]() -> std::pair<std::string, Json> {
        auto e = rx.try_next();
        return e ? std::pair{e->type, e->data} : std::pair{std::string("<none>"), Json()};
    };

    EXPECT_EQ(api.host_json("POST", "events", R"({"event": "weather.changed"})"), Json({{"ok", true}}));
    // Missing data becomes an empty object, while an explicit null, as in the next request, is
    // passed on as null.
    EXPECT_EQ(emitted(), (std::pair<std::string, Json>{"weather.changed", Json::object()}));
    EXPECT_EQ(api.host("POST", "events", R"({"event": "x", "data": null})").status, 200u);
    EXPECT_EQ(emitted(), (std::pair<std::string, Json>{"x", nullptr}));

    const std::string on = R"({"event": "mobile.device.connected", "data": {"device_id": "d1"}})";
    EXPECT_EQ(api.host("POST", "events", on).status, 200u);
    EXPECT_EQ(api.host("POST", "events", on).status, 200u);
    // The device connected twice but is held once, so a single disconnect is enough to remove it
    // below.
    EXPECT_EQ(devices(), (std::set<std::string>{"d1"}));
    EXPECT_EQ(api.host("POST", "events", R"({"event": "Mobile.Device.Disconnected", "data": {"device_id": "d1"}})")
                  .status,
              200u);
    // Event names are matched with their case, so the capitalised disconnect did not touch the
    // set.
    EXPECT_EQ(devices(), (std::set<std::string>{"d1"}));
    EXPECT_EQ(api.host("POST", "events", R"({"event": "mobile.device.disconnected", "data": {"device_id": "d1"}})")
                  .status,
              200u);
    EXPECT_TRUE(devices().empty());
    // All four device events were forwarded in the order sent, including the repeated one and the
    // one that changed nothing. Reading them here also empties the queue for the last check of
    // this test.
    for (const char* type : {"mobile.device.connected", "mobile.device.connected", "Mobile.Device.Disconnected",
                             "mobile.device.disconnected"})
        EXPECT_EQ(emitted().first, type);

    // An empty name, a name that is no text and a missing name are all treated as no name at all.
    for (const char* body : {R"({"event": ""})", R"({"event": 3})", R"({"data": {}})"}) {
        auto r = api.host("POST", "events", body);
        EXPECT_EQ(r.status, 400u) << body;
        EXPECT_EQ(r.body, R"({"ok":false,"error":"event required"})");
    }
    EXPECT_EQ(emitted().first, "<none>");
}

TEST(PluginHostChannels, ListUpsertAndDelete)
{
    HostApi api;
    api.add_channel("b", "chatbox", "ws");
    api.add_channel("a", "telegram", "ws");
    api.add_channel("c", "ChatBox", "ws");

    auto ids = [&](const std::string& query) {
        std::vector<std::string> out;
        // Kept in a variable because looping over a part of a temporary would leave the loop with
        // a dangling reference.
        Json answer = api.host_json("GET", "channels" + query);
        for (auto& c : answer["channels"])
            out.push_back(c["id"]);
        return out;
    };
    // Sorted by id, although the channels were added as b, a, c.
    EXPECT_EQ(ids(""), (std::vector<std::string>{"a", "b", "c"}));
    // An empty filter counts as no filter. A filled one must match with its case, so "chatbox"
    // finds b but not c, whose connector is "ChatBox".
    EXPECT_EQ(ids("?connector="), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids("?connector=chatbox"), (std::vector<std::string>{"b"}));

    auto no_id = api.host("PUT", "channels", R"({"connector": "chatbox"})");
    EXPECT_EQ(no_id.status, 400u);
    EXPECT_EQ(parse_json(no_id.body)->at("error"), "invalid channel: missing field `id`");
    // Unlike the missing id above, these bodies pass the parser and fail a later check, hence the
    // other message.
    for (const char* body : {R"({"id": "x"})", R"({"id": "", "connector": "chatbox"})"}) {
        auto r = api.host("PUT", "channels", body);
        EXPECT_EQ(r.status, 400u) << body;
        EXPECT_EQ(r.body, R"({"ok":false,"error":"channel needs id + connector"})");
    }

    // Replaced whole, also under another connector; capabilities filled in
    // only for kinds that no plugin or remote socket serves.
    EXPECT_EQ(api.host_json("PUT", "channels", R"({"id": "b", "connector": "telegram", "title": "T"})"),
              Json({{"ok", true}, {"id", "b"}}));
    auto b = api.app->connectors->channels().lock()->get("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->connector, "telegram");
    // The channel had the workspace "ws" before. The new body does not name one, and the old value
    // is not carried over.
    EXPECT_EQ(b->workspace, "");
    EXPECT_EQ(b->capabilities, connectors::discover_capabilities(*b, api.manager.get()));
    // Two empty results would also be equal, so this makes sure that at least one of the lists
    // holds something.
    EXPECT_FALSE(b->capabilities.inputs.empty() && b->capabilities.outputs.empty() &&
                 b->capabilities.interfaces.empty());
    EXPECT_EQ(api.host("PUT", "channels", R"({"id": "p", "connector": "chatbox"})").status, 200u);
    auto p = api.app->connectors->channels().lock()->get("p");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->capabilities.inputs.empty() && p->capabilities.outputs.empty() &&
                p->capabilities.interfaces.empty());
    // Read from disk, because the store in memory could be right while nothing was saved.
    auto file = parse_json(read_text(connectors::channels_path(api.dir.path)));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->contains("p"));

    EXPECT_EQ(api.host_json("DELETE", "channels/p"), Json({{"ok", true}, {"id", "p"}}));
    // Deleting an id that was never there gets the same answer, so a plugin can repeat a delete
    // freely.
    EXPECT_EQ(api.host_json("DELETE", "channels/never"), Json({{"ok", true}, {"id", "never"}}));
    EXPECT_FALSE(api.app->connectors->channels().lock()->get("p"));
    EXPECT_FALSE(parse_json(read_text(connectors::channels_path(api.dir.path)))->contains("p"));

    // A channels file that cannot be written is reported, not answered ok.
    // (A folder in its place: the write's rename fails, also for root.)
    auto file_path = connectors::channels_path(api.dir.path);
    fs::remove(file_path);
    // Writing a file below this path turns the path itself into a folder. The old file had to go
    // first, as it would have blocked that.
    write_text(file_path / "keep", "");
    auto put = api.host("PUT", "channels", R"({"id": "q", "connector": "chatbox"})");
    // Channel "a" is still stored, so this delete really has to write the file.
    auto del = api.host("DELETE", "channels/a");
    EXPECT_EQ(put.status, 500u) << put.body;
    EXPECT_EQ(parse_json(put.body)->at("ok"), false);
    EXPECT_EQ(del.status, 500u) << del.body;
    EXPECT_EQ(parse_json(del.body)->at("ok"), false);
}

TEST(PluginHostLookups, WorkspacesStaffAndBridgeEntry)
{
    HostApi api;
    ASSERT_TRUE(api.app->workspaces().lock()->create_workspace_for("Other", (api.dir.path / "o").string(), "acme"));
    ASSERT_TRUE(api.app->workspaces().lock()->create_workspace("Mine", (api.dir.path / "m").string()));
    staff::StaffWriteRequest s;
    s.name = "zed";
    s.title = "";  // the staff store shows the name then
    ASSERT_TRUE(api.app->staff().lock()->create(s));
    // The request object is reused, so every field that should differ from the first member is set
    // again.
    s.name = "amy";
    s.title = "Lead";
    s.company = "acme";
    ASSERT_TRUE(api.app->staff().lock()->create(s));

    auto ws = api.host_json("GET", "workspaces");
    ASSERT_EQ(ws["ok"], true);
    // Collected into a set and checked by name, so neither the order nor further workspaces
    // matter. One has a company and the other does not, and both must be listed.
    std::set<std::string> names;
    for (auto& w : ws["workspaces"]) {
        EXPECT_EQ(w["builtin"], false);
        names.insert(w["name"]);
    }
    EXPECT_TRUE(names.contains("Other"));
    EXPECT_TRUE(names.contains("Mine"));

    // Ordered by name, not by creation, since zed was created first. Only name and title are given
    // out, so amy's company does not appear.
    EXPECT_EQ(api.host_json("GET", "staff"),
              Json({{"ok", true},
                    {"staff", Json::array({Json{{"name", "amy"}, {"title", "Lead"}},
                                           Json{{"name", "secretary"}, {"title", "Secretary"}},  // built in
                                           Json{{"name", "zed"}, {"title", "zed"}}})}}));
    // Before a relay session exists both keys are present and null, so a plugin can tell "not
    // connected yet" from a missing answer.
    EXPECT_EQ(api.host("GET", "bridge-entry").body, R"({"ok":true,"api_entry":null,"stream_entry":null})");
    // Once the relay session holds its entry ids, they are the answer.
    api.app->connectors->bridge().api_entry.set("api-7");
    api.app->connectors->bridge().stream_entry.set("stream-8");
    EXPECT_EQ(api.host("GET", "bridge-entry").body, R"({"ok":true,"api_entry":"api-7","stream_entry":"stream-8"})");
}

}  // namespace
}  // namespace pelunox::test
