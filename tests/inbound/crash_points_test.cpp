// The real executable as a manager, killed with SIGKILL at chosen points of
// a scripted workload and started again on the same data folder. The
// workload: posts on a relay channel entry (through the relay program, the
// manager connected to it as to a deployed relay), then Bot API updates
// from three senders on a bot channel (through a fake Bot API that forgets
// what an offset confirmed, as the real one does), both posting into one
// team room, a chat send, a settings save, a workflow save and a board
// write. The manager kills itself right after the N-th durable write whose
// path holds a text (PELUNOX_CRASH_AFTER_WRITE), or is stopped as a relay
// post reaches it and killed there, one point per row. Every relay post
// answered 2xx is on disk by then (in the inbound journal, or already in the
// room). After the restart: every write the workload was told had succeeded
// is there, every update the bot was told was taken and every post the relay
// answered 2xx is posted in the room, the posts that were not answered so
// are answered when sent again, and nothing is posted twice. Also here:
// plugin-channel and Telegram floods across twenty SIGKILLs, each message
// posted once; a schedule due at the next minute starts within a second of
// it, on the real clock; and one keeps firing when libfaketime steps the
// wall clock back an hour or a day.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/manager_exe.hpp"
#include "bridge_config/config.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/relay_program.hpp"
#include "support/sanitized.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "workflows/waits.hpp"

namespace pelunox::inbound::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelunox::test::eventually;
using pelunox::test::http_call;
using pelunox::test::Received;
using pelunox::test::Reply;

// A Bot API that keeps every update until an offset confirms it: getUpdates
// answers the updates from max(offset, highest offset seen) on, at most 100,
// as the real one does; sendMessage is recorded.
class ForgettingBot {
public:
    ForgettingBot()
    {
        server_.on_request([this](const Received& r) { return answer(r); });
    }
    std::string base_url() const { return server_.url(); }
    void add(std::int64_t id, std::int64_t from, const std::string& text)
    {
        std::lock_guard lock(mu_);
        updates_.push_back(Json{{"update_id", id},
                                {"message",
                                 {{"message_id", id},
                                  {"from", {{"id", from}}},
                                  {"chat", {{"id", from}, {"type", "private"}}},
                                  {"text", text}}}});
    }
    // Updates below this id are confirmed: the bot never gives them again.
    std::int64_t confirmed_below() const
    {
        std::lock_guard lock(mu_);
        return confirmed_;
    }

private:
    Reply answer(const Received& r)
    {
        if (r.target.find("/getUpdates") == std::string::npos)
            return Reply::json(200, R"({"ok":true,"result":{}})");
        std::int64_t offset = 0;
        if (auto at = r.target.find("offset="); at != std::string::npos)
            offset = std::stoll(r.target.substr(at + 7));
        Json result = Json::array();
        {
            std::lock_guard lock(mu_);
            confirmed_ = std::max(confirmed_, offset);
            for (const auto& u : updates_)
                if (u["update_id"].get<std::int64_t>() >= confirmed_ && result.size() < 100)
                    result.push_back(u);
        }
        auto reply = Reply::json(200, Json{{"ok", true}, {"result", result}}.dump());
        if (result.empty())
            reply.delay_head(200ms);  // a short long poll
        return reply;
    }

    mutable std::mutex mu_;
    std::vector<Json> updates_;
    std::int64_t confirmed_ = 0;
    pelunox::test::ScriptedServer server_;
};

// A manager process that is always gone when its object goes.
struct Manager {
    pid_t pid = 0;
    unsigned short port = 0;

    Manager(const fs::path& home, const fs::path& data, const std::string& log, std::vector<std::string> env = {})
        : home_(home),
          data_(data),
          log_(log),
          env_(std::move(env))
    {
        spawn();
    }
    ~Manager() { stop(SIGKILL); }

