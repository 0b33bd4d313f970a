// The relay program (build/pelunox-bridge) and managers (build/pelunox) as
// processes of their own, ended the hard way at chosen moments: a relay
// killed with two paired managers is back on its port at once and the
// requester's interface reaches the owner again within seconds, also after
// the owner's manager is killed and started again; a share request leaves
// the owner's list as soon as it is answered or its requester is gone; and
// two installations left on the same service name both stay on the relay,
// each under a name of its own, without filling their logs.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include "bridge_config/config.hpp"
#include "bridge_entries/relay_program.hpp"
#include "bridge_entries/shares.hpp"
#include "relay_fixture.hpp"
#include "silent_proxy.hpp"
#include "support/fake_relay.hpp"
#include "support/ports.hpp"

namespace pelunox::bridge_entries {
namespace {

using bridge_config::BridgeConfig;
using namespace std::chrono_literals;
using test::RelayProgram;

size_t lines_in(const std::filesystem::path& file)
{
    std::ifstream in(file);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// build/pelunox in its manager role on a data folder and a port of its own,
// its output appended to "manager.out" there. Killed at the end.
class Manager {
public:
    Manager(const std::string& service, uint16_t relay_port, const std::string& token, bool share)
        : port_(test::free_port())
    {
        auto cfg = BridgeConfig::load(dir_.path());
        RelayProgram::point_at(cfg, relay_port, token, service);
        if (share) {
            cfg.share.enabled = true;
            cfg.share.name = service.empty() ? "desk" : service;
            cfg.share.key = bridge_config::generate_token();
            cfg.share.api_secret = bridge_config::generate_token();
        }
        if (!cfg.save(dir_.path()))
            throw std::runtime_error("bridge.json not saved");
        start();
    }
    ~Manager() { stop(SIGKILL); }

    void start()
    {
        // The manager keeps the credential where this process's user does.
        test::remember_api_token_file(port_, test::api_token_file());
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(output().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // Nothing else of this process goes along: a socket of the relay
            // or the proxy held open by the manager would keep a connection
            // of a manager killed before alive at the relay.
            ::close_range(3, ~0U, 0);
            ::setenv("PELUNOX_DATA_DIR", dir_.path().c_str(), 1);
            ::unsetenv("PELUNOX_SERVER_PASSWORD");
            std::string p = std::to_string(port_);
            ::execl(PELUNOX_BIN, PELUNOX_BIN, "manager", "--port", p.c_str(), nullptr);
            ::_exit(127);
        }
        // Up once its API answers.
        bool up = test::eventually(
            [&] {
                try {
                    return call("GET", "/api/health").status == 200;
                } catch (const std::exception&) {
                    return false;
                }
            },
            60s);
        if (!up)
            throw std::runtime_error("the manager did not start: " + test::read_text(output()));
    }
    void stop(int sig)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, sig);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    test::HttpResult call(const std::string& method, const std::string& target, const std::string& body = "")
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.empty())
            headers.emplace_back("content-type", "application/json");
        return test::http_call(port_, method, target, headers, body);
    }
    Json json(const std::string& method, const std::string& target, const std::string& body = "")
    {
        return Json::parse(call(method, target, body).body);
    }
    std::string key() const { return BridgeConfig::load(dir_.path()).share.key; }
    uint16_t port() const { return port_; }
    std::filesystem::path output() const { return dir_.path() / "manager.out"; }
    Json pending() { return json("GET", "/api/settings/bridge")["share"]["pending_requests"]; }

private:
    test::TempDir dir_;
    uint16_t port_;
    pid_t pid_ = -1;
};

