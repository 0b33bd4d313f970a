// Remote mode on installation A: the switch and its status, which requests
// stay local, what a forwarded call carries to the relay's webhook entry and
// what comes back, and the event streams relayed from its socket entry.

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "api/middleware.hpp"
#include "api/remote/remote_mode.hpp"
#include "api/remote_fixture.hpp"
#include "support/ports.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;

Json share_b(std::string api_entry = "e1", Json secret = "s3")
{
    return Json{{"service", "b"}, {"api_entry", api_entry}, {"stream_entry", "s1"}, {"api_secret", secret},
                {"name", "B's desk"}};
}

Json body_of(const HttpResult& r)
{
    auto v = parse_json(r.body);
    return v ? *v : Json();
}

TEST(RemoteModeSwitch, ActivationStatusAndDeactivation)
{
    RemoteApi a;
    Json second = share_b("e2");
    a.shares({Json{{"service", "c"}, {"stream_entry", "s"}}, share_b(), second, Json{{"name", "no service"}}});
    auto post = [&](const std::string& path, const std::string& body) {
        return a.call("POST", path, body, {{"Content-Type", "application/json"}});
    };

    EXPECT_EQ(a.call("GET", "/api/remote/status").body, R"({"active":false})");
    // Nothing found, or a share without an API entry: the state stays off.
    auto missing = post("/api/remote/activate", R"({"service":"B"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"remote app not found"})");
    auto no_entry = post("/api/remote/activate", R"({"service":"c"})");
    EXPECT_EQ(no_entry.status, 503);
    EXPECT_EQ(no_entry.body, R"j({"error":"remote app has no API entry (offline or old version)"})j");
    EXPECT_EQ(a.call("GET", "/api/remote/status").body, R"({"active":false})");
    EXPECT_EQ(a.call("POST", "/api/remote/activate", R"({"service":"b"})").status, 415);
    EXPECT_EQ(post("/api/remote/activate", R"({"name":"b"})").status, 422);
    EXPECT_EQ(post("/api/remote/activate", R"({"service":)").status, 400);

    // The first share of a service in list order is the one used.
    auto on = post("/api/remote/activate", R"({"service":"b","extra":1})");
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(on.body, (Json{{"ok", true}, {"service", "b"}, {"share", share_b()}}.dump()));
    EXPECT_EQ(a.app->active_remote.get(), std::optional<std::string>("b"));
    EXPECT_EQ(post("/api/remote/activate", R"({"service":"c"})").status, 503);
    EXPECT_EQ(a.app->active_remote.get(), std::optional<std::string>("b"));
    EXPECT_EQ(a.call("GET", "/api/remote/status").body,
              (Json{{"active", true}, {"service", "b"}, {"share", share_b()}}.dump()));

    // The share went away: still on, with no share to show.
    a.shares({});
    EXPECT_EQ(a.call("GET", "/api/remote/status").body, R"({"active":true,"service":"b","share":null})");
    EXPECT_EQ(a.call("POST", "/api/remote/deactivate").body, R"({"ok":true})");
    EXPECT_EQ(a.call("POST", "/api/remote/deactivate").body, R"({"ok":true})");
    EXPECT_EQ(a.call("GET", "/api/remote/status").body, R"({"active":false})");
}

