#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/local_relay.hpp"
#include "bridge_entries/session.hpp"
#include "bridge_entries/shares.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/log_lines.hpp"
#include "support/fake_relay.hpp"
#include "support/ports.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_entries {
namespace {

using namespace std::chrono_literals;
using bridge_config::BridgeConfig;
using test::FakeRelay;
using test::RelayGreeting;

using test::without_stamps;

// A relay that says only what each test scripts.
test::RelayOptions scripted(std::string token, std::string service, std::optional<test::RelayTls> tls = std::nullopt)
{
    // An empty token makes a relay that takes a session from anybody, as the tests with an open
    // relay need. Without tls the relay speaks plain ws.
    return {.token = std::move(token), .service = std::move(service), .tls = std::move(tls), .routing = false};
}

// An ordinary frame with nothing in it. One such text frame is enough for run_session to count the
// session as accepted and return true.
constexpr const char* kListReply = R"({"type":"share.list_reply","shares":[]})";

std::vector<std::string> types_of(const std::vector<std::string>& frames)
{
    // A frame without a type gives an empty string instead of being left out, so positions in the
    // result match positions in frames.
    std::vector<std::string> out;
    for (const auto& f : frames)
        out.push_back(Json::parse(f).value("type", ""));
    return out;
}

// Member order matters: the folder exists before the manager that uses it, and goes after it. The
// context holds a raw pointer to the manager and callbacks that capture this, so a thread using
// ctx must have ended before the fixture is destroyed.
class RelaySession : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeRelay relay{scripted("tok", "pelunox")};
    std::shared_ptr<connectors::ConnectorManager> manager = connectors::ConnectorManager::create(dir.path());
    RelayContext ctx;
    // Guards events and active_remote, which the callbacks write on the thread that runs the
    // session while the test body may read them.
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
    // Starts as a string and not as nullopt, so that finding nullopt later proves the session
    // cleared it, as opposed to never having called the setter.
    std::optional<std::string> active_remote = "unset";

    void SetUp() override
    {
        ctx.data_dir = dir.path();
        ctx.connectors = manager.get();
        ctx.emit_global = [this](std::string type, Json payload) {
            std::lock_guard lock(mu);
            events.emplace_back(std::move(type), std::move(payload));
        };
        ctx.set_active_remote = [this](std::optional<std::string> s) {
            std::lock_guard lock(mu);
            active_remote = std::move(s);
        };
        ctx.active_remote = [this] {
            std::lock_guard lock(mu);
            return active_remote;
        };
        // The same token as the scripted relay expects. With the mode left at its default of local
        // and local_port set by configure, a plain run_session(ctx) reaches the fixture's relay.
        configure([&](BridgeConfig& c) { c.remote.manager_token = "tok"; });
    }

    // The relay as a deployed self-hosted one: a relay to reach over the
    // network, which the supervisor connects to.
    static void deployed_at(BridgeConfig& c, uint16_t port)
    {
        // Mode remote alone gives the supervisor nothing to reach; the host, port and deployed
        // mark go with it.
        c.mode = "remote";
        c.remote.host = "127.0.0.1";
        c.remote.bridge_port = port;
        c.remote.deployed = true;
    }

    // Loads the saved config, edits it and saves it again, so changes add up over several calls in
    // one test. A failed save marks the test as failed but returns from this helper only; the
    // caller goes on.
    void configure(const std::function<void(BridgeConfig&)>& change)
    {
        auto cfg = BridgeConfig::load(dir.path());
        // Set before the change runs, so that a change can point local_port elsewhere. The next
        // call puts the fixture's relay back unless its own change overrides it again.
        cfg.local_port = relay.port();
        change(cfg);
        ASSERT_TRUE(cfg.save(dir.path()));
    }

    // The supervisor in local mode, with a share to advertise and the relay
    // program on the port, on a thread while `during` runs; what it wrote.
    std::string supervised_locally(uint16_t port, const std::function<void()>& during)
    {
        // Set before the supervisor thread starts and, as a local of this function, kept until
        // after the join, so a restart of the relay in between finds the same program.
        test::ScopedEnv program("PNX_BRIDGE_BIN", RELAY_PROGRAM);
        configure([&](BridgeConfig& c) {
            // Starts from defaults, which drops the token SetUp stored: the session has to work
            // with what the manager makes for itself. The enabled share is what gives local mode a
            // reason to run a relay.
            c = BridgeConfig::defaults();
            c.local_port = port;
            c.share.enabled = true;
        });
        std::stop_source stop;
        // Capturing begins before the thread exists and is read after the join, so the returned
        // log has the supervisor's first line and its last.
        testing::internal::CaptureStderr();
        std::thread supervisor([&] { supervise(ctx, stop.get_token()); });
        // An ASSERT inside this callback would leave the callback and not the test, so callers
        // store what they saw in variables and assert once this function has returned.
        during();
        // The stop comes before the relay is stopped. The other way round, the supervisor could
        // see its session end with no stop requested and start the relay again.
        stop.request_stop();
        ctx.local_relay->stop();  // the session ends with it
        supervisor.join();
        return testing::internal::GetCapturedStderr();
    }

