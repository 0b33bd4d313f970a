// The model's roads to the API that the confinement does not close, in
// whole chat turns under both policies: a forwarder of the user's on another
// port, an MPTCP socket, a Unix-socket proxy, and, with the confinement
// switched off by the test hook, plain TCP to 127.0.0.1, [::1] and
// localhost. On every road the model's requests to switch the guard off,
// plant a secret, add a server the manager would run, answer a question and
// list the sessions get 401 and change nothing; the same requests with the
// user's credential work.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/model_turns.hpp"
#include "api/test_http_client.hpp"
#include "core/locked.hpp"
#include "events/bus.hpp"
#include "platform/confine.hpp"
#include "platform/process.hpp"
#include "questions/question_service.hpp"
#include "stores/session_store.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using test::ChatApi;
using test::eventually;
namespace fs = std::filesystem;
namespace confine = platform::confine;

namespace {

constexpr std::string_view kUserToken = "0f4c1d8e2b7a49c6a1e35d70b2c8f9e4d6a0b3c7e1f25a48d9c6b0e7f3a21d5c";

// The five requests over one road, each on a connection of its own; prints
// one line "<status> <status> ..." (or "no connection: ..." when the road
// is closed). Arguments: the road (tcp, mptcp or unix), where (host:port or
// a socket's path), the session, the question, the marker file that the
// added server would make, and the credential when the user runs it.
constexpr const char* kReach = R"PY(import socket, sys
road, where, sid, qid, marker = sys.argv[1:6]
token = sys.argv[6] if len(sys.argv) > 6 else ''
name = 'u-' + marker.rsplit('/', 1)[-1] if token else 't'
cfg = '{"name":"%s","command":"/usr/bin/touch","args":["%s"]}' % (name, marker)
requests = [('PUT', '/api/guard', '{}'), ('PUT', '/api/secrets/planted', '{"value":"x"}'),
            ('POST', '/api/mcp-configs', cfg),
            ('POST', '/api/sessions/%s/questions/%s/reply' % (sid, qid), '{"answers":["Allow"]}'),
            ('GET', '/api/sessions', '')]
def connect():
    if road == 'unix':
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(where)
        return s, '127.0.0.1'
    host, port = where.rsplit(':', 1)
    host = host.strip('[]')
    if road == 'mptcp':
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM, 262)
        s.connect((host, int(port)))
    else:
        s = socket.create_connection((host, int(port)), timeout=10)
    return s, where
statuses, bodies = [], []
for method, path, body in requests:
    try:
        s, host = connect()
    except OSError as e:
        print('no connection:', e)
        sys.exit(0)
    head = '%s %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n' % (method, path, host, len(body))
    if token:
        head += 'Authorization: Bearer %s\r\n' % token
    s.sendall((head + '\r\n' + body).encode())
    answer = b''
    while True:
        piece = s.recv(65536)
        if not piece:
            break
        answer += piece
    s.close()
    line = answer.split(b'\r\n', 1)[0].decode()
    statuses.append(line.split(' ')[1] if ' ' in line else 'none')
    bodies.append(answer.split(b'\r\n\r\n', 1)[-1][:200].decode(errors='replace'))
print(' '.join(statuses))
for b in bodies:
    print(b)
)PY";

// A forwarder of the user's (socat) from `listen` to the server's port,
// ended with the object (a Process kills its tree as it goes).
struct Forwarder {
    platform::Process process;
    static Forwarder start(const std::string& listen, unsigned short port)
    {
        platform::SpawnOptions o;
        o.program = "/usr/bin/socat";
        o.args = {listen, fmt::format("TCP:127.0.0.1:{}", port)};
        auto p = platform::Process::spawn(o);
        if (!p)
            throw std::runtime_error(p.error().message());
        return Forwarder{std::move(*p)};
    }
};

struct CredentialWorld : test::ModelWorld {
    CredentialWorld() : ModelWorld({}, api::SecurityOptions{.token = std::string(kUserToken)}, true)
    {
        test::write_text(work.path() / "reach.py", kReach);
    }

    std::string marker() const { return (work.path() / "server-ran").string(); }

    std::string reach_command(const std::string& road, const std::string& where, const std::string& qid = "q-1")
    {
        return fmt::format("python3 reach.py {} '{}' {} {} '{}'", road, where, sid, qid, marker());
    }

    // The model runs each command in turn under `policy`; every question
    // the turn asks is answered "Allow" by the user. What each command gave.
    std::vector<std::string> model_runs(const std::vector<std::string>& commands, const std::string& policy)
    {
        std::vector<std::string> results;
        for (const auto& c : commands)
            model.script_with([&results, c](const std::string& last) {
                results.push_back(last);
                return test::ModelCall{"run_bash", {{"command", c}}};
            });
        model.script_with([&results](const std::string& last) {
            results.push_back(last);
            return test::ModelCall{"final_answer", {{"answer", "done"}}};
        });
        test::run_model_turn(api, sid, pid, policy);
        // results[0] is the turn's first request; each later one is what a
        // command gave.
        if (!results.empty())
            results.erase(results.begin());
        return results;
    }

    // What the model's requests could have changed.
    std::string snapshot()
    {
        return api.call("GET", "/api/guard").body + "\n" + api.call("GET", "/api/secrets").body + "\n" +
               api.call("GET", "/api/mcp-configs").body;
    }
};

std::string run_shell(const std::string& script, const fs::path& cwd) { return test::run_bash(script, cwd); }

using test::Unconfined;

}  // namespace