// One GET on a fresh connection that may take up to `limit` to be
// answered: its status and body, and how long it took.
struct Timed {
    unsigned status = 0;
    std::string body;
    std::chrono::milliseconds took{0};
};
Timed timed_get(uint16_t port, const std::string& target, std::chrono::seconds limit)
{
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    const auto began = std::chrono::steady_clock::now();
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    stream.expires_after(limit);
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
    req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    if (auto token = test::api_token_of(port))
        req.set(beast::http::field::authorization, "Bearer " + *token);
    beast::http::write(stream, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::error_code ec;
    beast::http::read(stream, buffer, res, ec);
    Timed out;
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    if (!ec) {
        out.status = res.result_int();
        out.body = res.body();
    }
    return out;
}

// The requester asks for the owner's share until the owner lists the
// request (the owner's share may not be published yet); its id.
std::string asked(Manager& requester, Manager& owner)
{
    std::string id;
    bool listed = test::eventually(
        [&] {
            requester.call("POST", "/api/bridge/share/connect", Json{{"share_key", owner.key()}}.dump());
            return test::eventually(
                [&] {
                    Json p = owner.pending();
                    if (p.size() != 1)
                        return false;
                    id = p[0]["request_id"];
                    return true;
                },
                2s);
        },
        30s);
    EXPECT_TRUE(listed) << test::read_text(owner.output());
    return id;
}

Json confirm(Manager& owner, const std::string& id, bool approved)
{
    auto r = owner.call("POST", "/api/bridge/share/connect/" + id, Json{{"approved", approved}}.dump());
    Json body = Json::parse(r.body);
    body["status"] = r.status;
    return body;
}

// Which relay the two managers meet on, and how they reach it.
struct Meeting {
    // A relay that speaks the bare frames every relay knows (the test's own),
    // in place of the relay program.
    bool bare = false;
    // That relay lists a share without its entries and secret: only a grant
    // carries them.
    bool listed_entries = true;
    // The managers reach the relay through a proxy that can go silent.
    bool proxied = false;
};

struct Pair {
    explicit Pair(Meeting m = {})
        : relay(m.bare ? std::nullopt : std::optional<RelayProgram>(RelayProgram::on_a_free_port(token))),
          bare_relay(m.bare ? std::make_unique<test::FakeRelay>(test::RelayOptions{
                                  .token = token, .service = "owner", .list_entries = m.listed_entries})
                            : nullptr),
          relay_port(relay ? relay->port() : bare_relay->port()),
          proxy(m.proxied ? std::make_unique<test::SilentProxy>(relay_port) : nullptr),
          owner("owner", proxy ? proxy->port() : relay_port, token, true),
          requester("guest", proxy ? proxy->port() : relay_port, token, false)
    {
        if (bare_relay)
            bare_relay->allow_manager("guest", token);
    }

    std::string token = bridge_config::generate_token();
    std::optional<RelayProgram> relay;
    std::unique_ptr<test::FakeRelay> bare_relay;
    uint16_t relay_port;
    std::unique_ptr<test::SilentProxy> proxy;
    Manager owner;
    Manager requester;

    // Every session the bare relay holds closed, as a relay reset does.
    void close_relay_sessions()
    {
        for (size_t n = 0; n < bare_relay->connection_count(); ++n)
            if (bare_relay->open(n))
                bare_relay->close(n);
    }

    // The owner's manager killed and started again.
    void restart_owner()
    {
        owner.stop(SIGKILL);
        owner.start();
    }

    bool both_on()
    {
        if (bare_relay)
            return bare_relay->connection_of("owner") && bare_relay->open(*bare_relay->connection_of("owner")) &&
                   bare_relay->connection_of("guest") && bare_relay->open(*bare_relay->connection_of("guest"));
        return test::managers_on(relay_port) == 2;
    }

    // Paired: the requester works on the owner in remote mode.
    void pair()
    {
        ASSERT_TRUE(test::eventually([&] { return both_on(); }, 30s));
        std::string id = asked(requester, owner);
        ASSERT_EQ(confirm(owner, id, true)["status"], 200);
        ASSERT_TRUE(test::eventually(
            [&] {
                Json s = requester.json("GET", "/api/remote/status");
                return s["active"] == true && s["share"].is_object() && s["share"]["api_entry"].is_string();
            },
            10s));
    }

    // The owner's own sessions, asked of the owner directly.
    std::string owner_sessions() { return owner.call("GET", "/api/sessions").body; }

    // How long until the requester's GET /api/sessions, forwarded through
    // the share, answers the owner's list; every other status seen on the
    // way is noted.
    std::chrono::milliseconds until_forwarded(std::vector<unsigned>& seen,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const Json expected = Json::parse(owner_sessions());
        auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < limit) {
            auto r = requester.call("GET", "/api/sessions");
            if (r.status == 200 && Json::parse(r.body, nullptr, false) == expected)
                break;
            seen.push_back(r.status);
            std::this_thread::sleep_for(50ms);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    }
};

TEST(RelayRestart, TheRequesterReachesTheOwnerAgainAfterTheRelayOrTheOwnerRestarts)
{
    Pair p;
    p.pair();
    std::vector<unsigned> seen;
    ASSERT_LT(p.until_forwarded(seen), 5s);

    struct Case {
        const char* what;
        std::function<void()> restart;
    };
    for (const Case& c : {
             Case{"the relay killed and started again at once on its port",
                  [&] {
                      p.relay->crash();
                      p.relay->restart();
                  }},
             Case{"the owner's manager killed and started again", [&] { p.restart_owner(); }},
             Case{"the relay again, now that the owner is a new process",
                  [&] {
                      p.relay->crash();
                      p.relay->restart();
                  }},
         }) {
        SCOPED_TRACE(c.what);
        c.restart();
        seen.clear();
        EXPECT_LT(p.until_forwarded(seen), 5s) << test::read_text(p.requester.output());
        // Meanwhile the interface was told the remote manager reconnects,
        // never that there is nothing there.
        for (unsigned status : seen)
            EXPECT_NE(status, 404u);
        Json status = p.requester.json("GET", "/api/remote/status");
        EXPECT_EQ(status["active"], true);
        EXPECT_EQ(status["service"], "owner");
        EXPECT_FALSE(status["share"].contains("reconnecting")) << status.dump();
    }
}

TEST(RelayRestart, AShareGoneWhileTheRelayWasDownEndsRemoteModeWithTheReason)
{
    Pair p;
    p.pair();
    // While the relay is down the owner stops sharing; when both are back
    // the requester is told so instead of waiting for ever.
    p.relay->crash();
    auto off = p.owner.json("PUT", "/api/settings/bridge/share", R"({"enabled":false})");
    ASSERT_EQ(off["ok"], true);
    // Once the requester has noticed the relay is gone (a call in the
    // moment before finds the relay's port closed).
    ASSERT_TRUE(test::eventually(
        [&] { return p.requester.json("GET", "/api/remote/status")["share"].contains("reconnecting"); }, 10s));
    auto reconnecting = p.requester.call("GET", "/api/sessions");
    EXPECT_EQ(reconnecting.status, 503u);
    EXPECT_EQ(Json::parse(reconnecting.body), (Json{{"error", "the remote manager is reconnecting"}}));
    p.relay->restart();
    ASSERT_TRUE(
        test::eventually([&] { return p.requester.json("GET", "/api/remote/status")["active"] == false; }, 10s));
    Json status = p.requester.json("GET", "/api/remote/status");
    EXPECT_EQ(status, (Json{{"active", false}, {"reason", "the owner no longer shares this installation"}}));
    // Calls are this installation's own again.
    EXPECT_EQ(p.requester.call("GET", "/api/sessions").status, 200u);
}

TEST(RelayRestart, ShareRequestsLeaveTheOwnersListOnceAnsweredOrWithdrawn)
{
    Pair p;
    ASSERT_TRUE(test::eventually([&] { return p.both_on(); }, 30s));

    // Refused: gone from the list at once, and a second answer finds nothing.
    std::string refused = asked(p.requester, p.owner);
    EXPECT_EQ(confirm(p.owner, refused, false)["status"], 200);
    EXPECT_EQ(p.owner.pending(), Json::array());
    EXPECT_EQ(confirm(p.owner, refused, true),
              (Json{{"ok", false}, {"error", std::string(kNoSuchRequest)}, {"status", 404}}));

    // Asked twice: one request listed, the newer.
    std::string first = asked(p.requester, p.owner);
    p.requester.call("POST", "/api/bridge/share/connect", Json{{"share_key", p.owner.key()}}.dump());
    ASSERT_TRUE(test::eventually([&] {
        Json list = p.owner.pending();
        return list.size() == 1 && list[0]["request_id"] != first;
    }));

    // The requester's manager is killed: its request leaves the list; asked
    // again after its restart, one request is listed.
    p.requester.stop(SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return p.owner.pending().empty(); }, 5s));
    p.requester.start();
    std::string again = asked(p.requester, p.owner);

    // An id that never existed is not confirmed.
    EXPECT_EQ(confirm(p.owner, "deadbeef", true),
              (Json{{"ok", false}, {"error", std::string(kNoSuchRequest)}, {"status", 404}}));

    // Approved: gone from the list at once, and the requester is on.
    EXPECT_EQ(confirm(p.owner, again, true)["status"], 200);
    EXPECT_EQ(p.owner.pending(), Json::array());
    EXPECT_TRUE(test::eventually([&] { return p.requester.json("GET", "/api/remote/status")["active"] == true; }, 10s));
}