    // A session registers the channels that are both enabled and of mode bridge; the others are
    // stored but bring no frame to the relay.
    void add_channel(const std::string& id, bool enabled, const std::string& mode, const std::string& transport)
    {
        connectors::Channel ch;
        ch.id = id;
        ch.enabled = enabled;
        ch.connection.mode = mode;
        ch.connection.transport = transport;
        ASSERT_TRUE(manager->channels().lock()->put(ch));
    }

    // run_session on a thread of its own; the future holds its result.
    std::future<bool> start_session()
    {
        // A future from std::async blocks in its destructor until the call has returned. The test
        // must therefore end the session, by closing the connection or sending an error frame,
        // before the future goes out of scope, and must not discard the future.
        return std::async(std::launch::async, [this] { return run_session(ctx); });
    }
};

TEST_F(RelaySession, ConnectsWithBearerAndRegistersInOrder)
{
    configure([&](BridgeConfig& c) {
        c.mode = "remote";
        // The two slashes at the end of the url have to be gone before the path is appended: the
        // upgrade target checked below starts with a single slash.
        c.pelunox = {.enabled = true, .service = "pelunox", .manager_token = "tok",
                     .url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "//"};
    });
    // Two of these four qualify, b-on and b-two: b-off is disabled and direct does not go through
    // the bridge. Two registrations and one share.list make the three frames waited for below.
    add_channel("b-on", true, "bridge", "socket");
    add_channel("b-off", false, "bridge", "http");
    add_channel("direct", true, "direct", "http");
    add_channel("b-two", true, "bridge", "http");
    relay.greet([](size_t) { return RelayGreeting{{kListReply}}; });
    auto done = start_session();

    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 3; }));
    auto ups = relay.upgrades();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].target, "/connect/manager?service=pelunox");
    EXPECT_EQ(ups[0].authorization, "Bearer tok");
    auto frames = relay.frames(0);
    EXPECT_EQ(types_of(frames), (std::vector<std::string>{"entry.register", "entry.register", "share.list"}));
    // Compared as text and not as parsed JSON, so the order of the fields is checked as well.
    EXPECT_EQ(frames[0], R"({"type":"entry.register","channel_id":"b-on","transport":"socket","confirms":true})");
    EXPECT_EQ(Json::parse(frames[1])["channel_id"], "b-two");
    EXPECT_TRUE(manager->bridge().connected);
    EXPECT_EQ(manager->bridge().entries.get().size(), 2u);

    relay.close(0);
    EXPECT_TRUE(done.get());  // a text frame came: the session was accepted
    EXPECT_FALSE(manager->bridge().connected);
    // With the sender gone, a later send_frame has nothing to write to and reports an error
    // instead of queueing.
    EXPECT_FALSE(manager->bridge().sender());
}