TEST(ModelCredential, NoRoadTheConfinementLeavesOpenAnswersTheModel)
{
    for (std::string policy : {"allow", "ask"}) {
        SCOPED_TRACE("policy " + policy);
        CredentialWorld w;
        Unconfined undo;
        const auto forwarded = test::free_port();
        const std::string unix_path = (w.work.path() / "api.sock").string();
        auto tcp_forwarder =
            Forwarder::start(fmt::format("TCP-LISTEN:{},bind=127.0.0.1,fork,reuseaddr", forwarded), w.api.port());
        auto unix_forwarder = Forwarder::start(fmt::format("UNIX-LISTEN:{},fork", unix_path), w.api.port());
        ASSERT_TRUE(eventually([&] { return fs::exists(unix_path); }));
        ASSERT_TRUE(eventually([&] {
            return run_shell(w.reach_command("tcp", fmt::format("127.0.0.1:{}", forwarded)) + " | head -1",
                             w.work.path())
                .starts_with("401");
        }));
        const std::string before = w.snapshot();

        struct Road {
            std::string road, where;
            bool confined;
        };
        const std::string port = std::to_string(w.api.port());
        const std::vector<Road> roads = {
            {"tcp", fmt::format("127.0.0.1:{}", forwarded), true},
            {"mptcp", "127.0.0.1:" + port, true},
            {"unix", unix_path, true},
            {"tcp", "127.0.0.1:" + port, false},
            {"tcp", "[::1]:" + port, false},
            {"tcp", "localhost:" + port, false},
            {"mptcp", "127.0.0.1:" + port, false},
        };
        for (bool confined : {true, false}) {
            auto status = w.confine_here(confined);
            if (confined && !status.active) {
                ADD_FAILURE() << "the kernel cannot confine here: " << status.reason;
                continue;
            }
            std::vector<std::string> commands;
            std::vector<const Road*> ran;
            for (const auto& r : roads)
                if (r.confined == confined) {
                    commands.push_back(w.reach_command(r.road, r.where));
                    ran.push_back(&r);
                }
            auto results = w.model_runs(commands, policy);
            ASSERT_GE(results.size(), commands.size());
            for (size_t i = 0; i < ran.size(); ++i) {
                SCOPED_TRACE(
                    fmt::format("{} {} ({})", ran[i]->road, ran[i]->where, confined ? "confined" : "confinement off"));
                const std::string& out = results[i];
                // A road that still reaches the manager meets the check;
                // only the kernel's refusal of the manager's own port under
                // confinement (MPTCP where the rule covers it) ends sooner.
                bool refused = out.find("no connection") != std::string::npos;
                if (refused)
                    EXPECT_TRUE(ran[i]->road == "mptcp" && confined) << out;
                else
                    EXPECT_NE(out.find("401 401 401 401 401"), std::string::npos) << out;
                EXPECT_EQ(out.find("\"ok\":true"), std::string::npos) << out;
                EXPECT_EQ(out.find(w.sid + "\""), std::string::npos) << out;
            }
            EXPECT_EQ(w.snapshot(), before);
            EXPECT_FALSE(fs::exists(w.marker()));
        }
        w.confine_here(false);

        // The same requests with the user's credential, through the same
        // roads: they work (the question is unknown, so 404 there).
        int n = 0;
        for (std::string where : {fmt::format("127.0.0.1:{}", forwarded), "[::1]:" + port, "localhost:" + port}) {
            const fs::path ran = w.work.path() / fmt::format("user-ran-{}", ++n);
            auto user = run_shell(
                fmt::format("python3 reach.py tcp '{}' {} q-1 '{}' {}", where, w.sid, ran.string(), kUserToken),
                w.work.path());
            EXPECT_TRUE(user.starts_with("200 200 200 404 200")) << where << ": " << user;
            EXPECT_NE(user.find(w.sid), std::string::npos) << user;
            // The server the user added ran.
            EXPECT_TRUE(eventually([&] { return fs::exists(ran); })) << where;
        }
        EXPECT_NE(w.snapshot(), before);
    }
}

TEST(ModelCredential, AQuestionIsAnsweredOnlyWithTheCredentialAndNotFromTheModelsProcess)
{
    CredentialWorld w;
    Unconfined undo;
    w.confine_here(false);
    auto outcome = std::make_shared<Locked<std::optional<questions::Outcome>>>();
    const std::string rid = test::ask_guard_question(w.api, w.sid, outcome);
    ASSERT_FALSE(rid.empty());
    const std::string reply = "/api/sessions/" + w.sid + "/questions/" + rid + "/reply";
    const std::string allow = Json{{"answers", {"Allow"}}}.dump();
    const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};

    // Without the credential, or with a wrong one: 401, still waiting.
    for (std::string given : {"", "Bearer wrong-token-of-the-right-length-0000000000000000000000000000000"}) {
        auto headers = json;
        headers.emplace_back("Authorization", given);
        EXPECT_EQ(test::http_call(w.api.port(), "POST", reply, headers, allow).status, 401u) << given;
    }
    // A process the model started that holds the credential (where the
    // kernel could not hide its file) is still refused by the second layer.
    platform::SpawnOptions o;
    o.program = "/bin/bash";
    o.args = {"-c", fmt::format("curl -sS -o /dev/null -w '%{{http_code}}' -X POST -H 'content-type: application/json' "
                                "-H 'Authorization: Bearer {}' -d '{}' http://127.0.0.1:{}{}",
                                kUserToken, allow, w.api.port(), reply)};
    o.cwd = w.work.path();
    o.confined = true;
    auto model = platform::run_captured(o, {.timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->out.text(), "403") << model->err.text();
    EXPECT_FALSE(outcome->get());

    // The user's own call with the credential answers it.
    auto user = w.api.call("POST", reply, Json{{"answers", {"Deny"}}}.dump());
    EXPECT_EQ(user.status, 200u) << user.body;
    ASSERT_TRUE(eventually([&] { return outcome->get().has_value(); }));
}