    void stop(int sig)
    {
        if (pid <= 0)
            return;
        if (ended_) {
            // Reaped already (alive() saw it end).
        } else if (sig == SIGTERM) {
            pelunox::test::stop_manager(pid);
        } else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = 0;
        ended_.reset();
    }
    // Stops the process with SIGSTOP and returns once all of its threads
    // have stopped: kill() only marks the signal pending, and until the
    // thread picked for it runs, another thread woken by a socket goes on
    // with its work. False when the process ended instead (reaped then).
    bool stop_all_threads()
    {
        if (!alive())
            return false;
        ::kill(pid, SIGSTOP);
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid, &status, WUNTRACED);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == pid && WIFSTOPPED(status))
                return true;
            if (got == pid)
                ended_ = status;
            return false;
        }
    }
    // Whether the process ended by SIGKILL within `limit` (reaped then).
    bool killed_itself_within(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (alive() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        if (!ended_)
            return false;
        const int status = *ended_;
        pid = 0;
        ended_.reset();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Reaps the process once it ends, keeping how it ended.
    bool alive() const
    {
        if (pid <= 0 || ended_)
            return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return true;
        ended_ = status;
        return false;
    }
    // Healthy, or gone (a crash point before the first answer). A port that
    // another program took between its pick and the manager's bind, on
    // 127.0.0.1 or on the [::1] the manager takes beside it (a manager that
    // answers there would be that program), is picked again.
    bool up_or_gone()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Another manager of the suite that answers on the port is
            // refused before the bind is tried.
            auto taken_port = [&] {
                const std::string log = log_since_spawn();
                const std::string p = std::to_string(port);
                return log.find("FAILED to bind 127.0.0.1:" + p) != std::string::npos ||
                       log.find("will not serve on :" + p + ":") != std::string::npos ||
                       log.find("already running on :" + p + " ") != std::string::npos;
            };
            bool taken = false;
            bool settled = eventually(
                [&] {
                    if (taken_port())
                        return taken = true;
                    if (!alive()) {
                        taken = taken_port();  // it ends soon after it says so
                        return true;
                    }
                    return log_since_spawn().find("listening on http://127.0.0.1:" + std::to_string(port)) !=
                               std::string::npos &&
                           pelunox::test::health_ok(port);
                },
                60s);
            if (!taken)
                return settled && alive();
            stop(SIGKILL);
            spawn();
        }
        return false;
    }
    // The status and body; status 0 when the manager did not answer.
    std::pair<unsigned, std::string> call(const std::string& method, const std::string& target,
                                          const Json& body = nullptr) const
    {
        try {
            std::vector<std::pair<std::string, std::string>> headers;
            if (!body.is_null())
                headers.emplace_back("Content-Type", "application/json");
            auto r = http_call(port, method, target, headers, body.is_null() ? std::string() : body.dump());
            return {r.status, r.body};
        } catch (const std::exception&) {
            return {0, ""};
        }
    }
    Json json(const std::string& method, const std::string& target, const Json& body = nullptr) const
    {
        return Json::parse(call(method, target, body).second, nullptr, false);
    }

    // What this process wrote to the log (every manager of a run shares it).
    std::string log_since_spawn() const
    {
        std::ifstream in(log_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(log_from_));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void spawn()
    {
        port = pelunox::test::free_port();
        std::error_code ec;
        log_from_ = fs::exists(log_) ? fs::file_size(log_, ec) : 0;
        pid = pelunox::test::start_manager(home_, data_, port, log_, {}, env_);
    }

    fs::path home_, data_;
    std::string log_;
    std::vector<std::string> env_;
    std::uintmax_t log_from_ = 0;
    mutable std::optional<int> ended_;  // the wait status, once reaped
};

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

size_t files_in(const fs::path& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == ".json";
    return n;
}

// A workflow of one start node.
models::Workflow one_node(std::string id, std::string name, std::string kind, Json extra = Json())
{
    models::Workflow wf;
    wf.id = std::move(id);
    wf.name = std::move(name);
    models::Node start;
    start.id = "s";
    start.kind = std::move(kind);
    start.routes = {"done"};
    start.extra = std::move(extra);
    wf.nodes.push_back(std::move(start));
    return wf;
}

// The updates of the workload: three senders, their texts unique and none a
// part of another.
struct Update {
    std::int64_t id;
    std::int64_t from;
    std::string text;
};
const std::vector<Update>& updates()
{
    static const std::vector<Update> all = {
        {101, 7001, "[u101] first from Ana"},  {102, 7002, "[u102] first from Bo"},
        {103, 7001, "[u103] second from Ana"}, {104, 7003, "[u104] first from Cy"},
        {105, 7002, "[u105] second from Bo"},  {106, 7003, "[u106] second from Cy"},
    };
    return all;
}

// The posts on the relay channel entry: two senders, each post with an id
// of its own (a post sent again is the same message).
struct Post {
    std::string id;
    std::string from;
    std::string text;
};
const std::vector<Post>& posts()
{
    static const std::vector<Post> all = {
        {"r1", "desk-ana", "[r1] relayed from Ana"},
        {"r2", "desk-bo", "[r2] relayed from Bo"},
        {"r3", "desk-ana", "[r3] relayed again from Ana"},
    };
    return all;
}

constexpr const char* kRelayToken = "relay-tok-crash";
constexpr const char* kDeskToken = "desk-secret-0123456789";

// A point of the table: the N-th durable write whose path holds a text, or
// the relay post of that index, which reaches a stopped manager that is
// then killed.
struct Point {
    std::string write;  // "text:N"; empty for a stopped post
    std::optional<size_t> stopped_at;

    std::string name() const { return stopped_at ? "stopped at relay post " + std::to_string(*stopped_at) : write; }
};