TEST(RemoteModeRouting, LocalPaths)
{
    struct Case {
        const char* path;
        bool local;
    };
    const Case cases[] = {
        {"/api/remote", true},           {"/api/remote/status", true},     {"/api/remotes", false},
        {"/api/settings/bridge", true},  {"/api/settings/bridgework", true}, {"/api/settings/bridge/deploy", true},
        {"/api/bridge", false},          {"/api/bridge/shares", true},     {"/api/pelunox/login", true},
        {"/api/pelunox", false},         {"/api/health", true},            {"/api/healthz", false},
        {"/api/health/x", false},        {"/api/reports", true},           {"/api/reports/x", false},
        {"/api/shutdown", true},         {"/api/sessions", false},         {"/api/plugin-host/channels", true},
        {"/api/plugin-host", false},     {"/api/Remote/status", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api::remote::remote_mode_local_path(c.path), c.local) << c.path;
}

// Which requests reach the remote app and which this installation answers.
TEST(RemoteModeRouting, WhatIsForwardedAndWhatStaysLocal)
{
    WebhookStandIn relay;
    RemoteApi a;
    a.relay_at(relay.port());
    a.shares({share_b()});
    a.activate("b");

    struct Case {
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* forwarded_as;  // null: answered here
    };
    const Case cases[] = {
        {"GET", "/api/sessions?limit=5", {}, "/webhook/e1/api/sessions?limit=5"},
        {"GET", "/api/", {}, "/webhook/e1/api/"},
        {"GET", "/api/reports/x", {}, "/webhook/e1/api/reports/x"},
        {"GET", "/api/groups/g1/events", {}, "/webhook/e1/api/groups/g1/events"},
        {"GET", "/api/sessions/a/b/events", {}, "/webhook/e1/api/sessions/a/b/events"},
        {"GET", "/api/health", {}, nullptr},
        {"GET", "/api/remote/status", {}, nullptr},
        {"GET", "/api", {}, nullptr},
        {"GET", "/apix", {}, nullptr},
        {"GET", "/api/sessions", {{"x-pelunox-internal", "1"}}, nullptr},
        {"GET", "/api/sessions", {{"x-pelunox-internal", "true"}}, "/webhook/e1/api/sessions"},
        // Local plugins' callbacks are this installation's business.
        {"GET", "/api/plugin-host/channels", {}, nullptr},
        {"POST", "/api/plugin-host/inbound", {}, nullptr},
        // Requests the checks refuse are never forwarded, nor preflights.
        {"GET", "/api/sessions", {{"Origin", "http://evil.example"}}, nullptr},
        {"GET", "/api/sessions", {{"Host", "evil.example"}}, nullptr},
        {"OPTIONS", "/api/sessions", {{"Origin", "http://127.0.0.1:1"}}, nullptr},
    };
    for (const auto& c : cases) {
        size_t before = relay.calls().size();
        auto r = a.call(c.method, c.target, {}, c.headers);
        auto calls = relay.calls();
        if (c.forwarded_as) {
            ASSERT_EQ(calls.size(), before + 1) << c.target;
            EXPECT_EQ(calls.back().target, c.forwarded_as);
            EXPECT_EQ(r.status, 200) << c.target;
        } else {
            EXPECT_EQ(calls.size(), before) << c.method << " " << c.target;
        }
    }
    // The plugin-host answer is the local token check's.
    EXPECT_EQ(a.call("GET", "/api/plugin-host/channels").status, 401);

    // Remote mode off: nothing is forwarded, the event stream included.
    a.app->active_remote.set(std::nullopt);
    size_t forwarded = relay.calls().size();
    EXPECT_EQ(a.call("GET", "/api/sessions").status, 200);
    SseClient events(a.port(), "/api/events");
    EXPECT_EQ(events.status, 200);
    events.close();
    EXPECT_EQ(relay.calls().size(), forwarded);
}

TEST(RemoteModeRouting, WithAPasswordOnlyAuthenticatedRequestsAreForwarded)
{
    WebhookStandIn relay;
    api::SecurityOptions security;
    security.password = "pw";
    RemoteApi a({}, security);
    a.relay_at(relay.port());
    a.shares({share_b()});
    a.activate("b");

    EXPECT_EQ(a.call("GET", "/api/sessions").status, 401);
    EXPECT_EQ(a.call("GET", "/api/sessions", {}, {{"Authorization", "Basic Oml3cm9uZw=="}}).status, 401);
    EXPECT_TRUE(relay.calls().empty());
    auto r = a.call("GET", "/api/sessions", {}, {{"Authorization", api::basic_auth_value("pw")}});
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(relay.calls().size(), 1u);
    // This installation's password never leaves it.
    EXPECT_FALSE(relay.calls()[0].headers.has("authorization"));
}

TEST(RemoteForwarding, WhatTheWebhookGetsAndWhatComesBack)
{
    WebhookStandIn relay;
    RemoteApi a;
    // A relay address with trailing slashes still gives one slash before
    // "webhook".
    a.relay_at(relay.port(), "//");
    a.shares({share_b(), Json{{"service", "empty-secret"}, {"api_entry", "e2"}, {"api_secret", ""}},
              Json{{"service", "number-secret"}, {"api_entry", "e3"}, {"api_secret", 7}}});
    a.activate("b");

    struct Case {
        const char* method;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"GET", "", {{"Cookie", "k=v"}, {"Authorization", "Bearer t"}, {"x-company-id", "acme"}}},
        {"POST", R"({"a":1})", {{"Content-Type", "application/json"}, {"x-entry-secret", "forged"}}},
        {"POST", "", {}},
        {"PUT", "text", {{"Content-Type", "text/plain"}}},
        {"PATCH", "{}", {{"Content-Type", "application/merge-patch+json"}}},
        {"DELETE", "", {}},
        {"PROPFIND", "", {}},
    };
    for (const auto& c : cases) {
        auto r = a.call(c.method, "/api/things/1?x=%20y&z", c.body, c.headers);
        EXPECT_EQ(r.status, 200) << c.method;
        auto seen = relay.last();
        ASSERT_TRUE(seen) << c.method;
        EXPECT_EQ(seen->method, c.method);
        EXPECT_EQ(seen->target, "/webhook/e1/api/things/1?x=%20y&z");
        EXPECT_EQ(seen->body, c.body);
        EXPECT_EQ(*seen->headers.find("x-entry-secret"), "s3") << c.method;
        for (std::string dropped : {"cookie", "authorization", "x-company-id"})
            EXPECT_FALSE(seen->headers.has(dropped)) << dropped;
        const std::string* type = seen->headers.find("content-type");
        if (c.headers.empty() || c.headers[0].first != "Content-Type")
            EXPECT_EQ(type, nullptr) << c.method;
        else
            EXPECT_EQ(type ? *type : "", c.headers[0].second);
    }

    // A relay named by its host name is reached as well.
    a.relay_url(fmt::format("ws://localhost:{}", relay.port()));
    EXPECT_EQ(a.call("GET", "/api/by-name").status, 200);
    EXPECT_EQ(relay.last()->target, "/webhook/e1/api/by-name");
    a.relay_at(relay.port());

    // No secret to send: no header at all.
    for (std::string service : {"empty-secret", "number-secret"}) {
        a.activate(service);
        a.call("GET", "/api/x");
        EXPECT_FALSE(relay.last()->headers.has("x-entry-secret")) << service;
    }
    a.activate("b");

    // The remote app's status and body come back; only its content type is
    // passed on, "application/json" when it gave none.
    relay.answer({409, "application/problem+json", R"({"error":"busy"})"});
    auto conflict = a.call("POST", "/api/sessions/s/chat", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, R"({"error":"busy"})");
    EXPECT_EQ(conflict.header("content-type"), "application/problem+json");
    relay.answer({201, std::nullopt, "made"});
    auto made = a.call("POST", "/api/x", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(made.status, 201);
    EXPECT_EQ(made.body, "made");
    EXPECT_EQ(made.header("content-type"), "application/json");
}

TEST(RemoteForwarding, TheRelaysOwnWordOnAShareOnItsWayBackIsReconnecting)
{
    // A relay that no longer knows the share's entry (it started again, or
    // the owner is back with new entries) or whose owner is offline: the
    // share is on its way back. The remote app's own 404 and 502 come back
    // as they are.
    WebhookStandIn relay;
    RemoteApi a;
    a.relay_at(relay.port());
    a.shares({share_b()});
    a.activate("b");
    const std::string reconnecting = Json{{"error", api::remote::kReconnecting}}.dump();
    struct Case {
        unsigned relay_status;
        std::string relay_body;
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {404, R"({"error":"unknown entry"})", 503, reconnecting},
        {502, R"({"error":"manager offline"})", 503, reconnecting},
        {404, R"({"error":"no such session"})", 404, R"({"error":"no such session"})"},
        {404, R"({"error":"unknown entry","id":"x"})", 404, R"({"error":"unknown entry","id":"x"})"},
        {502, R"({"error":"unknown entry"})", 502, R"({"error":"unknown entry"})"},
        {500, R"({"error":"manager offline"})", 500, R"({"error":"manager offline"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay_body + " " + std::to_string(c.relay_status));
        a.shares({share_b()});
        relay.answer({c.relay_status, "application/json", c.relay_body});
        auto r = a.call("GET", "/api/sessions/s1");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // On the relay's word the share waits, marked, for entries other
        // than the dead one; later calls hear so without asking the relay.
        Json share = a.app->connectors->bridge().shares.get().at(0);
        EXPECT_EQ(share.value("reconnecting", false), c.status == 503) << share.dump();
        if (c.status == 503) {
            EXPECT_EQ(share["dead_entry"], "e1");
            const size_t asked = relay.calls().size();
            EXPECT_EQ(a.call("GET", "/api/sessions/s1").status, 503);
            EXPECT_EQ(relay.calls().size(), asked);
        }
    }

    // A share whose owner ended the connection is not on its way back: the
    // relay's not knowing its entry comes back as it is, its owner being
    // offline still as reconnecting.
    a.shares({share_b()});
    a.app->connectors->bridge().ended_shares.set({"b"});
    relay.answer({404, "application/json", R"({"error":"unknown entry"})"});
    auto gone = a.call("GET", "/api/sessions/s1");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, R"({"error":"unknown entry"})");
    relay.answer({502, "application/json", R"({"error":"manager offline"})"});
    EXPECT_EQ(a.call("GET", "/api/sessions/s1").status, 503);
}

TEST(RemoteForwarding, BodiesUpTo16MiB)
{
    WebhookStandIn relay;
    RemoteApi a;
    a.relay_at(relay.port());
    a.shares({share_b()});
    a.activate("b");
    std::string body(16u << 20, 'x');
    auto exact = a.call("PUT", "/api/files/big", body, {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(exact.status, 200);
    ASSERT_TRUE(relay.last());
    EXPECT_EQ(relay.last()->body.size(), body.size());
    body += 'x';
    auto over = a.call("PUT", "/api/files/big", body, {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, R"({"error":"body too large"})");
    EXPECT_EQ(relay.calls().size(), 1u);
    // The route that names the remote app takes the same bodies.
    a.app->active_remote.set(std::nullopt);
    body.pop_back();
    EXPECT_EQ(a.call("PUT", "/api/remote/b/api/files/big", body).status, 200);
    EXPECT_EQ(relay.calls().size(), 2u);
}

// A path segment the user interface sends stays one segment of the same
// entry: nothing decoded on the way turns into a slash, a query, a fragment
// or a step up.
TEST(RemoteForwarding, HostilePathsAndEntryIdsStayInTheirEntry)
{
    WebhookStandIn relay;
    RemoteApi a;
    a.relay_at(relay.port());
    a.shares({share_b(), Json{{"service", "bad"}, {"api_entry", "../e1"}},
              Json{{"service", "query"}, {"api_entry", "e1?x=1"}}, Json{{"service", "blank"}, {"api_entry", ""}}});
    a.activate("b");

    struct Case {
        std::string target;
        const char* forwarded_as;  // null: refused with 400
    };
    const Case cases[] = {
        {"/api/a%2F..%2Fb", "/webhook/e1/api/a%2F..%2Fb"},
        {"/api/x%3Fy/z", "/webhook/e1/api/x%3Fy/z"},
        {"/api/x%23y", "/webhook/e1/api/x%23y"},
        {"/api/caf%C3%A9%20bar", "/webhook/e1/api/caf%C3%A9%20bar"},
        {"/api///sessions", "/webhook/e1/api/sessions"},
        {"/api/a/../../b", nullptr},
        {"/api/a/%2E%2E/b", nullptr},
        {"/api/./x", nullptr},
        {"/api/%2e", nullptr},
        {"/api/%FF", nullptr},
    };
    for (const auto& via : {std::string(""), std::string("/remote/b/api")}) {
        if (!via.empty())
            a.app->active_remote.set(std::nullopt);
        for (const auto& c : cases) {
            std::string target = "/api" + via + c.target.substr(4);
            size_t before = relay.calls().size();
            auto r = a.call("GET", target);
            if (c.forwarded_as) {
                ASSERT_EQ(relay.calls().size(), before + 1) << target;
                EXPECT_EQ(relay.last()->target, c.forwarded_as) << target;
            } else {
                EXPECT_EQ(r.status, 400) << target;
                EXPECT_EQ(relay.calls().size(), before) << target;
            }
        }
    }

    // An entry id that is not a plain name is never joined to a URL.
    for (std::string service : {"bad", "query", "blank"}) {
        auto r = a.call("GET", "/api/remote/" + service + "/api/x");
        EXPECT_EQ(r.status, 502) << service;
        EXPECT_EQ(r.body, R"({"error":"remote app has an invalid API entry"})");
    }
    EXPECT_EQ(a.call("GET", "/api/remote/nobody/api/x").body, R"({"error":"remote app not found"})");
}

using tcp = asio::ip::tcp;

// A one-shot HTTP server that sends a head promising more body than it
// sends, then hangs up.
class BrokenBodyServer {
public:
    BrokenBodyServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec)
                return;
            char buf[4096];
            s.read_some(asio::buffer(buf), ec);
            std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 100\r\n\r\nabc";
            asio::write(s, asio::buffer(head), ec);
            s.close(ec);
        });
    }
    ~BrokenBodyServer()
    {
        boost::system::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    unsigned short port = 0;

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

TEST(RemoteForwarding, RelayDownAndUnreadableAnswersGive502)
{
    RemoteApi a;
    a.shares({share_b()});
    a.activate("b");
    a.relay_at(free_port());
    auto down = a.call("GET", "/api/sessions?token=abc");
    EXPECT_EQ(down.status, 502);
    auto error = body_of(down)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("bridge unreachable: ")) << error;
    EXPECT_EQ(error.find("token=abc"), std::string::npos) << error;

    BrokenBodyServer broken;
    a.relay_at(broken.port);
    auto cut = a.call("GET", "/api/sessions");
    EXPECT_EQ(cut.status, 502);
    EXPECT_TRUE(body_of(cut)["error"].get<std::string>().starts_with("remote answer unreadable: ")) << cut.body;

    // No share for the active remote, or one without an API entry.
    a.shares({Json{{"service", "b"}}});
    EXPECT_EQ(a.call("GET", "/api/x").status, 503);
    a.shares({});
    EXPECT_EQ(a.call("GET", "/api/x").body, R"({"error":"remote app not found"})");
}

// ---------------------------------------------------------------- streams

struct StreamSetup {
    SocketStandIn relay;
    RemoteApi a;
    explicit StreamSetup(api::remote::RemoteOptions options = {}) : a(options)
    {
        a.relay_at(relay.port);
        a.shares({Json{{"service", "b"}, {"api_entry", "e1"}, {"stream_entry", "s1"}, {"api_secret", "a+b&c=d"}}});
        a.activate("b");
    }
};

std::string outbound(const Json& body) { return Json{{"type", "channel.outbound"}, {"body", body}}.dump(); }

TEST(RemoteStreams, FramesBecomeEventsOfTheGlobalStream)
{
    StreamSetup s;
    SseClient client(s.a.port(), "/api/events?since=5");
    ASSERT_EQ(client.status, 200);
    EXPECT_EQ(client.content_type, "text/event-stream");
    // The secret travels percent-encoded in the query; nothing of the query
    // is passed on. The stand-in notes the socket once its handshake is done,
    // which may come after the stream's headers.
    ASSERT_TRUE(wait_until([&] { return !s.relay.targets().empty(); }));
    ASSERT_EQ(s.relay.targets(), std::vector<std::string>{"/socket/s1?secret=a%2Bb%26c%3Dd"});
    ASSERT_TRUE(wait_until([&] { return !s.relay.frames(0).empty(); }));
    EXPECT_EQ(s.relay.frames(0)[0], R"({"type":"subscribe_global"})");

    // Ignored: other frame types (also differing in case or by a space), a
    // frame without a body, a text that is not JSON, binary frames, and an
    // event type that could not stand on one line.
    s.relay.send_text(0, R"({"type":"channel.inbound","body":{"event":"x"}})");
    s.relay.send_text(0, R"({"type":"Channel.outbound","body":{"event":"x"}})");
    s.relay.send_text(0, R"({"type":"channel.outbound ","body":{"event":"x"}})");
    s.relay.send_text(0, R"({"type":"channel.outbound"})");
    s.relay.send_text(0, "not json");
    s.relay.send_binary(0, outbound({{"event", "binary"}}));
    s.relay.send_text(0, outbound({{"event", "two\nlines"}, {"data", 1}}));
    s.relay.send_text(0, outbound({{"event", "cr\rhere"}, {"data", 1}}));
    s.relay.ping(0, "beat-1");

    struct Want {
        Json body;
        const char* event;
        const char* data;
    };
    const Want wants[] = {
        {{{"event", "session.updated"}, {"data", {{"id", "s"}, {"n", 1}}}}, "session.updated", R"({"id":"s","n":1})"},
        {{{"event", "message.updated"}, {"data", R"({"a": [1, 2]})"}}, "message.updated", R"({"a":[1,2]})"},
        {{{"event", "note"}, {"data", "plain text\nwith a break"}}, "note", R"("plain text\nwith a break")"},
        {{{"data", 3}}, "message", "3"},
        {{{"event", 5}}, "message", "null"},
    };
    for (const auto& w : wants)
        s.relay.send_text(0, outbound(w.body));
    for (const auto& w : wants) {
        auto frame = client.next();
        ASSERT_TRUE(frame) << w.event;
        EXPECT_EQ(frame->event, w.event);
        EXPECT_EQ(frame->data, w.data);
        EXPECT_FALSE(frame->id.empty());
        EXPECT_EQ(frame->id.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_TRUE(wait_until([&] { return s.relay.pongs(0) == std::vector<std::string>{"beat-1"}; }));

    // The relay ends the socket: the local stream ends.
    s.relay.close(0);
    EXPECT_FALSE(client.next(10s));
}

TEST(RemoteStreams, SessionStreamsSubscribeAndUnsubscribeWhenTheClientLeaves)
{
    StreamSetup s;
    for (const std::string& target : {std::string("/api/sessions/abc/events"),
                                      std::string("/api/remote/b/api/sessions/abc/events")}) {
        size_t n = s.relay.count();
        SseClient client(s.a.port(), target);
        ASSERT_EQ(client.status, 200) << target;
        ASSERT_TRUE(wait_until([&] { return s.relay.frames(n).size() == 1; }));
        EXPECT_EQ(s.relay.frames(n)[0], R"({"type":"subscribe","sid":"abc"})");
        s.relay.send_text(n, outbound({{"event", "part"}, {"data", {{"k", "v"}}}}));
        auto frame = client.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->event, "part");
        client.close();
        ASSERT_TRUE(wait_until([&] { return s.relay.frames(n).size() == 2; })) << target;
        EXPECT_EQ(s.relay.frames(n)[1], R"({"type":"unsubscribe","sid":"abc"})");
        EXPECT_TRUE(wait_until([&] { return s.relay.closed(n); }));
    }
    // An empty session id is the global stream.
    SseClient global(s.a.port(), "/api/sessions//events");
    ASSERT_TRUE(wait_until([&] { return s.relay.frames(2).size() == 1; }));
    EXPECT_EQ(s.relay.frames(2)[0], R"({"type":"subscribe_global"})");
    global.close();
    ASSERT_TRUE(wait_until([&] { return s.relay.frames(2).size() == 2; }));
    EXPECT_EQ(s.relay.frames(2)[1], R"({"type":"unsubscribe","sid":""})");
}

// The share goes down while its stream is open (its relay session ended,
// or a call found its entry dead): the stream ends and its socket closes,
// even though the socket itself stayed open and quiet.
TEST(RemoteStreams, AStreamEndsWhenItsShareGoesDown)
{
    struct Case {
        const char* what;
        std::function<void(RemoteApi&)> down;
    };
    for (const Case& c :
         {Case{"marked reconnecting",
               [](RemoteApi& a) {
                   a.app->connectors->bridge().shares.with(
                       [](std::vector<Json>& shares) { shares.at(0)["reconnecting"] = true; });
               }},
          Case{"its relay session ended", [](RemoteApi& a) { a.app->connectors->bridge().connected = false; }}}) {
        SCOPED_TRACE(c.what);
        StreamSetup s;
        s.a.app->connectors->bridge().connected = true;
        SseClient client(s.a.port(), "/api/events");
        ASSERT_EQ(client.status, 200);
        ASSERT_TRUE(wait_until([&] { return s.relay.frames(0).size() == 1; }));
        c.down(s.a);
        EXPECT_FALSE(client.next(10s));
        EXPECT_TRUE(wait_until([&] { return s.relay.closed(0); }));
    }
}

TEST(RemoteStreams, KeepAliveAfterAQuietInterval)
{
    StreamSetup s({.keep_alive = 150ms});
    SseClient client(s.a.port(), "/api/events");
    ASSERT_EQ(client.status, 200);
    auto first = client.next(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->comment, "keep-alive");
    EXPECT_TRUE(first->event.empty());
    s.relay.send_text(0, outbound({{"event", "tick"}}));
    auto tick = client.next(5s);
    ASSERT_TRUE(tick);
    // Keep-alives may come before the event; never a heartbeat event.
    while (tick && !tick->comment.empty())
        tick = client.next(5s);
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->event, "tick");
}

TEST(RemoteStreams, OpeningFailures)
{
    SocketStandIn relay;
    RemoteApi a;
    a.shares({Json{{"service", "b"}, {"api_entry", "e1"}}, Json{{"service", "c"}, {"stream_entry", "s/../x"}},
              Json{{"service", "d"}, {"stream_entry", "s1"}, {"api_secret", "hush"}}});
    auto get = [&](const std::string& service) {
        return a.call("GET", "/api/remote/" + service + "/api/sessions/x/events");
    };
    EXPECT_EQ(get("nobody").body, R"({"error":"remote app not found"})");
    auto no_entry = get("b");
    EXPECT_EQ(no_entry.status, 503);
    EXPECT_EQ(no_entry.body, R"j({"error":"remote app has no stream entry (offline or old version)"})j");
    EXPECT_EQ(get("c").status, 502);

    // A remote relay mode with no relay configured.
    std::filesystem::create_directories(a.dir.path / "config");
    a.dir.write("config/bridge.json", R"({"mode":"remote"})");
    auto unconfigured = get("d");
    EXPECT_EQ(unconfigured.status, 503);
    EXPECT_EQ(unconfigured.body, R"({"error":"bridge not configured"})");

    // Nobody listening: the secret appears nowhere in the answer.
    a.relay_at(free_port());
    auto refused = get("d");
    EXPECT_EQ(refused.status, 502);
    EXPECT_TRUE(body_of(refused)["error"].get<std::string>().starts_with("socket connect failed: ")) << refused.body;
    EXPECT_EQ(refused.body.find("hush"), std::string::npos);
    EXPECT_EQ(relay.count(), 0u);
}

}  // namespace
}  // namespace pelunox::test
