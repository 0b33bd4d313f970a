// The relay program's own checks, as a manager and a caller meet them: only
// sessions with its token and a plain service name, app-API entries only
// with a secret, calls only with the entry's secret, entries that end with
// their session, and no start without a token.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include <gtest/gtest.h>

#include "bridge_entries/relay_program.hpp"
#include "relay/relay.hpp"
#include "support/blocking_ws.hpp"
#include "support/ports.hpp"

namespace pelunox::bridge_entries {
namespace {

using test::RelayProgram;

// The headers of a manager's upgrade request.
std::vector<std::pair<std::string, std::string>> session_headers(const std::string& authorization,
                                                                 const std::string& instance)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (!authorization.empty())
        out.emplace_back("Authorization", authorization);
    if (!instance.empty())
        out.emplace_back("x-pelunox-instance", instance);
    return out;
}

// A manager's session, made by hand.
class ManagerSocket {
public:
    ManagerSocket(uint16_t port, const std::string& service, const std::string& authorization,
                  const std::string& instance = "")
        : ws_(port, "/connect/manager?service=" + service, session_headers(authorization, instance))
    {}
    void send(const Json& frame) { ws_.write(to_compact_json(frame)); }
    void send_raw(const std::string& bytes, bool text) { ws_.write(bytes, text); }
    // The frames below leave out the "relay.features" frame that opens
    // every session.
    Json read()
    {
        for (;;) {
            Json frame = Json::parse(ws_.read());
            if (frame.value("type", "") != "relay.features")
                return frame;
        }
    }
    void close() { ws_.close(); }
    // The next frame, or an error once the relay has closed the session.
    Result<Json> next()
    {
        for (;;) {
            auto got = ws_.next();
            if (!got.data)
                return fail(got.error);
            try {
                Json frame = Json::parse(*got.data);
                if (frame.value("type", "") != "relay.features")
                    return frame;
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        }
    }

private:
    test::BlockingWebSocket ws_;
};

TEST(RelayProgramChecks, OnlyItsManagersAndEntriesWithTheirSecrets)
{
    RelayProgram relay = RelayProgram::on_a_free_port("tok-1");
    const uint16_t port = relay.port();
    auto health = test::http_call(port, "GET", "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(Json::parse(health.body)["ok"], true);

    struct Refused {
        const char* service;
        const char* authorization;
    };
    for (const Refused& r : {Refused{"m1", ""}, Refused{"m1", "Bearer other"}, Refused{"m1", "bearer tok-1"},
                             Refused{"m1", "Bearer tok-12"}, Refused{"", "Bearer tok-1"},
                             Refused{"a%20b", "Bearer tok-1"}}) {
        SCOPED_TRACE(std::string(r.service) + " / " + r.authorization);
        EXPECT_THROW(ManagerSocket(port, r.service, r.authorization), std::runtime_error);
    }

    ManagerSocket m1(port, "m1", "Bearer tok-1");
    // An entry without a secret would let anybody in: none is given.
    m1.send(Json{{"type", "entry.request"}, {"kind", "webhook"}, {"name", "open"}, {"secret", ""}});
    Json refused = m1.read();
    EXPECT_EQ(refused["type"], "error");
    EXPECT_EQ(refused["frame"], "entry.request");
    m1.send(Json{{"type", "entry.request"}, {"kind", "webhook"}, {"name", "api"}, {"secret", "s-1"}, {"reply_timeout_ms", 30000}});
    Json assigned = m1.read();
    EXPECT_EQ(assigned["type"], "entry.assigned");
    EXPECT_EQ(assigned["name"], "api");
    const std::string entry = assigned["entry_id"];
    EXPECT_EQ(entry.size(), 48u);  // not to be guessed

    const std::string target = "/webhook/" + entry + "/api/health?x=1";
    EXPECT_EQ(test::http_call(port, "GET", "/webhook/nope/api/health", {{"x-entry-secret", "s-1"}}).status, 404u);
    EXPECT_EQ(test::http_call(port, "GET", target).status, 401u);
    EXPECT_EQ(test::http_call(port, "GET", target, {{"x-entry-secret", "s-2"}}).status, 401u);

    auto call = std::async(std::launch::async, [&] { return test::http_call(port, "GET", target, {{"x-entry-secret", "s-1"}}); });
    Json inbound = m1.read();
    EXPECT_EQ(inbound["type"], "channel.inbound");
    EXPECT_EQ(inbound["entry_id"], entry);
    EXPECT_EQ(inbound["path"], "/api/health");
    EXPECT_EQ(inbound["query"], "x=1");
    EXPECT_FALSE(inbound["headers"].contains("x-entry-secret"));
    m1.send(Json{{"type", "entry.outbound"}, {"entry_id", entry}, {"request_id", inbound["request_id"]}, {"status", 207},
                 {"headers", {{"content-type", "application/json"}}}, {"body", {{"ok", 1}}}});
    auto answered = call.get();
    EXPECT_EQ(answered.status, 207u);
    EXPECT_EQ(answered.body, R"({"ok":1})");

    // A call waiting when its manager goes hears so at once; after that the
    // entry is gone with the session, and its callers keep hearing that its
    // manager is offline (it may be on its way back with new entries), never
    // that there is no such entry.
    auto waiting = std::async(std::launch::async, [&] { return test::http_call(port, "GET", target, {{"x-entry-secret", "s-1"}}); });
    EXPECT_EQ(m1.read()["type"], "channel.inbound");
    m1.close();
    EXPECT_EQ(waiting.get().status, 502u);
    EXPECT_TRUE(test::eventually([&] { return test::managers_on(port) == 0; }, std::chrono::seconds(20)));
    for (int i = 0; i < 3; ++i) {
        auto after = test::http_call(port, "GET", target, {{"x-entry-secret", "s-1"}});
        EXPECT_EQ(after.status, 502u);
        EXPECT_EQ(Json::parse(after.body), (Json{{"error", "manager offline"}}));
    }
    ManagerSocket back(port, "m1", "Bearer tok-1");
    back.send(Json{{"type", "entry.request"}, {"kind", "webhook"}, {"name", "api"}, {"secret", "s-1"}});
    EXPECT_NE(back.read()["entry_id"], entry);
    EXPECT_EQ(test::http_call(port, "GET", target, {{"x-entry-secret", "s-1"}}).status, 502u);
}

// Who keeps a service name that is held: a new session of the same
// installation replaces the old one; another installation gets a name of its
// own, derived from its id, and both stay; one that says nothing of itself
// is refused with a sentence.
TEST(RelayProgramChecks, AHeldServiceNameStaysWithItsInstallation)
{
    RelayProgram relay = RelayProgram::on_a_free_port("tok");
    const uint16_t port = relay.port();
    struct Case {
        const char* newcomer;
        bool holder_stays;
        const char* first_frame;  // the newcomer's first frame ("" when none comes before share.list_reply)
    };
    for (const Case& c :
         {Case{"system:a", false, ""}, Case{"system:b", true, "session.service"}, Case{"", true, "error"}}) {
        SCOPED_TRACE(c.newcomer);
        ManagerSocket holder(port, "desk", "Bearer tok", "system:a");
        holder.send(Json{{"type", "share.list"}});
        ASSERT_EQ(holder.read()["type"], "share.list_reply");
        ManagerSocket newcomer(port, "desk", "Bearer tok", c.newcomer);
        newcomer.send(Json{{"type", "share.list"}});
        auto first = newcomer.next();
        ASSERT_TRUE(first) << first.error().message();
        if (std::string(c.first_frame).empty()) {
            EXPECT_EQ((*first)["type"], "share.list_reply");
        } else {
            EXPECT_EQ((*first)["type"], c.first_frame) << first->dump();
        }
        if (std::string(c.first_frame) == "session.service") {
            const std::string given = (*first)["service"];
            EXPECT_TRUE(given.starts_with("desk-") && given.size() == 15) << given;
            EXPECT_EQ((*first)["reason"], "the service name \"desk\" is held by another installation on this relay");
            // The same installation gets the same name again.
            ManagerSocket again(port, "desk", "Bearer tok", c.newcomer);
            EXPECT_EQ(again.read()["service"], given);
        }
        if (std::string(c.first_frame) == "error") {
            EXPECT_NE((*first)["error"].get<std::string>().find("held by another installation"), std::string::npos);
        }
        // The holder's session is still up exactly when it was not replaced.
        auto answer = [&]() -> Result<Json> {
            try {
                holder.send(Json{{"type", "share.list"}});
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            return holder.next();
        }();
        EXPECT_EQ(answer.has_value() && (*answer)["type"] == "share.list_reply", c.holder_stays);
    }
}

// A share request nobody answers leaves the owner's list when it expires,
// and the requester hears why; an answer to it afterwards, or to an id that
// never existed, tells the owner it is no longer waiting.
TEST(RelayServerRequests, AnUnansweredRequestExpires)
{
    relay::RelayOptions options;
    options.port = 0;
    options.manager_token = "tok";
    options.request_limit = std::chrono::milliseconds(300);
    auto server = relay::RelayServer::start(options);
    ASSERT_TRUE(server) << server.error().message();
    const uint16_t port = (*server)->port();
    ManagerSocket owner(port, "owner", "Bearer tok", "system:o");
    ManagerSocket requester(port, "guest", "Bearer tok", "system:g");
    owner.send(Json{{"type", "share.publish"},
                    {"service", "owner"},
                    {"instance_id", "system:o"},
                    {"shareable", true},
                    {"share_key", "k"},
                    {"api_secret", "s"}});
    // A session's frames are taken in order: once this is answered, the
    // share is published (the requester's session is another connection).
    owner.send(Json{{"type", "share.connections_list"}});
    ASSERT_EQ(owner.read()["type"], "share.connections_reply");
    requester.send(Json{{"type", "share.connect"}, {"share_key", "k"}});
    Json request = owner.read();
    ASSERT_EQ(request["type"], "share.connect_request");
    EXPECT_EQ(requester.read()["type"], "share.connect_pending");
    const std::string id = request["request_id"];

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(owner.read(),
              (Json{{"type", "share.connect_cancelled"}, {"request_id", id}, {"reason", "the request expired"}}));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(250));
    EXPECT_EQ(requester.read(), (Json{{"type", "share.connect_denied"},
                                      {"request_id", id},
                                      {"owner_service", "owner"},
                                      {"reason", "the request expired"}}));
    for (const std::string& stale : {id, std::string("deadbeef")}) {
        owner.send(Json{{"type", "share.connect_confirm"}, {"request_id", stale}, {"approved", true}});
        EXPECT_EQ(owner.read(), (Json{{"type", "share.connect_cancelled"},
                                      {"request_id", stale},
                                      {"reason", "the request is no longer waiting"}}));
    }
}

// A post on a channel entry whose manager confirms its messages is answered
// from that confirmation, and only from the manager that owes it; without
// one in time, or once the manager is gone, the sender hears 5xx and posts
// again. A manager that registered its entry without "confirms" (an older
// one) has its posts answered 202 at once, as before.
TEST(RelayServerChannelEntries, APostIsAnsweredOnlyFromItsManagersConfirmation)
{
    relay::RelayOptions options;
    options.port = 0;
    options.manager_token = "tok";
    options.confirm_limit = std::chrono::milliseconds(400);
    auto server = relay::RelayServer::start(options);
    ASSERT_TRUE(server) << server.error().message();
    const uint16_t port = (*server)->port();
    ManagerSocket other(port, "other", "Bearer tok", "system:x");

    auto confirm = [](const Json& inbound, unsigned status) {
        return Json{{"type", "entry.outbound"},
                    {"entry_id", inbound["entry_id"]},
                    {"request_id", inbound["request_id"]},
                    {"status", status},
                    {"headers", {{"content-type", "application/json"}}},
                    {"body", status < 300 ? Json{{"ok", true}} : Json{{"error", "disk full"}}}};
    };
    struct Case {
        const char* name;
        bool confirms;
        // What the manager does with the frame it got.
        std::function<void(ManagerSocket&, const Json&)> act;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"kept", true, [&](ManagerSocket& m, const Json& in) { m.send(confirm(in, 202)); }, 202},
        {"not kept", true, [&](ManagerSocket& m, const Json& in) { m.send(confirm(in, 503)); }, 503},
        {"no confirmation", true, [](ManagerSocket&, const Json&) {}, 504},
        {"manager gone", true, [](ManagerSocket& m, const Json&) { m.close(); }, 502},
        // Another manager cannot answer for it.
        {"answered by another", true, [&](ManagerSocket&, const Json& in) { other.send(confirm(in, 202)); }, 504},
        {"older manager", false, [](ManagerSocket&, const Json&) {}, 202},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string channel = "ch-" + std::to_string(i);
        ManagerSocket m(port, "m-" + std::to_string(i), "Bearer tok", "system:" + std::to_string(i));
        Json registration{{"type", "entry.register"}, {"channel_id", channel}, {"transport", "webhook"}};
        if (c.confirms)
            registration["confirms"] = true;
        m.send(registration);
        ASSERT_EQ(m.read()["type"], "entry.registered");

        const auto posted = std::chrono::steady_clock::now();
        auto post = std::async(std::launch::async, [&] {
            return test::http_call(port, "POST", "/webhook/" + channel, {{"content-type", "application/json"}},
                                   R"({"text":"hi","id":"m1"})");
        });
        Json inbound = m.read();
        EXPECT_EQ(inbound["type"], "channel.inbound");
        EXPECT_EQ(inbound["channel_id"], channel);
        EXPECT_EQ(inbound["body"]["text"], "hi");
        EXPECT_EQ(inbound.contains("request_id"), c.confirms);
        // The sender waits for the manager.
        if (c.confirms) {
            EXPECT_EQ(post.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        }
        c.act(m, inbound);
        auto answer = post.get();
        const auto waited = std::chrono::steady_clock::now() - posted;
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 504) {
            EXPECT_GE(waited, std::chrono::milliseconds(400));
        } else {
            EXPECT_LT(waited, std::chrono::milliseconds(400));
        }
    }
}

TEST(RelayProgramChecks, NoStartWithoutAToken)
{
    for (const char* token : {"", "  "}) {
        platform::SpawnOptions o;
        o.program = RELAY_PROGRAM;
        o.env_set = {{"PNX_BRIDGE_BIND", "127.0.0.1:" + std::to_string(test::free_port())},
                     {"PNX_BRIDGE_MANAGER_TOKEN", token}};
        auto r = platform::run_captured(o, {.timeout = std::chrono::seconds(30)});
        ASSERT_TRUE(r && r->status);
        EXPECT_EQ(r->status->code, 2);
        EXPECT_NE(r->err.text().find("PNX_BRIDGE_MANAGER_TOKEN is required"), std::string::npos) << r->err.text();
    }
}

TEST(RelayProgramChecks, ARelayRunForAManagerEndsWithIt)
{
    // The parent (a shell standing in for the manager) is killed outright:
    // the relay it ran lets go of the port all the same.
    const uint16_t port = test::free_port();
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "PNX_BRIDGE_PARENT=$$ \"$0\" & wait", RELAY_PROGRAM};
    o.env_set = {{"PNX_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port)}, {"PNX_BRIDGE_MANAGER_TOKEN", "tok"}};
    o.stderr_mode = platform::Stdio::Inherit;
    auto shell = platform::Process::spawn(o);
    ASSERT_TRUE(shell);
    std::string seen;
    while (seen.find('\n') == std::string::npos) {
        char buf[128];
        ssize_t n = ::read(shell->stdout_fd(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(test::http_call(port, "GET", "/healthz").status, 200u);
    ::kill(shell->pid(), SIGKILL);
    auto refused = [&] {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool no_one = ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno == ECONNREFUSED;
        ::close(s);
        return no_one;
    };
    EXPECT_TRUE(test::eventually(refused, std::chrono::seconds(30)));

    // A manager gone before its relay even starts watching it: the relay
    // ends at once instead of holding the port for good.
    platform::SpawnOptions done;
    done.program = "/bin/true";
    auto gone = platform::Process::spawn(done);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->reap());
    platform::SpawnOptions late;
    late.program = RELAY_PROGRAM;
    late.env_set = {{"PNX_BRIDGE_BIND", "127.0.0.1:" + std::to_string(test::free_port())},
                    {"PNX_BRIDGE_MANAGER_TOKEN", "tok"},
                    {"PNX_BRIDGE_PARENT", std::to_string(gone->pid())}};
    auto r = platform::run_captured(late, {.timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(r && r->status);
    EXPECT_EQ(r->status->code, 1);
    EXPECT_NE(r->err.text().find("is gone"), std::string::npos) << r->err.text();
    EXPECT_EQ(r->out.text().find("listening"), std::string::npos) << r->out.text();
}

// A frame the relay cannot use costs the manager nothing but an error frame
// about it: for every kind of frame a manager sends, each member the relay
// reads left out where it is needed, given the wrong type, or given in
// bytes that are not UTF-8, and frames that are no JSON object at all. The
// next well-formed frame on the same session is answered as ever.
TEST(RelayProgramChecks, AMalformedFrameGetsAnErrorAndTheSessionGoesOn)
{
    RelayProgram relay = RelayProgram::on_a_free_port("tok");
    ManagerSocket m(relay.port(), "m1", "Bearer tok");

    struct Kind {
        const char* type;
        Json good;                          // a well-formed frame of the kind, type left out
        std::vector<const char*> required;  // members it cannot do without
    };
    const std::vector<Kind> kinds = {
        {"entry.register", {{"channel_id", "ch"}, {"transport", "webhook"}, {"confirms", true}}, {"channel_id"}},
        {"entry.request",
         {{"kind", "webhook"}, {"name", "api"}, {"secret", "s"}, {"max_body_bytes", 100}, {"reply_timeout_ms", 1000}},
         {"kind", "name", "secret"}},
        {"entry.outbound", {{"request_id", "r0"}, {"entry_id", "e"}, {"status", 200}, {"headers", Json::object()}}, {}},
        {"share.publish",
         {{"service", "m1"},
          {"name", "M"},
          {"instance_id", "i"},
          {"shareable", true},
          {"share_key", "k"},
          {"api_secret", "s"},
          {"api_entry", "e"}},
         {}},
        {"share.resume",
         {{"instance_id", "i"}, {"api_secret", "s"}, {"owner_service", "o"}},
         {"instance_id", "api_secret"}},
        {"share.connect", {{"share_key", "k"}, {"requester_name", "R"}}, {"share_key"}},
        {"share.connect_confirm", {{"request_id", "r"}, {"approved", true}}, {"request_id", "approved"}},
        {"share.disconnect", {{"requester_service", "x"}}, {"requester_service"}},
    };

    // The error comes, then the well-formed frame after it is answered.
    int variant = 0;
    auto refused_then_served = [&](const std::string& bytes, bool text, const std::string& about) {
        SCOPED_TRACE(::testing::Message() << "variant " << variant << ": " << about);
        m.send_raw(bytes, text);
        auto error = m.next();
        ASSERT_TRUE(error) << "the session ended: " << error.error().message();
        EXPECT_EQ((*error)["type"], "error");
        EXPECT_TRUE((*error)["error"].is_string() && !(*error)["error"].get<std::string>().empty());
        EXPECT_TRUE(error->contains("frame")) << "an error about a frame says so, unlike a refused session";
        const std::string id = "c" + std::to_string(++variant);
        m.send(Json{{"type", "entry.register"}, {"channel_id", id}});
        auto answer = m.next();
        ASSERT_TRUE(answer) << "the session ended: " << answer.error().message();
        EXPECT_EQ(*answer, (Json{{"type", "entry.registered"}, {"channel_id", id}}));
    };

    for (const auto& kind : kinds) {
        Json good = kind.good;
        good["type"] = kind.type;
        for (const char* key : kind.required) {
            Json missing = good;
            missing.erase(key);
            refused_then_served(to_compact_json(missing), true, std::string(kind.type) + " without " + key);
        }
        for (auto& [key, value] : kind.good.items()) {
            Json wrong = good;
            // A string where the relay reads anything else, a number where
            // it reads a string.
            wrong[key] = value.is_string() ? Json(7) : Json("7");
            refused_then_served(to_compact_json(wrong), true, std::string(kind.type) + " with a wrong " + key);
            // The member's value, then its key, in bytes that are not UTF-8:
            // raw (as a binary message, which is how such bytes can come at
            // all) and as an escape of half a surrogate pair.
            std::string text = to_compact_json(good);
            const std::string quoted = "\"" + key + "\":";
            const size_t at = text.find(quoted);
            ASSERT_NE(at, std::string::npos);
            if (value.is_string()) {
                std::string raw = text, escaped = text;
                const size_t v = at + quoted.size() + 1;
                raw.insert(v, "\xff\xfe");
                escaped.insert(v, "\\udcff");
                refused_then_served(raw, false, std::string(kind.type) + " with a value not UTF-8 in " + key);
                refused_then_served(escaped, true, std::string(kind.type) + " with a lone surrogate in " + key);
            }
            std::string raw_key = text;
            raw_key.insert(at + 1, "\xff");
            refused_then_served(raw_key, false, std::string(kind.type) + " with a key not UTF-8 beside " + key);
        }
    }
    for (const char* odd : {"not json", "[1,2]", "\"text\"", "{}", R"({"type":7})", R"({"type":"share.nothing"})"})
        refused_then_served(odd, true, odd);

    // The frames of the first report, in one go: the share is published,
    // the confirm without a readable request id is refused, the list after
    // it is answered.
    m.send(
        Json{{"type", "share.publish"}, {"shareable", true}, {"share_key", "k"}, {"api_secret", "s"}, {"name", "A"}});
    m.send_raw("{\"type\":\"share.connect_confirm\",\"Req\xff\xff\xff\xff_id\":\"x\",\"approved\":true}", false);
    m.send(Json{{"type", "share.connections_list"}});
    auto error = m.next();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "error");
    auto listed = m.next();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (Json{{"type", "share.connections_reply"}, {"connections", Json::array()}}));
}

}  // namespace
}  // namespace pelunox::bridge_entries