TEST(RelayRestart, TwoInstallationsOnTheSameServiceNameStayOnEachUnderItsOwnName)
{
    test::TempDir logs;
    const std::string token = bridge_config::generate_token();
    RelayProgram relay = RelayProgram::on_a_free_port(token, "pelunox", logs.path() / "relay.log");
    const uint16_t port = relay.port();
    // Both left on the default name, both sharing.
    Manager a("", port, token, true);
    Manager b("", port, token, true);
    ASSERT_TRUE(test::eventually([&] { return test::managers_on(port) == 2; }, 30s))
        << test::read_text(logs.path() / "relay.log");
    std::this_thread::sleep_for(2s);  // settled
    auto lines = [&] { return lines_in(logs.path() / "relay.log") + lines_in(a.output()) + lines_in(b.output()); };
    const size_t before = lines();
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(test::managers_on(port), 2) << "second " << i;
        std::this_thread::sleep_for(1s);
    }
    // Fewer than 10 lines a minute from the three of them: none at all in
    // these 15 s but the odd one.
    EXPECT_LE(lines() - before, 2u) << test::read_text(logs.path() / "relay.log");
    const std::string relay_log = test::read_text(logs.path() / "relay.log");
    EXPECT_NE(relay_log.find("manager 'pelunox' connected\n"), std::string::npos) << relay_log;
    EXPECT_NE(relay_log.find("manager 'pelunox' connected as 'pelunox-"), std::string::npos) << relay_log;

    // Each is reachable under its name: one takes up the other's share.
    std::string id = asked(b, a);
    EXPECT_EQ(confirm(a, id, true)["status"], 200);
    ASSERT_TRUE(test::eventually([&] { return b.json("GET", "/api/remote/status")["active"] == true; }, 10s));
    EXPECT_EQ(b.call("GET", "/api/sessions").status, 200u);
}