TEST_F(RelaySession, WithoutATokenNoRelayIsSpokenTo)
{
    // A relay that would take anybody: without a token of its own the
    // manager never connects, so whatever listens there learns nothing.
    FakeRelay open_relay(scripted("", "pelunox"));
    configure([&](BridgeConfig& c) {
        c.remote.manager_token = "";
        c.local_port = open_relay.port();
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_session(ctx));
    // The second attempt is there for the log: it must fail like the first without repeating the
    // message.
    EXPECT_FALSE(run_session(ctx));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(open_relay.upgrades().empty());
    EXPECT_FALSE(manager->bridge().connecting);
    // Said once, not once per attempt.
    const std::string line = "[bridge-entries] no manager token for the relay at ws://127.0.0.1:" +
                             std::to_string(open_relay.port()) + ": not connecting\n";
    // The whole log is compared, so a second copy of the line or some other message fails the test
    // too.
    EXPECT_EQ(without_stamps(log), line);
}

TEST_F(RelaySession, FailedConnectsReturnFalse)
{
    struct Case {
        const char* name;
        std::function<void(BridgeConfig&)> change;
    };
    // A listener that never answers the handshake.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. Nothing calls accept, but the kernel completes
    // TCP connections into the listen backlog, so the connect succeeds and it is the websocket
    // handshake that hangs until the limit.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Bounds the case with the silent listener, which would otherwise last as long as the
    // context's own limit.
    ctx.connect_limit = 300ms;
    // The cases fail at different stages: the relay rejects the wrong token during the upgrade, a
    // newline cannot be sent in a header, remote mode has no relay set, port 1 refuses the
    // connection, and the silent listener runs out the time.
    const std::vector<Case> cases = {
        {"wrong token", [](BridgeConfig& c) { c.remote.manager_token = "other"; }},
        {"token not a header value", [](BridgeConfig& c) { c.remote.manager_token = "a\nb"; }},
        {"no relay configured", [](BridgeConfig& c) { c.mode = "remote"; }},
        {"nothing listening", [](BridgeConfig& c) { c.local_port = 1; }},
        {"no handshake in time", [&](BridgeConfig& c) { c.local_port = silent.local_endpoint().port(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.change);
        EXPECT_FALSE(run_session(ctx));
        EXPECT_FALSE(manager->bridge().connecting);
        EXPECT_FALSE(manager->bridge().connected);
        EXPECT_EQ(relay.connection_count(), 0u);
        // Undoes the case, since configure keeps earlier edits: a mode of remote would otherwise
        // leak into the next one. The defaults also replace local_port, which the next configure
        // sets to the relay's port again before applying its change.
        configure([](BridgeConfig& c) { c = BridgeConfig::defaults(); c.remote.manager_token = "tok"; });
    }
    EXPECT_EQ(relay.upgrades().size(), 1u);  // only the wrong token reached the relay
}

TEST_F(RelaySession, RefusedSessionsBackOffDoublingToSixtySeconds)
{
    // The connection itself succeeds and a frame arrives, but an error frame as the first answer
    // counts as a refusal, so it must not reset the back-off.
    relay.greet([](size_t) { return RelayGreeting{{R"({"type":"error","error":"bad token"})"}}; });
    configure([&](BridgeConfig& c) { deployed_at(c, relay.port()); });
    testing::internal::CaptureStderr();
    std::vector<std::chrono::milliseconds> waits;
    std::stop_source stop;
    // Stands in for the real sleep, so minutes of back-off take no time. The stop is requested
    // during the eighth wait, which lets the loop end before a ninth connection.
    ctx.wait = [&](std::chrono::milliseconds d, connectors::Kick&) {
        waits.push_back(d);
        if (waits.size() == 8)
            stop.request_stop();
    };
    supervise(ctx, stop.get_token());
    std::string log = testing::internal::GetCapturedStderr();
    // Doubling from 1s gives 1, 2, 4, 8, 16 and 32; the next would be 64, which is cut to 60 and
    // stays there.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    EXPECT_EQ(relay.connection_count(), 8u);
    // One change of state, one report: not one per attempt.
    EXPECT_EQ(without_stamps(log), "[bridge-entries] connected to ws://127.0.0.1:" + std::to_string(relay.port()) +
                                       "\n[bridge-entries] bridge refused session: bad token\n");
}

TEST_F(RelaySession, AFailingRelayIsReportedOncePerChangeOfState)
{
    // Nothing listens, then a relay refuses, then nothing listens again:
    // three attempts in each state, one report per state.
    uint16_t port = relay.port();
    boost::asio::io_context io;
    // Binding to port 0 and closing again yields a port number that was free a moment ago, so
    // connecting to it is refused at once.
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    uint16_t dead = closed.local_endpoint().port();
    closed.close();
    configure([&](BridgeConfig& c) { deployed_at(c, dead); });
    relay.greet([](size_t) { return RelayGreeting{{R"({"type":"error","error":"not now"})"}}; });
    std::vector<std::chrono::milliseconds> waits;
    std::stop_source stop;
    // Called between attempts on the thread that runs supervise, so a config saved here is in
    // place before the next attempt reads it. Attempts 1 to 3 go to the dead port, 4 to 6 to the
    // relay, 7 to 9 to the dead port again.
    ctx.wait = [&](std::chrono::milliseconds d, connectors::Kick&) {
        waits.push_back(d);
        if (waits.size() == 3)
            configure([&](BridgeConfig& c) { deployed_at(c, port); });
        if (waits.size() == 6)
            configure([&](BridgeConfig& c) { deployed_at(c, dead); });
        if (waits.size() == 9)
            stop.request_stop();
    };
    testing::internal::CaptureStderr();
    supervise(ctx, stop.get_token());
    std::string log = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(relay.connection_count(), 3u);
    EXPECT_EQ(count("connect failed: Connection refused"), 2u) << log;
    EXPECT_EQ(count("bridge refused session: not now"), 1u) << log;
    // Two failures and one refusal already make three lines, so a further line, such as one for
    // connecting in the middle state, would fail this.
    EXPECT_EQ(count("\n"), 3u) << log;
}

TEST_F(RelaySession, ClosedAfterOneFrameReconnectsAtOnce)
{
    configure([&](BridgeConfig& c) { deployed_at(c, relay.port()); });
    relay.greet([](size_t n) {
        // The argument is the index of the connection, from 0. The first two get a useful frame
        // and are then closed, the third is refused with an error frame.
        if (n < 2)
            return RelayGreeting{{kListReply}, true};
        return RelayGreeting{{R"({"type":"error"})"}};
    });
    std::vector<std::chrono::milliseconds> waits;
    std::stop_source stop;
    ctx.wait = [&](std::chrono::milliseconds d, connectors::Kick&) {
        waits.push_back(d);
        stop.request_stop();
    };
    supervise(ctx, stop.get_token());
    EXPECT_EQ(relay.connection_count(), 3u);
    // Three connections but one wait: the two accepted sessions are followed by a new attempt
    // without waiting, and the refusal after them starts the back-off at its first step.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{1s});
}

TEST_F(RelaySession, NothingIsAttemptedWithoutARelayToReach)
{
    // Remote mode without a configured relay, a bridge channel
    // notwithstanding; and the default local mode with nothing that needs a
    // relay (no bridge channel, no share), though one listens on its port.
    add_channel("b", true, "bridge", "http");
    struct Case {
        const char* name;
        std::function<void(BridgeConfig&)> change;
        bool channel;
    };
    // The order of the cases matters: removing the channel for the second one is lasting. The
    // second also sets the mode back to local, because the first one's remote is still in the
    // saved config.
    for (const Case& c : {Case{"remote, none configured", [](BridgeConfig& b) { b.mode = "remote"; }, true},
                          Case{"idle local mode", [](BridgeConfig& b) { b.mode = "local"; }, false}}) {
        SCOPED_TRACE(c.name);
        if (!c.channel) {
            ASSERT_TRUE(manager->channels().lock()->remove("b"));
        }
        configure(c.change);
        std::vector<std::chrono::milliseconds> waits;
        std::stop_source stop;
        ctx.wait = [&](std::chrono::milliseconds d, connectors::Kick&) {
            waits.push_back(d);
            if (waits.size() == 3)
                stop.request_stop();
        };
        testing::internal::CaptureStderr();
        supervise(ctx, stop.get_token());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // quiet
        // Having nothing to do is no failure, so the wait stays at 5s and does not double.
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 5s, 5s}));
        EXPECT_TRUE(relay.upgrades().empty());
    }
}

