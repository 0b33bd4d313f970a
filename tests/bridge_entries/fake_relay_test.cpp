// The fake relay's own routing, driven by a bare WebSocket manager of the
// test: the other bridge tests lean on it, so its caller side is checked
// here against the frames it must produce.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "relay_fixture.hpp"
#include "support/blocking_ws.hpp"
#include "support/fake_relay.hpp"
#include "support/ports.hpp"

namespace pelunox::test {
namespace {

// A manager made of one WebSocket, read and written by the test.
class BareManager {
public:
    // The handshake happens in the constructor, so a refused service or token shows up as an
    // exception from here and not from the first read.
    BareManager(uint16_t port, const std::string& service, const std::string& token)
        : ws_(port, "/connect/manager?service=" + service, {{"Authorization", "Bearer " + token}})
    {}
    void send(const Json& frame) { ws_.write(frame.dump()); }
    Json read() { return Json::parse(ws_.read()); }

private:
    BlockingWebSocket ws_;
};

TEST(FakeRelayRouting, WebhookCallGoesToTheOwnerAndComesBackFromItsAnswer)
{
    FakeRelay relay("tok", "owner");
    BareManager manager(relay.port(), "owner", "tok");
    manager.send(Json{{"type", "entry.request"}, {"kind", "webhook"}, {"name", "api"}, {"secret", "s3"},
                      {"ephemeral", true}, {"max_body_bytes", 8388608}, {"reply_timeout_ms", 60000}});
    Json assigned = manager.read();
    ASSERT_EQ(assigned["type"], "entry.assigned");
    ASSERT_EQ(assigned["name"], "api");
    std::string entry = assigned["entry_id"];

    // Both refusals must come from the relay itself; a call passed on by mistake would be the
    // first frame the thread below reads.
    EXPECT_EQ(http_call(relay.port(), "GET", "/webhook/" + entry + "/api/x").status, 401u);
    EXPECT_EQ(http_call(relay.port(), "GET", "/webhook/nope/api/x", {{"x-entry-secret", "s3"}}).status, 404u);

    // The answer needs its own thread because http_call does not return until the manager has
    // replied. The main thread leaves the manager alone until the join.
    std::thread answer([&] {
        Json in = manager.read();
        Json out = Json::object();
        out["type"] = "entry.outbound";
        out["entry_id"] = in["entry_id"];
        // The request id goes back unchanged, which ties this answer to the caller that is waiting
        // for it.
        out["request_id"] = in["request_id"];
        out["status"] = 201;
        out["headers"] = Json{{"content-type", "text/plain"}};
        // Echo what arrived, so the test sees the inbound frame.
        out["body"] = Json{{"_encoding", "base64"}, {"data", base64_encode(in.dump())}, {"content_type", "text/plain"}};
        manager.send(out);
    });
    // The manager must see the path without the webhook prefix and entry id, here /api/items/7,
    // and the query still encoded, so %20 does not become a space.
    auto got = http_call(relay.port(), "PUT", "/webhook/" + entry + "/api/items/7?a=1&b=%20",
                         {{"x-entry-secret", "s3"}, {"Content-Type", "text/csv"}, {"X-Company-Id", "acme"}}, "a,b");
    answer.join();
    EXPECT_EQ(got.status, 201u);
    EXPECT_EQ(got.header("content-type"), "text/plain");
    // The reply body is the inbound frame itself: the thread packed it in base64 and the relay
    // decoded it on the way out.
    Json in = Json::parse(got.body);
    EXPECT_EQ(in["transport"], "webhook");
    EXPECT_EQ(in["method"], "PUT");
    EXPECT_EQ(in["path"], "/api/items/7");
    EXPECT_EQ(in["query"], "a=1&b=%20");
    EXPECT_EQ(in["headers"]["x-company-id"], "acme");
    // The entry secret is meant for the relay and must not travel on to the manager, unlike the
    // caller's other headers.
    EXPECT_FALSE(in["headers"].contains("x-entry-secret"));
    EXPECT_EQ(in["body"], (Json{{"_encoding", "base64"}, {"data", base64_encode("a,b")}, {"content_type", "text/csv"}}));
}

TEST(FakeRelayRouting, SocketMessagesCarryAnUpstreamIdBothWaysAndItsCloseIsReported)
{
    FakeRelay relay("tok", "owner");
    BareManager manager(relay.port(), "owner", "tok");
    manager.send(Json{{"type", "entry.request"}, {"kind", "socket"}, {"name", "stream"}, {"secret", "s3"}, {"ephemeral", true}});
    std::string entry = manager.read()["entry_id"];

    // A socket caller gives its secret in the query, where a webhook caller uses a header.
    BlockingWebSocket caller(relay.port(), "/socket/" + entry + "?secret=s3");
    caller.write(R"({"type":"subscribe_global"})");
    Json in = manager.read();
    EXPECT_EQ(in["type"], "channel.inbound");
    EXPECT_EQ(in["transport"], "socket");
    EXPECT_EQ(in["entry_id"], entry);
    EXPECT_EQ(in["body"], (Json{{"type", "subscribe_global"}}));
    // The relay's id for this one caller. The manager sends it back to reach the same connection,
    // and the report after the close carries it too.
    std::string upstream = in["upstream_id"];

    manager.send(Json{{"type", "entry.outbound"}, {"entry_id", entry}, {"upstream_id", upstream},
                      {"body", Json{{"event", "x"}, {"data", "{}"}}}});
    EXPECT_EQ(Json::parse(caller.read()), (Json{{"type", "channel.outbound"},
                                                {"entry_id", entry},
                                                {"upstream_id", upstream},
                                                {"body", Json{{"event", "x"}, {"data", "{}"}}}}));
    caller.close();
    Json down = manager.read();
    EXPECT_EQ(down["type"], "entry.upstream.down");
    EXPECT_EQ(down["upstream_id"], upstream);

    // A wrong secret is refused before the upgrade.
    EXPECT_THROW(BlockingWebSocket(relay.port(), "/socket/" + entry + "?secret=no"), std::runtime_error);
}

TEST(FakeRelayProgram, ReadsTheEnvironmentAndAnswersHealth)
{
    uint16_t port = free_port();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        setenv("PNX_BRIDGE_BIND", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        setenv("PNX_BRIDGE_MANAGER_TOKEN", "envtok", 1);
        setenv("PNX_BRIDGE_SERVICE", "envsvc", 1);
        execl(FAKE_RELAY_BIN, FAKE_RELAY_BIN, nullptr);
        // Reached only if the program could not be started; without it the child would carry on as
        // a second copy of the test.
        _exit(127);
    }
    // The parent's copy of the write end has to be closed, or fgets would wait forever if the
    // program stopped without printing.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256] = {};
    // Reading this line is also the wait for the program to start: the requests below are sent
    // after it has announced its address.
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
    EXPECT_EQ(std::string(line), "listening on http://127.0.0.1:" + std::to_string(port) + "\n");

    auto health = http_call(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(Json::parse(health.body), (Json{{"ok", true}}));
    EXPECT_NO_THROW(BareManager(port, "envsvc", "envtok"));
    EXPECT_THROW(BareManager(port, "envsvc", "other"), std::runtime_error);

    // The program has to catch SIGTERM and exit with 0; a process ended by the signal itself fails
    // WIFEXITED.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(lines);
}

}  // namespace
}  // namespace pelunox::test