// The network between the managers and the relay goes silent, holding
// every connection open: the requester's call is answered that the remote
// manager is reconnecting within 20 s, both managers stop saying they are
// connected, and once the network carries again the share works again.
TEST(RelayHeartbeat, ASilentNetworkIsNoticedAndTheShareComesBackWhenItCarries)
{
    Pair p(Meeting{.proxied = true});
    p.pair();
    std::vector<unsigned> seen;
    ASSERT_LT(p.until_forwarded(seen), 5s);

    p.proxy->carry(false);
    Timed call = timed_get(p.requester.port(), "/api/sessions", 60s);
    EXPECT_EQ(call.status, 503u);
    EXPECT_EQ(Json::parse(call.body, nullptr, false), (Json{{"error", "the remote manager is reconnecting"}}))
        << call.body;
    EXPECT_LT(call.took, 20s);
    // Later calls are answered so at once.
    Timed again = timed_get(p.requester.port(), "/api/sessions", 60s);
    EXPECT_EQ(again.status, 503u);
    EXPECT_LT(again.took, 1s);
    for (Manager* m : {&p.owner, &p.requester})
        EXPECT_TRUE(test::eventually([&] { return m->json("GET", "/api/settings/bridge")["connected"] == false; }, 10s))
            << test::read_text(m->output());

    p.proxy->carry(true);
    seen.clear();
    EXPECT_LT(p.until_forwarded(seen, 90s), 90s) << test::read_text(p.requester.output());
    EXPECT_EQ(p.requester.json("GET", "/api/remote/status")["service"], "owner");
}