// Frames from the relay that this manager cannot use cost it nothing: each
// is dropped (or, for an error about one of its own frames, noted) and the
// session goes on to answer the next frame.
TEST_F(RelaySession, AMalformedFrameFromTheRelayKeepsTheSession)
{
    auto done = start_session();
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 1; }));
    const std::vector<std::string> odd = {
        "not json",
        "[1]",
        R"({"type":5})",
        R"({"type":"share.list_reply","shares":"none"})",
        R"({"type":"share.connect_granted","owner_service":5,"resumed":"yes","instance_id":[]})",
        R"({"type":"share.connections_reply","connections":{"a":1}})",
        R"({"type":"share.connect_request","request_id":{"x":1}})",
        R"({"type":"share.disconnected","owner_service":[1],"instance_id":7})",
        R"({"type":"share.owner_offline","instance_id":null})",
        R"({"type":"entry.assigned","name":7,"entry_id":[]})",
        R"({"type":"session.service","service":3})",
        R"({"type":"relay.features","understands":"share.resume"})",
        R"({"type":"channel.inbound","transport":7,"entry_id":{},"body":"x"})",
        R"({"type":"entry.upstream.down","upstream_id":3})",
        R"({"type":"error","error":""api_entry" must be a string","frame":"share.publish"})",
        R"({"type":"share.nothing"})",
    };
    for (size_t i = 0; i < odd.size(); ++i) {
        SCOPED_TRACE(odd[i]);
        relay.send(0, odd[i]);
        // The session answers this frame with share.connections_list. Frames are handled in the
        // order they are sent, so answer number i + 1 shows that the odd frame before it was dealt
        // with and the session is still up.
        relay.send(0, R"({"type":"share.connections_changed"})");
        ASSERT_TRUE(relay.wait_for([&] { return relay.frames_of_type(0, "share.connections_list").size() == i + 1; }))
            << "the session answers after it";
    }
    // Still the first connection: run_session does not reconnect by itself, so this is the session
    // that received the odd frames.
    EXPECT_TRUE(relay.open(0));
    EXPECT_TRUE(manager->bridge().connected);
    relay.close(0);
    EXPECT_TRUE(done.get());
}

TEST_F(RelaySession, EntriesAreTakenOnlyWhenAskedAndLastForTheSession)
{
    // The registry outlives both sessions below, which is what lets the test see entries appear
    // and disappear. The relay numbers the connections 0 and 1.
    auto& reg = manager->bridge();
    // A session that asked for nothing: an offered api entry is not taken,
    // and a call on it is no relayed call: it is answered that the entry is
    // unknown, as the relay answers one it does not know.
    {
        auto done = start_session();
        ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 1; }));
        relay.send(0, R"({"type":"entry.assigned","name":"api","entry_id":"w0"})");
        // Two adjacent raw literals that form one frame: a call on the entry the session has just
        // declined to take.
        relay.send(0, R"({"type":"channel.inbound","transport":"webhook","entry_id":"w0","request_id":"r1",)"
                      R"("method":"POST","path":"/api/plugins/install","body":{"url":"x"}})");
        relay.send(0, R"({"type":"share.connections_changed"})");
        // The answer to the last frame shows the ones before it were handled.
        ASSERT_TRUE(relay.wait_for([&] { return !relay.frames_of_type(0, "share.connections_list").empty(); }));
        EXPECT_EQ(reg.api_entry.get(), std::nullopt);
        auto answered = relay.frames_of_type(0, "entry.outbound");
        ASSERT_EQ(answered.size(), 1u);
        Json answer = Json::parse(answered[0]);
        EXPECT_EQ(answer["request_id"], "r1");
        EXPECT_EQ(answer["status"], 404);
        EXPECT_EQ(answer["body"], (Json{{"error", "unknown entry"}}));
        relay.close(0);
        EXPECT_TRUE(done.get());
    }
    // A sharing session asks for both entries: each is taken once.
    configure([](BridgeConfig& c) { c.share.enabled = true; });
    auto done = start_session();
    // The session now asks for two entries, api and stream. Both requests must be out before the
    // assignments are sent, or they would be offers nobody had asked for.
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames_of_type(1, "entry.request").size() == 2; }));
    relay.send(1, R"({"type":"entry.assigned","name":"api","entry_id":"w1"})");
    // A second assignment for a name already taken: w1 stays, as checked below. The name other was
    // not requested, and the entry.registered frame has no bearing on these entries.
    relay.send(1, R"({"type":"entry.assigned","name":"api","entry_id":"w2"})");
    relay.send(1, R"({"type":"entry.assigned","name":"other","entry_id":"x"})");
    relay.send(1, R"({"type":"entry.assigned","name":"stream"})");
    relay.send(1, R"({"type":"entry.registered","channel_id":"c"})");
    relay.send(1, R"({"type":"share.connections_changed"})");
    ASSERT_TRUE(relay.wait_for([&] { return !relay.frames_of_type(1, "share.connections_list").empty(); }));
    EXPECT_EQ(reg.api_entry.get(), "w1");
    EXPECT_EQ(reg.stream_entry.get(), "");
    relay.close(1);
    EXPECT_TRUE(done.get());
    // Entry ids belong to the session that was given them, so both are cleared when it ends and a
    // later session has to ask again.
    EXPECT_EQ(reg.api_entry.get(), std::nullopt);
    EXPECT_EQ(reg.stream_entry.get(), std::nullopt);
}