// One data folder through setup, the killed run and the restart.
class CrashRun {
public:
    CrashRun()
        : data_(home_.path() / "data"),
          log_((home_.path() / "manager.log").string()),
          relay_(pelunox::test::RelayProgram::on_a_free_port(kRelayToken, "pelunox", home_.path() / "relay.log"))
    {
        fs::create_directories(data_ / "work");
        provider_.on_request([](const Received&) {
            return Reply::openai_sse({pelunox::test::content_payload("Noted."), pelunox::test::usage_payload(3, 2)});
        });
        fs::create_directories(data_ / "config");
        Json providers = Json::object();
        providers["p1"] = Json{{"id", "p1"},
                               {"name", "local"},
                               {"base_url", provider_.url("/v1")},
                               {"api_key", "sk-test-key-0123456789"},
                               {"models", Json::array({Json{{"id", "test-model"}, {"name", "t"}, {"enabled", true}}})}};
        std::ofstream(data_ / "config" / "providers.json") << providers.dump(2);
        // The relay as a deployed one, under a service name of its own;
        // written by hand, its token in plain text (a save would protect it
        // with a key of this process's home, which the manager has not).
        auto bridge = bridge_config::BridgeConfig::load(data_);
        pelunox::test::RelayProgram::point_at(bridge, relay_.port(), kRelayToken, "crash-desk");
        std::ofstream(bridge_config::BridgeConfig::path(data_)) << bridge.to_json().dump(2);
    }

    // The room, the workspace and the bot channel, made by a manager that
    // then stops; the bot has no updates yet.
    std::string set_up()
    {
        Manager m(home_.path(), data_, log_);
        if (!m.up_or_gone())
            return "the setup manager did not start";
        if (m.call("POST", "/api/groups", Json{{"id", "inbox"}, {"title", "Inbox"}}).first / 100 != 2)
            return "no room";
        Json ws = m.json("POST", "/api/workspaces", Json{{"name", "home"}, {"path", (data_ / "work").string()}});
        if (!ws.contains("id"))
            return "no workspace: " + ws.dump();
        workspace_ = ws["id"].get<std::string>();
        Json channel = {{"id", "tg"},
                        {"connector", "telegram-api"},
                        {"title", "Bot"},
                        {"config", {{"token_ref", "42:TOKEN"}, {"base_url", bot_.base_url()}}},
                        {"routing", {{"mode", "group"}, {"group", "inbox"}}}};
        auto saved = m.call("PUT", "/api/workspaces/" + workspace_ + "/channels", channel);
        if (saved.first != 200)
            return "no channel: " + saved.second;
        Json desk = {{"id", "desk"},
                     {"connector", "pelunox-bridge-entry"},
                     {"title", "Desk"},
                     {"connection", {{"mode", "bridge"}, {"transport", "webhook"}, {"secret_token", kDeskToken}}},
                     {"routing", {{"mode", "group"}, {"group", "inbox"}}}};
        saved = m.call("PUT", "/api/workspaces/" + workspace_ + "/channels", desk);
        if (saved.first != 200)
            return "no relay channel: " + saved.second;
        m.stop(SIGTERM);
        return {};
    }