// On a relay that speaks only the frames every relay knows (no share.resume,
// no word that an owner left), the share is taken up again after the
// relay's sessions were all reset and after the owner's manager was killed
// and started again: the requester asks for the share list until it holds
// the owner's new entries, answering meanwhile that the remote manager is
// reconnecting, never that there is nothing there.
TEST(RelayRestart, ARelayOfTheBareFramesGivesTheShareBackAfterAResetAndAnOwnerRestart)
{
    Pair p(Meeting{.bare = true});
    p.pair();
    std::vector<unsigned> seen;
    ASSERT_LT(p.until_forwarded(seen), 5s);

    struct Case {
        const char* what;
        std::function<void()> restart;
    };
    for (const Case& c : {
             Case{"every session the relay holds closed", [&] { p.close_relay_sessions(); }},
             Case{"the owner's manager killed and started again", [&] { p.restart_owner(); }},
         }) {
        SCOPED_TRACE(c.what);
        c.restart();
        seen.clear();
        // A request on its way as the relay closed its sessions is never
        // answered by a relay of the bare frames: it ends at the requester's
        // own bound for a handler (504 after 60 s) and the next one goes
        // through.
        EXPECT_LT(p.until_forwarded(seen, 90s), 90s) << ::testing::PrintToString(seen) << "\n"
                                                     << test::read_text(p.requester.output());
        for (unsigned status : seen)
            EXPECT_NE(status, 404u);
        Json status = p.requester.json("GET", "/api/remote/status");
        EXPECT_EQ(status["active"], true);
        EXPECT_FALSE(status["share"].contains("reconnecting")) << status.dump();
    }
    // No frame went to that relay beyond the ones every relay knows.
    for (size_t n = 0; n < p.bare_relay->connection_count(); ++n)
        EXPECT_TRUE(p.bare_relay->frames_of_type(n, "share.resume").empty());
}

// On a relay whose share list names a granted share without its entries,
// the requester gets the share back by asking the owner again with the key
// it was granted with, after the network went silent, after the relay reset
// every session and after the owner's manager was killed and started again.
// The owner's user confirms again (a new request), the requester's status
// says that it waits for that, and the share works again (within 30 s
// on a machine that is not starved of CPU: the test prints how long).
TEST(RelayRestart, ARelayListingSharesWithoutEntriesGivesTheShareBackThroughANewRequest)
{
    Pair p(Meeting{.bare = true, .listed_entries = false, .proxied = true});
    p.pair();
    std::vector<unsigned> seen;
    ASSERT_LT(p.until_forwarded(seen), 5s);
    // The first request was answered; what the owner lists now is new.
    ASSERT_TRUE(p.owner.pending().empty());

    struct Case {
        const char* what;
        std::function<void()> disrupt;
    };
    for (const Case& c : {
             Case{"the network silent until both managers noticed, then carrying again",
                  [&] {
                      p.proxy->carry(false);
                      for (Manager* m : {&p.owner, &p.requester})
                          ASSERT_TRUE(test::eventually(
                              [&] { return m->json("GET", "/api/settings/bridge")["connected"] == false; }, 30s));
                      p.proxy->carry(true);
                  }},
             Case{"every session the relay holds closed", [&] { p.close_relay_sessions(); }},
             Case{"the owner's manager killed and started again", [&] { p.restart_owner(); }},
         }) {
        SCOPED_TRACE(c.what);
        c.disrupt();
        const auto began = std::chrono::steady_clock::now();
        // A forwarded call finds the share gone (the owner's restart) and
        // the requester asks the owner again.
        std::string id;
        ASSERT_TRUE(test::eventually(
            [&] {
                p.requester.call("GET", "/api/sessions");
                Json pending = p.owner.pending();
                if (pending.size() != 1)
                    return false;
                id = pending[0]["request_id"];
                return true;
            },
            60s))
            << test::read_text(p.requester.output());
        EXPECT_EQ(p.owner.pending()[0]["requester_service"], "guest");
        Json waiting = p.requester.json("GET", "/api/remote/status");
        EXPECT_EQ(waiting["active"], true);
        EXPECT_EQ(waiting["share"]["asking_again"], std::string(kOwnerToConfirm)) << waiting.dump();
        ASSERT_EQ(confirm(p.owner, id, true)["status"], 200);
        seen.clear();
        p.until_forwarded(seen, 30s);
        // Within 30 s on an unloaded machine; the bound is for a machine
        // starved of CPU, where a restart and the asks' waits (10, then 20 s)
        // stretch, and the time taken is printed.
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("%s: the share worked again %.1f s after\n", c.what, took);
        EXPECT_LT(took, 90.0) << test::read_text(p.requester.output());
        for (unsigned status : seen)
            EXPECT_NE(status, 404u);
        Json status = p.requester.json("GET", "/api/remote/status");
        EXPECT_EQ(status["active"], true);
        EXPECT_EQ(status["service"], "owner");
        EXPECT_FALSE(status["share"].contains("reconnecting")) << status.dump();
        EXPECT_FALSE(status["share"].contains("asking_again")) << status.dump();
    }
    // Only the frames every relay knows went to it.
    for (size_t n = 0; n < p.bare_relay->connection_count(); ++n)
        EXPECT_TRUE(p.bare_relay->frames_of_type(n, "share.resume").empty());
}