TEST_F(RelaySession, AdvertisingSessionAsksForEntriesAndAnnouncesAgainOnAssignment)
{
    // A per-user service of the maker-hosted relay, the share disabled.
    FakeRelay user_relay(scripted("tok", "pelunox_u1"));
    // The mode stays local, so the session goes to local_port, which here is the second relay and
    // not the fixture's.
    configure([&](BridgeConfig& c) {
        c.pelunox = {.enabled = true, .service = "pelunox_u1", .manager_token = "tok"};
        c.local_port = user_relay.port();
    });
    auto done = start_session();
    ASSERT_TRUE(user_relay.wait_for([&] { return user_relay.frames(0).size() >= 4; }));
    auto frames = user_relay.frames(0);
    EXPECT_EQ(types_of(frames), (std::vector<std::string>{"entry.request", "entry.request", "share.publish", "share.list"}));
    // Read back from disk, because the session makes the secret and saves it while it starts. Both
    // entry requests below must carry this same value.
    std::string secret = BridgeConfig::load(dir.path()).share.api_secret;
    ASSERT_EQ(secret.size(), 48u);  // minted and saved though the share is off
    // The limits in the expected frame are 8 MiB for a body (8 * 1024 * 1024 = 8388608) and one
    // minute for a reply.
    EXPECT_EQ(frames[0], R"({"type":"entry.request","kind":"webhook","name":"api","secret":")" + secret +
                             R"(","ephemeral":true,"max_body_bytes":8388608,"reply_timeout_ms":60000})");
    EXPECT_EQ(frames[1], R"({"type":"entry.request","kind":"socket","name":"stream","secret":")" + secret +
                             R"(","ephemeral":true})");
    user_relay.send(0, R"({"type":"entry.assigned","name":"api","entry_id":"w1"})");
    // The fifth frame can only be a reaction to the assignment, since the opening exchange
    // consists of four. It has to be another share.publish.
    ASSERT_TRUE(user_relay.wait_for([&] { return user_relay.frames(0).size() >= 5; }));
    EXPECT_EQ(types_of(user_relay.frames(0)).back(), "share.publish");
    user_relay.close(0);
    EXPECT_TRUE(done.get());
}

// A self-signed certificate for 127.0.0.1 from the openssl program.
test::RelayTls make_certificate(const fs::path& dir)
{
    test::RelayTls tls{(dir / "relay.crt").string(), (dir / "relay.key").string()};
    // Needs openssl on the PATH. The key is left without a passphrase so the relay can load it
    // unattended, and the address is given as a subjectAltName because a client that connects to
    // an IP address checks it against that and not against the common name.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " + tls.key_file + " -out " + tls.cert_file +
                      " >/dev/null 2>&1";
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return tls;
}

TEST_F(RelaySession, SecureRelayWithItsCertificateTrusted)
{
    test::TempDir certs;
    auto tls = make_certificate(certs.path());
    FakeRelay secure(scripted("tok", "pelunox", tls));
    secure.greet([](size_t) { return RelayGreeting{{kListReply}}; });
    configure([&](BridgeConfig& c) {
        c.mode = "remote";
        c.pelunox = {.enabled = true, .service = "pelunox", .manager_token = "tok", .url = secure.url()};
    });

    // Not trusted yet: the handshake fails before anything reaches the relay.
    EXPECT_FALSE(run_session(ctx));
    EXPECT_TRUE(secure.upgrades().empty());

    // A self-signed certificate is its own issuer, so naming the certificate itself as the
    // authority file is enough for the verification to succeed.
    ctx.ca_file = tls.cert_file;
    auto done = start_session();
    ASSERT_TRUE(secure.wait_for([&] { return secure.frames(0).size() >= 1; }));
    // Index 0 is the second attempt: the first broke off in the TLS handshake, before an upgrade
    // request existed to be recorded.
    EXPECT_EQ(secure.upgrades().at(0).authorization, "Bearer tok");
    EXPECT_EQ(secure.frames(0).back(), R"({"type":"share.list"})");
    secure.close(0);
    EXPECT_TRUE(done.get());
}