    // One post on the relay entry: its status, 0 when the relay did not
    // answer.
    unsigned post(const Post& p, const std::string& token = kDeskToken) const
    {
        Json body = {{"token", token}, {"id", p.id}, {"from", p.from}, {"text", p.text}};
        try {
            return pelunox::test::http_call(relay_.port(), "POST", "/webhook/desk",
                                            {{"Content-Type", "application/json"}}, body.dump())
                .status;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Whether the text is on disk: in an entry of the inbound journal, or
    // already in a room's log (the journal is read first: an entry leaves it
    // only after its post was written).
    bool on_disk(const std::string& text) const
    {
        auto holds = [&](const fs::path& file) {
            std::ifstream in(file);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return content.find(text) != std::string::npos;
        };
        std::error_code ec;
        for (fs::directory_iterator it(data_ / "data" / "inbound-queue", ec), end; !ec && it != end; it.increment(ec))
            if (holds(it->path()))
                return true;
        for (fs::recursive_directory_iterator it(data_, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().ends_with(".messages.jsonl") && holds(it->path()))
                return true;
        return false;
    }

    // Posts until it is answered 2xx, as a sender does: the relay answers
    // 404 before the manager's session registered the entry, and a manager
    // slowed down by a loaded machine may answer late. False when the
    // manager ended first, or after a minute (`last` says the last answer).
    // A post answered 2xx must be on disk by then.
    bool relay_post(const Post& p, Manager& m, unsigned& last)
    {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while ((last = post(p)) / 100 != 2 && m.alive() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        if (last / 100 != 2)
            return false;
        acked_posts_.insert(p.id);
        if (!on_disk(p.text))
            unsafe_acks_ += p.id + " answered " + std::to_string(last) + " before it was on disk\n";
        return true;
    }

    // Runs the workload on a manager that kills itself at `point`; what it
    // was told had succeeded is remembered. Empty, or what went wrong.
    std::string crash_at(const Point& point)
    {
        std::vector<std::string> env;
        if (!point.write.empty())
            env.push_back("PELUNOX_CRASH_AFTER_WRITE=" + point.write);
        Manager m(home_.path(), data_, log_, env);
        bool up = m.up_or_gone();
        std::string refused;  // why the workload stopped before the crash point, if it did
        // The relay posts first, so that the inbound journal's first writes
        // are theirs.
        for (size_t i = 0; up && i < posts().size(); ++i) {
            if (point.stopped_at == i) {
                // The post reaches a manager that takes nothing in, and the
                // manager dies so: its sender must not hear 2xx. First the
                // relay must know the entry (a post with a wrong token is
                // refused by the manager, 404 before the entry is there).
                Post probe{"probe", "nobody", "[probe] never posted"};
                if (!eventually([&] { return post(probe, "not-the-token") != 404 || !m.alive(); }, 60s) || !m.alive())
                    return "the relay never knew the entry";
                if (!m.stop_all_threads())
                    return "the manager ended before it was stopped";
                auto answer = std::async(std::launch::async, [&] { return post(posts()[i]); });
                std::this_thread::sleep_for(500ms);
                ::kill(m.pid, SIGKILL);
                if (unsigned status = answer.get(); status / 100 == 2) {
                    acked_posts_.insert(posts()[i].id);
                    unsafe_acks_ += posts()[i].id + " answered " + std::to_string(status) + " by a stopped manager\n";
                }
                up = false;
                break;
            }
            unsigned last = 0;
            up = relay_post(posts()[i], m, last);
            if (!up)
                refused = "the relay post " + posts()[i].id + " was last answered " + std::to_string(last);
        }
        for (const auto& u : updates())
            bot_.add(u.id, u.from, u.text);
        if (point.stopped_at) {
            m.killed_itself_within(10s);  // reaped
            return {};
        }
        if (up && m.alive()) {
            const std::string base = "/api/workspaces/" + workspace_;
            // Each step goes on only while the manager answers.
            auto step = [&](const char* name, const std::string& method, const std::string& target,
                            const Json& body) -> std::optional<std::string> {
                auto [status, text] = m.call(method, target, body);
                if (status / 100 != 2) {
                    refused =
                        fmt::format("the {} step was answered {} ({})", name,
                                    status ? std::to_string(status) : std::string("nothing"), text.substr(0, 300));
                    return std::nullopt;
                }
                acked_.insert(name);
                return text;
            };
            if (step("settings", "PATCH", "/api/settings/modules", Json{{"experimental_enabled", true}}) &&
                step("workflow", "POST", base + "/workflows",
                     one_node("kept-flow", "Kept flow", "start.on_demand").to_json()) &&
                step("board", "POST", "/api/groups/inbox/office/tasks", Json{{"title", "Call Bo about the boxes"}})) {
                if (auto session = step("session", "POST", "/api/sessions", Json::object())) {
                    session_ = Json::parse(*session, nullptr, false).value("id", "");
                    (void)step("chat", "POST", "/api/chat",
                               Json{{"session_id", session_},
                                    {"content", "remember the milk"},
                                    {"provider_id", "p1"},
                                    {"model_id", "test-model"},
                                    {"enabled_memory", false}});
                }
            }
        }
        if (!m.killed_itself_within(60s))
            return "the manager never reached the crash point " + point.name() +
                   (refused.empty() ? std::string() : ": " + refused) + "\n";
        return {};
    }

    // Restarts without a crash point and checks what the workload and the
    // bot were told against what the manager now holds.
    std::string check_after_restart()
    {
        Manager m(home_.path(), data_, log_);
        if (!m.up_or_gone())
            return "the restarted manager did not start";
        std::string failures = unsafe_acks_;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                failures += what + "\n";
        };
        // The posts the relay did not answer 2xx are sent again, as their
        // senders would, until they are.
        for (const auto& p : posts()) {
            if (acked_posts_.contains(p.id))
                continue;
            expect(eventually([&] { return post(p) / 100 == 2; }, 60s), p.id + " never answered 2xx after the restart");
        }
        const fs::path queue = data_ / "data" / "inbound-queue";
        // The texts of the room's posts from the channel (a post's meta
        // quotes the sender's earlier texts, so only contents count).
        auto room = [&] {
            std::string out;
            for (const auto& message : m.json("GET", "/api/groups/inbox/messages").value("messages", Json::array()))
                if (message.value("role", "") == "channel")
                    out += message.value("content", "") + "\n";
            return out;
        };
        const bool settled = eventually(
            [&] {
                std::string texts = room();
                for (const auto& u : updates())
                    if (count_of(texts, u.text) == 0)
                        return false;
                for (const auto& p : posts())
                    if (count_of(texts, p.text) == 0)
                        return false;
                return files_in(queue) == 0;
            },
            90s);
        std::string texts = room();
        expect(settled, "not every update and post was posted and settled: " + texts);
        for (const auto& u : updates())
            expect(count_of(texts, u.text) == 1, u.text + " posted " + std::to_string(count_of(texts, u.text)) +
                                                     " times (the bot confirmed below " +
                                                     std::to_string(bot_.confirmed_below()) + ")");
        for (const auto& p : posts())
            expect(count_of(texts, p.text) == 1,
                   p.text + " posted " + std::to_string(count_of(texts, p.text)) + " times (" +
                       (acked_posts_.contains(p.id) ? "answered 2xx before the crash" : "sent again after it") + ")");
        expect(count_of(texts, "[probe]") == 0, "a post with a wrong token was posted");
        expect(eventually([&] { return bot_.confirmed_below() > updates().back().id; }, 10s),
               "not every update confirmed to the bot");
        if (acked_.contains("settings"))
            expect(m.json("GET", "/api/settings/modules")["modules"].value("experimental_enabled", false),
                   "the acknowledged settings save is gone");
        if (acked_.contains("workflow"))
            expect(m.call("GET", "/api/workspaces/" + workspace_ + "/workflows/kept-flow").first == 200,
                   "the acknowledged workflow save is gone");
        if (acked_.contains("board"))
            expect(count_of(m.call("GET", "/api/groups/inbox/office/tasks").second, "Call Bo about the boxes") == 1,
                   "the acknowledged board task is not there once");
        if (acked_.contains("chat")) {
            size_t kept = 0;
            for (const auto& msg : m.json("GET", "/api/sessions/" + session_).value("messages", Json::array()))
                kept += msg.value("role", "") == "user" && msg.value("content", "") == "remember the milk";
            expect(kept == 1, "the acknowledged chat message is there " + std::to_string(kept) + " times");
        }
        return failures;
    }

    std::string log() const
    {
        std::ifstream in(log_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

private:
    pelunox::test::TempDir home_;
    fs::path data_;
    std::string log_;
    ForgettingBot bot_;
    pelunox::test::ScriptedServer provider_;
    pelunox::test::RelayProgram relay_;
    std::string workspace_;
    std::string session_;
    std::set<std::string> acked_;
    std::set<std::string> acked_posts_;  // relay posts answered 2xx
    std::string unsafe_acks_;            // relay posts answered 2xx while not on disk
};

TEST(CrashPoints, WhatWasAcknowledgedSurvivesAKillAfterAnyWrite)
{
    // Each point: the manager dies right after the N-th durable write whose
    // path holds the text.
    const std::vector<Point> points = {
        {"inbound-queue/:1"},   // the first relay post kept, not yet confirmed to the relay
        {"inbound-queue/:2"},   // the second one
        {"inbound-queue/:4"},   // the first update kept, not yet confirmed
        {"inbound-queue/:7"},   // inside the batch
        {"channels.json:1"},    // the poll's position saved
        {"dedup.json:2"},       // the router saw the second message
        {"dedup.json:1"},       // the router saw the first relay post, confirmed to the relay
        {".messages.jsonl:2"},  // a room post, before its entry is settled
        {".messages.jsonl:6"},  // a later post
        {"settings.json:1"},    // the settings save
        {"kept-flow:1"},        // the workflow save
        {".tasks.json:1"},      // the board write
        {"sessions/:2"},        // the chat message stored
        {"", 0},                // the first relay post reaches a stopped manager
        {"", 1},                // a later one
    };
    // A few rows at a time: each is a manager and its peers.
    constexpr size_t kAtOnce = 4;
    std::map<std::string, std::string> outcome;
    for (size_t from = 0; from < points.size(); from += kAtOnce) {
        std::vector<std::pair<std::string, std::future<std::string>>> running;
        for (size_t i = from; i < std::min(points.size(), from + kAtOnce); ++i)
            running.emplace_back(points[i].name(), std::async(std::launch::async, [point = points[i]] {
                                     CrashRun run;
                                     std::string failed = run.set_up();
                                     if (failed.empty())
                                         failed = run.crash_at(point);
                                     if (failed.empty())
                                         failed = run.check_after_restart();
                                     return failed.empty() ? failed : failed + "--- manager log:\n" + run.log();
                                 }));
        for (auto& [point, result] : running)
            outcome[point] = result.get();
    }
    for (const auto& [point, failed] : outcome)
        EXPECT_EQ(failed, "") << "crash point " << point;
}

// A plugin service that hands its token to the test (written to "token"
// beside it, whole or not at all) and answers every request.
constexpr const char* kFloodService = R"PY(import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = sys.argv[1:]
port = int(args[args.index('--port') + 1])
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'token.part'), 'w') as f:
    f.write(os.environ['PNX_PLUGIN_TOKEN'])
os.rename(os.path.join(here, 'token.part'), os.path.join(here, 'token'))


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{}')

    do_POST = do_GET


ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)PY";

// Two inbound floods into one room across twenty SIGKILLs of the manager:
// four senders posting to the plugin channel as fast as they are answered
// (a post not answered 2xx is sent again, as a plugin does), and Telegram
// updates from three senders on a bot that forgets what an offset
// confirmed. A few kills come during the start-up, while the journal left
// by the last one is taken up again; the others after a while of flooding,
// with a large journal waiting. In the end every post that was answered
// 2xx and every update is posted in the room exactly once, the journal is
// empty, nothing was lost by falling behind, and no temporary file of an
// interrupted write is left.
class FloodRun {
public:
    static constexpr int kSenders = 4;
    static constexpr int kKills = 20;
    static constexpr int kUpdatesEach = 60;  // new Telegram updates in each life

    FloodRun() : data_(home_.path() / "data"), log_((home_.path() / "manager.log").string())
    {
        fs::create_directories(data_ / "work");
        const fs::path plugin = data_ / "config" / "plugins" / "flood";
        fs::create_directories(plugin / ".claude-plugin");
        fs::create_directories(plugin / "connectors" / "flood");
        std::ofstream(plugin / ".claude-plugin" / "plugin.json")
            << R"({"name": "flood", "version": "1.0.0", "pelunox": {"runtime": {"type": "python", "entry": "service.py"}}})";
        std::ofstream(plugin / "setup.sh") << "true\n";
        std::ofstream(plugin / "service.py") << kFloodService;
        std::ofstream(plugin / "connectors" / "flood" / "connector.toml")
            << "name = \"flood\"\nversion = \"1\"\nruntime = \"plugin:flood\"\n";
        token_file_ = plugin / "token";
    }

    std::string set_up()
    {
        Manager m(home_.path(), data_, log_);
        if (!m.up_or_gone())
            return "the setup manager did not start";
        if (m.call("POST", "/api/groups", Json{{"id", "inbox"}, {"title", "Inbox"}}).first / 100 != 2)
            return "no room";
        Json ws = m.json("POST", "/api/workspaces", Json{{"name", "home"}, {"path", (data_ / "work").string()}});
        if (!ws.contains("id"))
            return "no workspace: " + ws.dump();
        const std::string channels = "/api/workspaces/" + ws["id"].get<std::string>() + "/channels";
        for (const Json& channel :
             {Json{{"id", "tg"},
                   {"connector", "telegram-api"},
                   {"title", "Bot"},
                   {"config", {{"token_ref", "42:TOKEN"}, {"base_url", bot_.base_url()}}},
                   {"routing", {{"mode", "group"}, {"group", "inbox"}}}},
              Json{{"id", "plug"},
                   {"connector", "flood"},
                   {"title", "Plugin"},
                   {"routing", {{"mode", "group"}, {"group", "inbox"}}}}})
            if (auto saved = m.call("PUT", channels, channel); saved.first != 200)
                return "no channel " + channel["id"].get<std::string>() + ": " + saved.second;
        m.stop(SIGTERM);
        return {};
    }

    // One life of the manager: floods until `kill_after` has passed since it
    // answered (or kills it while it starts when that is zero). Empty, or
    // what went wrong.
    std::string live_and_die(std::chrono::milliseconds kill_after)
    {
        std::error_code ec;
        fs::remove(token_file_, ec);
        Manager m(home_.path(), data_, log_);
        for (int i = 0; i < kUpdatesEach; ++i)
            bot_.add(next_update_ + i, 7001 + i % 3, fmt::format("[u{}] update", next_update_ + i));
        next_update_ += kUpdatesEach;
        if (kill_after == std::chrono::milliseconds::zero()) {
            // During the start-up, at a later moment each time: while the
            // journal of the last life is taken up again.
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + 40 * kills_));
            m.stop(SIGKILL);
            ++kills_;
            return {};
        }
        if (!m.up_or_gone())
            return "the manager did not start after " + std::to_string(kills_) + " kills";
        const std::string token = read_token();
        if (token.empty())
            return "the plugin service never started after " + std::to_string(kills_) + " kills";
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                while (!stop) {
                    if (post(m.port, token, s) == 0)
                        return;  // the manager is gone
                }
            });
        std::this_thread::sleep_for(kill_after);
        ::kill(m.pid, SIGKILL);
        largest_journal_ = std::max(largest_journal_, files_in(data_ / "data" / "inbound-queue"));
        stop = true;
        for (auto& t : senders)
            t.join();
        m.stop(SIGKILL);
        ++kills_;
        return {};
    }

    // The last start: the senders' unanswered posts are sent again, and
    // then everything must be in the room once.
    std::string check()
    {
        std::error_code ec;
        fs::remove(token_file_, ec);
        Manager m(home_.path(), data_, log_);
        if (!m.up_or_gone())
            return "the last manager did not start";
        const std::string token = read_token();
        if (token.empty())
            return "the plugin service never started at the end";
        std::string failures;
        for (int s = 0; s < kSenders; ++s)
            if (!eventually([&] { return post(m.port, token, s) / 100 == 2; }, 30s))
                failures += "sender " + std::to_string(s) + " is never answered 2xx at the end\n";
        auto room = [&] {
            std::string out;
            for (const auto& message : m.json("GET", "/api/groups/inbox/messages").value("messages", Json::array()))
                if (message.value("role", "") == "channel")
                    out += message.value("content", "") + "\n";
            return out;
        };
        const fs::path queue = data_ / "data" / "inbound-queue";
        std::string texts;
        const bool settled = eventually(
            [&] {
                if (files_in(queue) != 0)
                    return false;
                texts = room();
                for (const auto& id : acked_)
                    if (texts.find("[" + id + "]") == std::string::npos)
                        return false;
                return bot_.confirmed_below() >= next_update_;
            },
            150s);
        texts = room();
        size_t missing = 0, twice = 0;
        std::string examples;
        for (const auto& id : acked_) {
            const size_t n = count_of(texts, "[" + id + "]");
            missing += n == 0;
            twice += n > 1;
            if (n != 1 && examples.size() < 400)
                examples += id + " x" + std::to_string(n) + " ";
        }
        for (std::int64_t u = kFirstUpdate; u < next_update_; ++u) {
            const size_t n = count_of(texts, fmt::format("[u{}]", u));
            missing += n == 0;
            twice += n > 1;
            if (n != 1 && examples.size() < 400)
                examples += fmt::format("u{} x{} ", u, n);
        }
        if (!settled || missing || twice)
            failures += fmt::format("{} posts answered 2xx and {} updates: {} never posted, {} posted more than once "
                                    "({}); {} journal entries left{}\n",
                                    acked_.size(), next_update_ - kFirstUpdate, missing, twice, examples,
                                    files_in(queue), settled ? "" : "; not settled in time");
        // Nothing of these messages may have been lost by falling behind.
        std::ifstream in(log_);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find("missed") != std::string::npos && log.find("inbound events") != std::string::npos)
            failures += "the router fell behind the bus\n";
        m.stop(SIGTERM);
        // No temporary file of a write the kills cut short is left once the
        // last manager has started and stopped.
        std::vector<std::string> temps;
        for (fs::recursive_directory_iterator it(data_, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().find(".tmp.") != std::string::npos)
                temps.push_back(fs::relative(it->path(), data_).string());
        if (!temps.empty())
            failures += fmt::format("{} temporary files left, {} first\n", temps.size(), temps.front());
        return failures;
    }

    size_t acknowledged() const { return acked_.size(); }
    size_t largest_journal() const { return largest_journal_; }

    std::string log_tail() const
    {
        std::ifstream in(log_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

private:
    static constexpr std::int64_t kFirstUpdate = 1001;

    // A start that takes up thousands of journalled messages again, on two
    // cores shared with three other tests, has taken over 30 s.
    std::string read_token() const
    {
        std::string token;
        eventually(
            [&] {
                std::ifstream in(token_file_);
                return in && std::getline(in, token) && !token.empty();
            },
            90s);
        return token;
    }

    // Posts sender s's next message: the status, 0 when nobody answered.
    // A message is the sender's next one until it was answered 2xx.
    unsigned post(unsigned short port, const std::string& token, int s)
    {
        std::string id;
        {
            std::lock_guard lock(mu_);
            id = fmt::format("p{}-{}", s, next_[s]);
        }
        Json body = {{"channel_id", "plug"},
                     {"peer", fmt::format("sender-{}", s)},
                     {"platform_msg_id", id},
                     {"text", "[" + id + "] flood"}};
        unsigned status = 0;
        try {
            status = http_call(port, "POST", "/api/plugin-host/inbound",
                               {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                               body.dump())
                         .status;
        } catch (const std::exception&) {
            return 0;
        }
        if (status / 100 == 2) {
            std::lock_guard lock(mu_);
            acked_.insert(id);
            ++next_[s];
        }
        return status;
    }

    pelunox::test::TempDir home_;
    fs::path data_;
    std::string log_;
    fs::path token_file_;
    ForgettingBot bot_;
    std::mutex mu_;
    std::set<std::string> acked_;
    int next_[kSenders] = {};
    std::int64_t next_update_ = kFirstUpdate;
    int kills_ = 0;
    size_t largest_journal_ = 0;  // entries waiting at a kill
};

TEST(CrashPoints, InboundFloodsAcrossTwentyKillsAreEachPostedOnce)
{
    FloodRun run;
    ASSERT_EQ(run.set_up(), "");
    for (int i = 0; i < FloodRun::kKills; ++i) {
        // Every fifth kill comes during the start-up; the others after a
        // flood of 0.4 to 1.6 s.
        const auto after = i % 5 == 4 ? std::chrono::milliseconds::zero()
                                      : std::chrono::milliseconds(400 + (i * 379) % 1200);
        ASSERT_EQ(run.live_and_die(after), "") << run.log_tail();
    }
    EXPECT_EQ(run.check(), "") << "--- manager log:\n" << run.log_tail();
    EXPECT_GT(run.acknowledged(), 1000u) << "the flood was too thin to show anything";
    RecordProperty("acknowledged", std::to_string(run.acknowledged()));
    RecordProperty("largest_journal", std::to_string(run.largest_journal()));
}

TEST(CrashPoints, AScheduleStartsWithinASecondOfItsMinute)
{
    pelunox::test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data / "work");
    Manager m(home.path(), data, (home.path() / "manager.log").string());
    ASSERT_TRUE(m.up_or_gone());
    Json ws = m.json("POST", "/api/workspaces", Json{{"name", "home"}, {"path", (data / "work").string()}});
    ASSERT_TRUE(ws.contains("id")) << ws.dump();
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
    models::Workflow wf = one_node("minutely", "Minutely", "start.schedule", Json{{"cron", "* * * * *"}});
    ASSERT_EQ(m.json("POST", base, wf.to_json()).value("ok", false), true);
    ASSERT_EQ(m.json("POST", base + "/minutely/publish").value("ok", false), true);

    // The first fire is at the next minute boundary: at most a minute away.
    Json runs;
    ASSERT_TRUE(eventually(
        [&] {
            runs = m.json("GET", "/api/runs?workflow_id=minutely");
            return runs.contains("runs") && !runs["runs"].empty();
        },
        75s));
    // The run's context is filled as it goes on.
    const std::string target = "/api/runs/minutely/" + runs["runs"][0]["id"].get<std::string>();
    Json run;
    ASSERT_TRUE(eventually(
        [&] {
            run = m.json("GET", target).value("run", Json());
            return run.is_object() && run["context"].is_object() && run["context"].contains("scheduled_time");
        },
        20s))
        << run.dump();
    auto due = workflows::waits::parse_rfc3339_seconds(run["context"].value("scheduled_time", ""));
    auto started = workflows::waits::parse_rfc3339_seconds(run.value("started_at", ""));
    ASSERT_TRUE(due && started) << run.dump();
    EXPECT_GE(*started, *due) << run.dump();
    EXPECT_LT(*started - *due, 1.0) << run.dump();
}

// A manager under libfaketime whose wall clock steps back by `step` (its
// monotonic clock untouched) right after a per-minute schedule was
// published: a run starts within 70 s, for a time of the new clock. Empty,
// or what went wrong.
std::string schedule_after_a_step_back(const std::string& faketime, std::chrono::seconds step)
{
    pelunox::test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data / "work");
    const fs::path offset = home.path() / "faketime.rc";
    std::ofstream(offset) << "+0\n";
    // libfaketime turns on, for this glibc, a "fix" of timed waits on the
    // monotonic clock that makes them end at once or a whole step late once
    // the offset is not 0: every idle thread of the manager then spins and
    // some waits last the step (an hour, a day). Off, the monotonic clock
    // and its waits are the machine's, as they are for a real clock step.
    // Its timerfd times are the machine's too, through the library loaded
    // before it (timerfd_passthrough.c: the loop's timer stalled without it).
    Manager m(home.path(), data, (home.path() / "manager.log").string(),
              {"LD_PRELOAD=" TIMERFD_PASSTHROUGH " " + faketime, "FAKETIME_TIMESTAMP_FILE=" + offset.string(), "FAKETIME_CACHE_DURATION=1",
               "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_FORCE_MONOTONIC_FIX=0"});
    if (!m.up_or_gone())
        return "the manager did not start under libfaketime";
    // Away from a minute boundary, so that the old clock's minute cannot
    // fire between the publication and the step.
    while (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() %
               60 >=
           45)
        std::this_thread::sleep_for(200ms);
    Json ws = m.json("POST", "/api/workspaces", Json{{"name", "home"}, {"path", (data / "work").string()}});
    if (!ws.contains("id"))
        return "no workspace: " + ws.dump();
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
    models::Workflow wf = one_node("minutely", "Minutely", "start.schedule", Json{{"cron", "* * * * *"}});
    if (!m.json("POST", base, wf.to_json()).value("ok", false) ||
        !m.json("POST", base + "/minutely/publish").value("ok", false))
        return "the schedule was not published";
    // The job's due time is at most a minute ahead on the old clock.
    std::ofstream(offset) << "-" << step.count() << "\n";
    const auto stepped = std::chrono::system_clock::now() - step;
    const double on_new_clock = std::chrono::duration<double>(stepped.time_since_epoch()).count();
    // A run for a time of the new clock: at most a minute after the step.
    std::string seen;
    auto fired = [&] {
        seen.clear();
        Json runs = m.json("GET", "/api/runs?workflow_id=minutely");
        for (const auto& listed : runs.value("runs", Json::array())) {
            Json run = m.json("GET", "/api/runs/minutely/" + listed.value("id", "")).value("run", Json());
            const std::string time =
                run.is_object() ? run.value("context", Json::object()).value("scheduled_time", "") : "";
            seen += time + " ";
            auto due = workflows::waits::parse_rfc3339_seconds(time);
            if (due && *due >= on_new_clock - 60 && *due <= on_new_clock + 70)
                return true;
        }
        return false;
    };
    if (!eventually(fired, 70s)) {
        std::string log = m.log_since_spawn();
        if (log.size() > 3000)
            log.erase(0, log.size() - 3000);
        std::ifstream jobs(data / "data" / "scheduler.json");
        const std::string table((std::istreambuf_iterator<char>(jobs)), std::istreambuf_iterator<char>());
        return "no run for a time of the new clock within 70 s of the step back; runs for: " + seen +
               "\nthe schedule's table: " + table + "\nthe manager's log:\n" + log;
    }
    return {};
}

TEST(CrashPoints, AScheduleFollowsTheWallClockBackAnHourAndADay)
{
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!fs::exists(faketime))
        GTEST_SKIP() << "libfaketime is not installed (scripts/install-deps.sh --test installs it)";
    if (::pelunox::test::kSanitizedHeap)
        GTEST_SKIP() << "a sanitizer's allocator reads the clock while libfaketime sets itself up, which frees "
                        "its own error text twice: the manager does not start under both";
    // Both at once: each is a manager waiting on its minute.
    auto hour = std::async(std::launch::async, [&] { return schedule_after_a_step_back(faketime, 1h); });
    auto day = std::async(std::launch::async, [&] { return schedule_after_a_step_back(faketime, 24h); });
    EXPECT_EQ(hour.get(), "") << "back an hour";
    EXPECT_EQ(day.get(), "") << "back a day";
}

}  // namespace
}  // namespace pelunox::inbound::test