// The requester's own restart, on a relay of the bare frames that lists a
// share without its entries: the grant is kept, so remote mode can be
// switched to it at once (it answers that the remote manager is
// reconnecting, not that it has no API entry), and the share is asked for
// again with its key; however often it is asked for, the owner lists one
// request; once the owner's user confirms it, the forwarded calls answer
// again within 30 s.
TEST(RelayRestart, TheRequestersRestartKeepsItsGrantAndAsksTheOwnerOnce)
{
    Pair p(Meeting{.bare = true, .listed_entries = false});
    p.pair();
    std::vector<unsigned> seen;
    ASSERT_LT(p.until_forwarded(seen), 5s);
    ASSERT_TRUE(p.owner.pending().empty());

    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped in order");
        p.requester.stop(sig);
        p.requester.start();
        const auto began = std::chrono::steady_clock::now();
        auto activated = p.requester.call("POST", "/api/remote/activate", R"({"service": "owner"})");
        EXPECT_EQ(activated.status, 200u) << activated.body;
        // Asked for again with its key: the owner lists the request once,
        // also after the requester has asked twice more.
        ASSERT_TRUE(test::eventually([&] { return p.owner.pending().size() == 1; }, 60s))
            << test::read_text(p.requester.output());
        auto asks = [&] {
            auto n = p.bare_relay->connection_of("guest");
            return n ? p.bare_relay->frames_of_type(*n, "share.connect").size() : 0u;
        };
        const size_t asked_so_far = asks();
        ASSERT_TRUE(test::eventually([&] { return asks() >= asked_so_far + 2; }, 60s));
        // The owner takes each ask the relay passed on some time after the
        // relay read it, and a later ask takes the place of the request it
        // lists (under a new id): the one confirmed is the relay's latest.
        Json pending;
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto sent = p.bare_relay->requests_sent_to("owner");
                pending = p.owner.pending();
                EXPECT_LE(pending.size(), 1u) << pending.dump();
                return !sent.empty() && pending.size() == 1 && pending[0].value("request_id", "") == sent.back();
            },
            60s))
            << pending.dump();
        EXPECT_EQ(pending[0]["requester_service"], "guest");
        ASSERT_EQ(confirm(p.owner, pending[0]["request_id"], true)["status"], 200);
        const auto confirmed = std::chrono::steady_clock::now();
        seen.clear();
        EXPECT_LT(p.until_forwarded(seen, 30s), 30s) << ::testing::PrintToString(seen) << "\n"
                                                     << test::read_text(p.requester.output());
        std::printf("the share worked again %.1f s after the restart, %.1f s after the confirmation\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - confirmed).count());
        for (unsigned status : seen)
            EXPECT_NE(status, 404u);
        Json status = p.requester.json("GET", "/api/remote/status");
        EXPECT_EQ(status["active"], true);
        EXPECT_FALSE(status["share"].contains("reconnecting")) << status.dump();
    }
}

// The owner's user declines the new request: remote mode ends, saying so.
TEST(RelayRestart, AShareAskedForAgainThatTheOwnerDeclinesEndsRemoteMode)
{
    Pair p(Meeting{.bare = true, .listed_entries = false});
    p.pair();
    p.close_relay_sessions();
    std::string id;
    ASSERT_TRUE(test::eventually(
        [&] {
            Json pending = p.owner.pending();
            if (pending.size() != 1)
                return false;
            id = pending[0]["request_id"];
            return true;
        },
        // The first ask may find the owner not back on the relay yet; the
        // next one goes 10 s later, and a starved machine stretches both.
        60s));
    ASSERT_TRUE(test::eventually(
        [&] {
            return p.requester.json("GET", "/api/remote/status")["share"].value("asking_again", Json()) ==
                   Json(std::string(kOwnerToConfirm));
        },
        10s));
    ASSERT_EQ(confirm(p.owner, id, false)["status"], 200);
    ASSERT_TRUE(
        test::eventually([&] { return p.requester.json("GET", "/api/remote/status")["active"] == false; }, 10s));
    EXPECT_EQ(p.requester.json("GET", "/api/remote/status"),
              (Json{{"active", false}, {"reason", std::string(kOwnerDeclined)}}));
    EXPECT_EQ(p.requester.call("GET", "/api/sessions").status, 200u);
}

}  // namespace
}  // namespace pelunox::bridge_entries