TEST_F(RelaySession, KickEndsTheSupervisorsWait)
{
    relay.greet([](size_t) { return RelayGreeting{{R"({"type":"error","error":"no"})"}}; });
    // No relay is configured yet, so the supervisor starts out in its idle wait.
    configure([](BridgeConfig& c) { c.mode = "remote"; });
    // Waits that only the kick can end.
    ctx.wait = [](std::chrono::milliseconds, connectors::Kick& kick) { kick.wait_for(1h); };
    std::stop_source stop;
    std::thread supervisor([&] { supervise(ctx, stop.get_token()); });

    configure([&](BridgeConfig& c) { deployed_at(c, relay.port()); });
    // The config is saved before the signal. Signalled first, the supervisor could wake, read the
    // old config and settle into another wait of an hour.
    manager->bridge().kick.signal();
    EXPECT_TRUE(relay.wait_for([&] { return relay.connection_count() == 1; }));
    // This one ends the back-off after the refused session. It may arrive before the supervisor
    // has begun to wait, which is fine because a signal is kept until the next wait.
    manager->bridge().kick.signal();
    EXPECT_TRUE(relay.wait_for([&] { return relay.connection_count() == 2; }));
    // The wait installed above knows nothing of the stop token, so the kick has to follow the
    // stop: the supervisor wakes and finds the stop already requested.
    stop.request_stop();
    manager->bridge().kick.signal();
    supervisor.join();
}

TEST(RelayKick, SignalIsKeptForTheNextWait)
{
    connectors::Kick kick;
    kick.signal();
    auto start = std::chrono::steady_clock::now();
    // Returns at once on the stored signal. The generous 30s bound below tells that apart from
    // waiting out the hour without depending on the speed of the machine.
    EXPECT_TRUE(kick.wait_for(1h));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(kick.wait_for(1ms));  // the permit was used up
    std::thread later([&] { kick.signal(); });
    // The signal may come before or during this wait; both must end it, so the test does not
    // depend on how the threads are scheduled.
    EXPECT_TRUE(kick.wait_for(1h));
    later.join();
}

TEST_F(RelaySession, AnswersPingsAndSendsFramesWhileUp)
{
    relay.greet([](size_t) { return RelayGreeting{{kListReply}}; });
    EXPECT_EQ(send_frame(*manager, Json{{"type", "x"}}).error().message(), "bridge not connected");
    auto done = start_session();
    // Both conditions are needed: the sender must be there for send_frame to work, and the opening
    // share.list must have arrived so that the frame sent later is the second one.
    ASSERT_TRUE(relay.wait_for([&] { return manager->bridge().sender().has_value() && relay.frames(0).size() >= 1; }));
    relay.ping(0, "hb-1");
    ASSERT_TRUE(relay.wait_for([&] { return !relay.pongs(0).empty(); }));
    EXPECT_EQ(relay.pongs(0), std::vector<std::string>{"pong:hb-1"});
    ASSERT_TRUE(send_frame(*manager, Json{{"type", "share.connections_list"}}));
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 2; }));
    EXPECT_EQ(relay.frames(0).back(), R"({"type":"share.connections_list"})");
    relay.close(0);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(send_frame(*manager, Json{{"type", "x"}}).error().message(), "bridge not connected");
}

