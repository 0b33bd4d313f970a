// Two managers on 127.0.0.1 and the fake relay: A works in remote mode on
// B, whose relay session serves B's API and event streams to the relay's
// webhook and socket entries.

#include <gtest/gtest.h>

#include "api/two_managers.hpp"
#include "events/bus.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;

TEST(RemoteModeThroughRelay, AWorksOnBsApi)
{
    TwoManagers m;
    // A session made through A lands in B's store, and A lists B's sessions.
    auto made = m.a.call("POST", "/api/sessions", R"({"title":"made from A"})", {{"Content-Type", "application/json"}});
    ASSERT_EQ(made.status, 200) << made.body;
    auto id = parse_json(made.body)->at("id").get<std::string>();
    EXPECT_TRUE(m.b.api.app->sessions().lock()->get_session(id));
    EXPECT_FALSE(m.a.app->sessions().lock()->get_session(id));
    auto listed = m.a.call("GET", "/api/sessions?limit=50");
    ASSERT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find("made from A"), std::string::npos);

    // B's own errors come back as B gave them.
    auto missing = m.a.call("GET", "/api/sessions/no-such-session");
    EXPECT_EQ(missing.status, m.b.api.call("GET", "/api/sessions/no-such-session").status);
    EXPECT_GE(missing.status, 400u);

    // An encoded step up stays inside the session id at B: it never turns
    // into another of B's routes.
    for (std::string hostile : {"x%2F..%2F..%2Fhealth", "x%3Fy", "x%23y"}) {
        auto r = m.a.call("GET", "/api/sessions/" + hostile);
        EXPECT_EQ(r.status, missing.status) << hostile << " " << r.body;
    }

    // Local paths stay on A: its own health and remote status.
    EXPECT_EQ(parse_json(m.a.call("GET", "/api/remote/status").body)->at("service"), "bee");

    // A wrong secret is the relay's refusal, passed on as it came.
    auto share = m.a.app->connectors->bridge().shares.get();
    share[0]["api_secret"] = "wrong";
    m.a.shares(share);
    EXPECT_GE(m.a.call("GET", "/api/sessions").status, 400u);
}

// The next event of that type within 20 s, passing over others and
// keep-alives.
std::optional<SseFrame> next_named(SseClient& client, const std::string& name)
{
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        auto f = client.next(20s);
        if (!f || f->event == name)
            return f;
    }
    return std::nullopt;
}

TEST(RemoteModeThroughRelay, AFollowsBsEventStreams)
{
    TwoManagers m;
    auto made = m.b.api.call("POST", "/api/sessions", R"({"title":"on B"})");
    auto sid = parse_json(made.body)->at("id").get<std::string>();

    SseClient global(m.a.port(), "/api/events");
    ASSERT_EQ(global.status, 200);
    SseClient session(m.a.port(), "/api/sessions/" + sid + "/events");
    ASSERT_EQ(session.status, 200);
    // Both streams are open end to end once B's own first heartbeat came
    // through; B's events raised from then on reach A.
    ASSERT_TRUE(next_named(global, "__heartbeat"));
    ASSERT_TRUE(next_named(session, "__heartbeat"));

    events::emit_global(m.b.api.app->events, "demo.changed", Json{{"n", 1}, {"text", "two\nlines"}});
    auto g = next_named(global, "demo.changed");
    ASSERT_TRUE(g);
    EXPECT_EQ(parse_json(g->data), (Json{{"n", 1}, {"text", "two\nlines"}}));

    events::emit(m.b.api.app->events, sid, "session.updated", Json{{"id", sid}});
    auto s = next_named(session, "session.updated");
    ASSERT_TRUE(s);
    EXPECT_EQ(parse_json(s->data)->at("id"), sid);
}

// A self-signed certificate for 127.0.0.1 from the openssl program.
RelayTls make_certificate(const std::filesystem::path& dir)
{
    RelayTls tls{(dir / "relay.crt").string(), (dir / "relay.key").string()};
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " + tls.key_file + " -out " + tls.cert_file +
                      " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return tls;
}

TEST(RemoteModeThroughRelay, StreamsAndCallsOverATlsRelay)
{
    TempDir certs;
    auto tls = make_certificate(certs.path());
    TwoManagers m(tls);
    {
        // The relay's certificate is not one this machine trusts: neither
        // the socket nor a call (https goes through the general client) gets
        // through.
        auto refused = m.a.call("GET", "/api/events");
        EXPECT_EQ(refused.status, 502);
        EXPECT_TRUE(refused.body.starts_with(R"({"error":"socket connect failed: )")) << refused.body;
        auto call = m.a.call("GET", "/api/sessions");
        EXPECT_EQ(call.status, 502);
        EXPECT_TRUE(call.body.starts_with(R"({"error":"bridge unreachable: )")) << call.body;
    }
    ScopedEnv roots("SSL_CERT_FILE", tls.cert_file);
    SseClient global(m.a.port(), "/api/events");
    ASSERT_EQ(global.status, 200);
    ASSERT_TRUE(next_named(global, "__heartbeat"));
    events::emit_global(m.b.api.app->events, "demo.secure", Json{{"ok", true}});
    auto f = next_named(global, "demo.secure");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, R"({"ok":true})");
}

}  // namespace
}  // namespace pelunox::test