TEST_F(RelaySession, ShareFramesUpdateTheRegistryAndRaiseEvents)
{
    auto done = start_session();
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 1 && manager->bridge().sender(); }));
    // Puts its own frame on the connection after share.list, which is why the answer to
    // connections_changed is looked for at index 2 below.
    ASSERT_TRUE(request_connect(dir.path(), *manager, "key-a"));  // a grant answers a request
    relay.send(0, R"({"type":"share.list_reply","shares":[{"service":"a"},{"service":"b"}]})");
    relay.send(0, R"({"type":"share.connect_request","request_id":"r1","from":"x"})");
    // The same request twice: the pending list keeps a single entry for r1, while an event is
    // raised for each arrival.
    relay.send(0, R"({"type":"share.connect_request","request_id":"r1","from":"x"})");
    relay.send(0, "not json");
    relay.send(0, R"({"type":7})");
    relay.send(0, R"({"type":"share.connect_granted","owner_service":"a","api_entry":"e1","api_secret":"s"})");
    relay.send(0, R"({"type":"share.connections_reply","connections":[{"id":1}]})");
    // Sent last because it is answered: once the third frame is there, the frames before this one
    // have been handled and the registry can be checked.
    relay.send(0, R"({"type":"share.connections_changed"})");
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames(0).size() >= 3; }));
    EXPECT_EQ(relay.frames(0)[2], R"({"type":"share.connections_list"})");

    auto& reg = manager->bridge();
    EXPECT_EQ(reg.pending_requests.get(), (std::vector<Json>{Json{{"request_id", "r1"}, {"from", "x"}}}));
    auto shares = reg.shares.get();
    ASSERT_EQ(shares.size(), 2u);
    // The grant takes the listed a out and appends a full record for it, so b moves to the front.
    // Fields the grant did not carry are present as null.
    EXPECT_EQ(shares[0]["service"], "b");
    EXPECT_EQ(shares[1], (Json{{"service", "a"}, {"name", nullptr}, {"device", nullptr}, {"pelunox_id", nullptr},
                               {"instance_id", nullptr}, {"api_entry", "e1"}, {"stream_entry", nullptr},
                               {"api_secret", "s"}}));
    EXPECT_EQ(reg.connections.get(), (std::vector<Json>{Json{{"id", 1}}}));
    {
        // Held within this block only. The session thread takes the same mutex to report the
        // disconnect and the end of the session, so keeping it across done.get() would deadlock.
        std::lock_guard lock(mu);
        EXPECT_EQ(active_remote, "a");
        std::vector<std::string> types;
        for (auto& [t, p] : events)
            types.push_back(t);
        // The list reply and the two unusable frames raise no event. The payload of a request
        // event keeps its type, which the entry in pending_requests lacks.
        EXPECT_EQ(types, (std::vector<std::string>{"bridge.share.request", "bridge.share.request",
                                                   "bridge.share.granted", "bridge.share.connections"}));
        EXPECT_EQ(events[0].second["type"], "share.connect_request");
        EXPECT_EQ(events[2].second, (Json{{"service", "a"}}));
    }
    relay.send(0, R"({"type":"share.disconnected","service":"a"})");
    relay.send(0, R"({"type":"error","error":"gone"})");
    EXPECT_FALSE(done.get());  // the error frame refuses the session
    // The request waited on the ended session: it leaves the list, and the
    // interface hears so.
    EXPECT_TRUE(reg.pending_requests.get().empty());
    std::lock_guard lock(mu);
    EXPECT_EQ(active_remote, std::nullopt);
    ASSERT_GE(events.size(), 2u);
    // The disconnect is reported while the session still runs and the closed request when it ends,
    // so they come in this order as the last two events.
    EXPECT_EQ(events[events.size() - 2].first, "bridge.share.disconnected");
    EXPECT_EQ(events.back(),
              (std::pair<std::string, Json>{"bridge.share.request_closed",
                                            Json{{"request_id", "r1"}, {"reason", "the relay session ended"}}}));
}

// ---- local mode: the relay on this machine is the one the manager starts

TEST_F(RelaySession, LocalModeStartsItsOwnRelayWithATokenOfItsOwn)
{
    uint16_t port = test::free_port();
    auto& reg = manager->bridge();
    bool up = false;
    // Both entries being assigned shows the full path works: the program was started, it accepted
    // the manager's token and it answered the two entry requests.
    std::string log = supervised_locally(
        port, [&] { up = test::eventually([&] { return reg.api_entry.get() && reg.stream_entry.get(); }, 30s); });
    ASSERT_TRUE(up) << log;
    const std::string token = BridgeConfig::load(dir.path()).local_token;
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(log.find(token), std::string::npos);  // never written out
    EXPECT_NE(log.find("connected to ws://127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
}

TEST_F(RelaySession, ALocalRelayKilledComesBackOnItsPortAtOnce)
{
    auto& reg = manager->bridge();
    bool up = false, killed = false, back = false;
    std::chrono::steady_clock::duration took{};
    std::string log = supervised_locally(test::free_port(), [&] {
        up = test::eventually([&] { return reg.api_entry.get().has_value(); }, 30s);
        // Remembered because the registry may still show the old id for a moment after the kill.
        // Waiting for a different id, and not just for one, proves that a new session was set up.
        const auto first = reg.api_entry.get();
        // Killed with the session on it: its connections linger on the port,
        // and the relay started in its place binds there all the same.
        killed = up && test::kill_children_with(RELAY_PROGRAM, 5s);
        const auto at = std::chrono::steady_clock::now();
        // If the kill failed there is nothing to come back from, so the short circuit skips the
        // wait and leaves back false.
        back = killed && test::eventually(
                             [&] {
                                 auto entry = reg.api_entry.get();
                                 return entry && entry != first;
                             },
                             5s);
        took = std::chrono::steady_clock::now() - at;
    });
    ASSERT_TRUE(up) << log;
    ASSERT_TRUE(killed);
    EXPECT_TRUE(back) << log;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(log.find("local relay not started"), std::string::npos) << log;
}

TEST_F(RelaySession, AListenerOnTheLocalPortGetsNothing)
{
    // Some program holds the local relay's port and would take any session:
    // the manager's own relay cannot start there, and the manager does not
    // connect to whatever listens instead.
    FakeRelay intruder(scripted("", "pelunox"));
    intruder.greet([](size_t) {
        return RelayGreeting{{R"({"type":"entry.assigned","name":"api","entry_id":"w"})"}};
    });
    // The real program is available, so what keeps it from starting is the port being taken and
    // not a missing binary.
    test::ScopedEnv program("PNX_BRIDGE_BIN", RELAY_PROGRAM);
    configure([&](BridgeConfig& c) {
        c = BridgeConfig::defaults();
        c.local_port = intruder.port();
        c.share.enabled = true;
    });
    std::vector<std::chrono::milliseconds> waits;
    std::stop_source stop;
    ctx.wait = [&](std::chrono::milliseconds d, connectors::Kick&) {
        waits.push_back(d);
        if (waits.size() == 3)
            stop.request_stop();
    };
    testing::internal::CaptureStderr();
    supervise(ctx, stop.get_token());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(intruder.upgrades().empty());
    // A relay that cannot be started backs off like a failed connection, doubling from 1s.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));
    EXPECT_FALSE(manager->bridge().api_entry.get());
    size_t first = log.find("[bridge-entries] local relay not started: ");
    EXPECT_NE(first, std::string::npos) << log;
    // Searches on from just after the first hit, so a repeated message is found. If there was no
    // hit, npos + 1 wraps to 0 and this check passes, leaving the one above to report the failure.
    EXPECT_EQ(log.find("[bridge-entries] local relay not started: ", first + 1), std::string::npos) << log;
}

// Whether something accepts connections on 127.0.0.1 at the port.
bool accepts(uint16_t port)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    // The overload with an error code makes a refused connection a plain false instead of an
    // exception. The socket is closed when it goes out of scope.
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Two managers in one process each run the relay of their own folder:
// starting the second leaves the first one serving, and so does stopping it.
TEST(LocalRelay, EachManagerKeepsItsOwn)
{
    test::ScopedEnv program("PNX_BRIDGE_BIN", RELAY_PROGRAM);
    test::TempDir first_dir, second_dir;
    const uint16_t first_port = test::free_port();
    uint16_t second_port = test::free_port();
    // Neither port is held once its number has been returned, so two calls may give the same one.
    while (second_port == first_port)
        second_port = test::free_port();
    for (auto [dir, port] : {std::pair{&first_dir, first_port}, std::pair{&second_dir, second_port}}) {
        auto cfg = BridgeConfig::defaults();
        cfg.local_port = port;
        ASSERT_TRUE(cfg.save(dir->path()));
    }
    // Declared after the folders and so destroyed before them: a relay is gone before the folder
    // it runs from is removed.
    LocalRelay first, second;
    ASSERT_TRUE(first.ensure(first_dir.path()));
    ASSERT_TRUE(second.ensure(second_dir.path()));
    // Checked without polling, so ensure must not return before its relay is listening.
    EXPECT_TRUE(accepts(first_port));
    second.stop();
    // Polled, because the port may still accept for a moment after stop has returned.
    EXPECT_TRUE(test::eventually([&] { return !accepts(second_port); }, 5s));
    EXPECT_TRUE(accepts(first_port));
}

// A relay started on a port set after the confinement was: the model's
// processes started from then on cannot connect to it, the user's can.
TEST(LocalRelay, ItsPortIsClosedToTheModelsProcesses)
{
    test::ScopedEnv program("PNX_BRIDGE_BIN", RELAY_PROGRAM);
    test::TempDir dir;
    const uint16_t port = test::free_port();
    auto cfg = BridgeConfig::defaults();
    cfg.local_port = port;
    ASSERT_TRUE(cfg.save(dir.path()));
    // The confinement is set for the whole process, so it must be reset on each way out, including
    // a failed ASSERT and the skip below, or later tests would inherit the closed port.
    struct Undo {
        ~Undo() { platform::confine::configure({}); }
    } undo;
    auto status = platform::confine::configure({});
    if (!status.network)
        GTEST_SKIP() << "the kernel cannot close ports here: " << status.reason;
    // No port is closed yet. The one reported at the end can therefore only have been added when
    // the relay started.
    EXPECT_TRUE(status.ports.empty());
    LocalRelay relay;
    ASSERT_TRUE(relay.ensure(dir.path()));
    auto healthz = [port](bool model) {
        platform::SpawnOptions o;
        o.program = "curl";
        // With -sS curl writes its errors to stderr, and the text returned below is stdout, so a
        // refused connection adds nothing to it.
        o.args = {"-sS", fmt::format("http://127.0.0.1:{}/healthz", port)};
        o.confined = model;
        auto r = platform::run_captured(o, {.timeout = 20s});
        return r ? r->out.text() : r.error().message();
    };
    // The unconfined call comes first and shows that the relay answers, so the result of the
    // confined one is down to the confinement and not to a relay that is not up.
    EXPECT_NE(healthz(false).find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(healthz(true), "");
    EXPECT_EQ(platform::confine::status().ports, std::vector<uint16_t>{port});
}

}  // namespace
}  // namespace pelunox::bridge_entries
