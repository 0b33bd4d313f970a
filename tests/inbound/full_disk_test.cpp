// The real executable as a manager whose data folder is on a full disk. Every
// write route of an ordinary day (a chat send, providers, settings, room
// notes and tasks, workflow saves and runs, file writes) answers an error
// status with the system's "No space left on device", and a Telegram update
// that arrives meanwhile is not confirmed to the bot; nothing stored is lost
// or shortened; once space is freed every one of them works and the update
// is posted once. The test runs itself again inside a mount namespace (a
// user namespace too where the system allows one) with a 4 MB tmpfs under
// the data folder, so that the refusals are the kernel's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/manager_exe.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/mount_namespace.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::inbound::full_disk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelunox::test::eventually;
using pelunox::test::http_call;
using pelunox::test::Received;
using pelunox::test::Reply;

constexpr const char* kInsideVariable = "PELUNOX_TEST_MANAGER_FULL_DISK";
constexpr const char* kOutsideVariable = "PELUNOX_TEST_MANAGER_FULL_DISK_HOME";
constexpr const char* kFull = "No space left on device";

// A Bot API that gives every update from the highest offset seen on: an
// update is gone from it only once an offset confirmed it.
class Bot {
public:
    Bot()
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
    std::int64_t confirmed_below() const
    {
        std::lock_guard lock(mu_);
        return confirmed_;
    }
    size_t polls() const
    {
        std::lock_guard lock(mu_);
        return polls_;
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
            ++polls_;
            confirmed_ = std::max(confirmed_, offset);
            for (const auto& u : updates_)
                if (u["update_id"].get<std::int64_t>() >= confirmed_)
                    result.push_back(u);
        }
        auto reply = Reply::json(200, Json{{"ok", true}, {"result", result}}.dump());
        if (result.empty())
            reply.delay_head(200ms);
        return reply;
    }

    mutable std::mutex mu_;
    std::vector<Json> updates_;
    std::int64_t confirmed_ = 0;
    size_t polls_ = 0;
    pelunox::test::ScriptedServer server_;
};

// Fills the file system of the folder `filler` until no byte and no new
// file fit.
void fill(const fs::path& filler)
{
    fs::create_directories(filler);
    int fd = ::open((filler / "bytes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    std::string byte(1, 'f');
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
    for (size_t n = 0;; ++n) {
        int empty = ::open((filler / std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (empty < 0)
            break;
        ::close(empty);
    }
}

// Every file under `dir` with its size.
std::map<fs::path, std::uintmax_t> sizes(const fs::path& dir)
{
    std::map<fs::path, std::uintmax_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sub;
        if (it->is_regular_file(sub))
            out[it->path()] = it->file_size(sub);
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

models::Workflow on_demand(std::string id, std::string name)
{
    models::Workflow wf;
    wf.id = std::move(id);
    wf.name = std::move(name);
    models::Node start;
    start.id = "s";
    start.kind = "start.on_demand";
    start.routes = {"done"};
    models::Node step;
    step.id = "a";
    step.kind = "route.parallel";
    step.routes = {"done"};
    wf.nodes = {start, step};
    wf.edges = {models::Edge{"s", "a", "done"}};
    return wf;
}

struct Answer {
    unsigned status = 0;
    std::string body;
};

Answer call(unsigned short port, const std::string& method, const std::string& target, const Json& body = nullptr)
{
    try {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.is_null())
            headers.emplace_back("Content-Type", "application/json");
        auto r = http_call(port, method, target, headers, body.is_null() ? std::string() : body.dump());
        return {r.status, r.body};
    } catch (const std::exception&) {
        return {};
    }
}

Json json(unsigned short port, const std::string& method, const std::string& target, const Json& body = nullptr)
{
    return Json::parse(call(port, method, target, body).body, nullptr, false);
}

TEST(ManagerFullDisk, RunInsideAMountNamespace)
{
    std::string unshare = pelunox::test::mount_namespace_command();
    if (unshare.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: neither a user namespace (unshare -r) nor root with "
                        "CAP_SYS_ADMIN is available, so the full-disk run cannot be made";
    pelunox::test::TempDir outside;
    pelunox::test::TempDir small;
    const std::string log = (outside.path() / "inner.log").string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The small disk is mounted over a folder of its own, where the inner
    // run makes its temporary folders (the data folder among them); the
    // manager's home and output stay outside it.
    std::string script = "set -e; mount -t tmpfs -o size=4m,nr_inodes=4096 tmpfs \"$1\"; TMPDIR=\"$1\" " +
                         std::string(kInsideVariable) + "=1 " + kOutsideVariable +
                         "=\"$2\" exec \"$0\" \"--gtest_filter=ManagerFullDiskHelper.*\"";
    std::string cmd = unshare + " sh -c '" + script + "' '" + self + "' '" + small.path().string() + "' '" +
                      outside.path().string() + "' > '" + log + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed: " << pelunox::test::read_text(log);
    std::string inner = pelunox::test::read_text(log);
    EXPECT_NE(inner.find("[  PASSED  ] 1 test."), std::string::npos) << inner;
    EXPECT_EQ(inner.find("[  SKIPPED ]"), std::string::npos) << inner;
}

TEST(ManagerFullDiskHelper, EveryWriteFailsItsRequestAndWorksOnceSpaceIsFreed)
{
    if (!std::getenv(kInsideVariable) || !std::getenv(kOutsideVariable))
        GTEST_SKIP() << "runs only inside ManagerFullDisk.RunInsideAMountNamespace";
    const fs::path home = std::getenv(kOutsideVariable);
    pelunox::test::TempDir disk;  // on the small disk
    const fs::path data = disk.path() / "data";
    const fs::path work = data / "work";
    fs::create_directories(work);
    fs::create_directories(data / "config");

    pelunox::test::ScriptedServer provider;
    provider.on_request([](const Received&) {
        return Reply::openai_sse({pelunox::test::content_payload("Noted."), pelunox::test::usage_payload(3, 2)});
    });
    Json providers = Json::object();
    providers["p1"] = Json{{"id", "p1"},
                           {"name", "local"},
                           {"base_url", provider.url("/v1")},
                           {"api_key", "sk-test-key-0123456789"},
                           {"models", Json::array({Json{{"id", "test-model"}, {"name", "t"}, {"enabled", true}}})}};
    std::ofstream(data / "config" / "providers.json") << providers.dump(2);
    Bot bot;

    const std::string log = (home / "manager.log").string();
    const unsigned short port = pelunox::test::free_port();
    const pid_t pid = pelunox::test::start_manager(home, data, port, log);
    ASSERT_GT(pid, 0);
    pelunox::test::ManagerStop stop{pid};
    ASSERT_TRUE(eventually([&] { return pelunox::test::health_ok(port); }, 60s)) << pelunox::test::read_text(log);

    // What there is before the disk fills: a room with a note and a task, a
    // workspace with a file, a Telegram channel posting into the room, a
    // chat with one message, a workflow that ran once.
    ASSERT_EQ(call(port, "POST", "/api/groups", Json{{"id", "inbox"}, {"title", "Inbox"}}).status / 100, 2u);
    Json ws = json(port, "POST", "/api/workspaces", Json{{"name", "home"}, {"path", work.string()}});
    ASSERT_TRUE(ws.contains("id")) << ws.dump();
    const std::string base = "/api/workspaces/" + ws["id"].get<std::string>();
    Json channel = {{"id", "tg"},
                    {"connector", "telegram-api"},
                    {"title", "Bot"},
                    {"config", {{"token_ref", "42:TOKEN"}, {"base_url", bot.base_url()}}},
                    {"routing", {{"mode", "group"}, {"group", "inbox"}}}};
    auto saved = call(port, "PUT", base + "/channels", channel);
    ASSERT_EQ(saved.status, 200u) << saved.body;
    ASSERT_EQ(call(port, "POST", "/api/groups/inbox/notes", Json{{"title", "Kept"}, {"content", "a kept note"}}).status,
              200u);
    ASSERT_EQ(call(port, "POST", "/api/groups/inbox/office/tasks", Json{{"title", "a kept task"}}).status / 100, 2u);
    ASSERT_EQ(
        call(port, "POST", "/api/fs/write", Json{{"path", (work / "kept.txt").string()}, {"content", "kept"}}).status,
        200u);
    ASSERT_EQ(call(port, "POST", base + "/workflows", on_demand("wf0", "Kept flow").to_json()).status / 100, 2u);
    ASSERT_EQ(call(port, "POST", base + "/workflows/wf0/publish", Json::object()).status, 200u);
    auto ran = call(port, "POST", base + "/workflows/wf0/trigger", Json::object());
    ASSERT_EQ(ran.status, 200u) << ran.body;
    const std::string session = json(port, "POST", "/api/sessions", Json::object()).value("id", "");
    ASSERT_FALSE(session.empty());
    auto chat = [&](const std::string& text) {
        return Json{{"session_id", session},
                    {"content", text},
                    {"provider_id", "p1"},
                    {"model_id", "test-model"},
                    {"enabled_memory", false}};
    };
    ASSERT_EQ(call(port, "POST", "/api/chat", chat("a kept line")).status, 200u);
    auto room = [&] {
        std::string out;
        for (const auto& m : json(port, "GET", "/api/groups/inbox/messages").value("messages", Json::array()))
            if (m.value("role", "") == "channel")
                out += m.value("content", "") + "\n";
        return out;
    };
    bot.add(501, 7001, "[u501] before the disk filled");
    ASSERT_TRUE(eventually([&] { return count_of(room(), "[u501]") == 1; }, 60s)) << room();
    // The chat's turn and the first run have ended: nothing writes now but
    // what the table asks for.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& m : json(port, "GET", "/api/sessions/" + session).value("messages", Json::array()))
                if (m.value("role", "") == "assistant" && m.dump().find("Noted.") != std::string::npos)
                    return true;
            return false;
        },
        60s));
    std::this_thread::sleep_for(1s);

    // Each write of the table, with what shows it was stored.
    struct Write {
        const char* name;
        std::string method, target;
        Json body;
        std::string read;   // a route that shows the write once it is stored
        std::string shows;  // what that route then holds
    };
    const std::vector<Write> writes = {
        {"chat send", "POST", "/api/chat", chat("[full] a line to the chat"), "/api/sessions/" + session,
         "[full] a line to the chat"},
        {"provider added", "POST", "/api/providers",
         Json{{"name", "second"}, {"base_url", provider.url("/v1")}, {"api_key", "sk-second-0123456789"}},
         "/api/providers", "\"second\""},
        {"provider changed", "PATCH", "/api/providers/p1", Json{{"name", "renamed local"}}, "/api/providers/p1",
         "renamed local"},
        {"request limits", "PATCH", "/api/settings/providers", Json{{"max_retries", 3}}, "/api/settings/providers",
         "\"max_retries\":3"},
        {"room note", "POST", "/api/groups/inbox/notes", Json{{"title", "Full"}, {"content", "[full] a note"}},
         "/api/groups/inbox/notes", "[full] a note"},
        {"board task", "POST", "/api/groups/inbox/office/tasks", Json{{"title", "[full] a task"}},
         "/api/groups/inbox/office/tasks", "[full] a task"},
        {"workflow saved", "POST", base + "/workflows", on_demand("wf1", "[full] a new flow").to_json(),
         base + "/workflows/wf1", "[full] a new flow"},
        {"workflow changed", "PUT", base + "/workflows/wf0", on_demand("wf0", "[full] renamed flow").to_json(),
         base + "/workflows/wf0", "[full] renamed flow"},
        {"workflow published", "POST", base + "/workflows/wf0/publish", Json::object(), "", ""},
        {"workflow run", "POST", base + "/workflows/wf0/trigger", Json::object(), "", ""},
        {"file written", "POST", "/api/fs/write",
         Json{{"path", (work / "kept.txt").string()}, {"content", "[full] " + std::string(8192, 'x')}},
         "/api/fs/read?path=" + (work / "kept.txt").string(), "[full] "},
        {"file made", "POST", "/api/fs/file", Json{{"path", work.string()}, {"name", "new.txt"}},
         "/api/fs/stat?path=" + (work / "new.txt").string(), "\"ok\":true"},
    };
    std::map<std::string, std::string> before;
    for (const auto& w : writes)
        if (!w.read.empty())
            before[w.name] = call(port, "GET", w.read).body;
    const size_t runs_before = json(port, "GET", "/api/runs?workflow_id=wf0")["runs"].size();
    const auto stored = sizes(data);

    const fs::path filler = disk.path() / "filler";
    fill(filler);

    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        auto r = call(port, w.method, w.target, w.body);
        EXPECT_GE(r.status, 400u) << r.body;
        EXPECT_NE(r.body.find(kFull), std::string::npos) << r.status << " " << r.body;
        if (!w.read.empty())
            EXPECT_EQ(call(port, "GET", w.read).body, before[w.name]) << "a refused write changed what is shown";
    }
    EXPECT_EQ(json(port, "GET", "/api/runs?workflow_id=wf0")["runs"].size(), runs_before);
    // An update that arrives while nothing can be kept stays with the bot.
    const size_t polls = bot.polls();
    bot.add(502, 7002, "[u502] while the disk was full");
    ASSERT_TRUE(eventually([&] { return bot.polls() >= polls + 3; }, 30s));
    EXPECT_LE(bot.confirmed_below(), 502) << "an update that could not be kept was confirmed to the bot";
    EXPECT_EQ(count_of(room(), "[u502]"), 0u);
    // The manager says why, in its log.
    const std::string said = pelunox::test::read_text(log);
    const std::regex refused(R"(\S+Z WARN \[telegram\] channel 'tg': cannot keep the inbound message: .*)" +
                             std::string(kFull));
    EXPECT_TRUE(std::regex_search(said, refused)) << said;

    // Nothing stored went or got shorter.
    const auto after = sizes(data);
    for (const auto& [path, size] : stored) {
        if (path.parent_path() == filler)
            continue;
        auto it = after.find(path);
        if (it == after.end())
            ADD_FAILURE() << path << " is gone";
        else
            EXPECT_GE(it->second, size) << path << " got shorter";
    }
    EXPECT_TRUE(pelunox::test::health_ok(port));

    // Space again: each write works and is there, and the update is posted
    // once.
    fs::remove_all(filler);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        auto r = call(port, w.method, w.target, w.body);
        EXPECT_EQ(r.status / 100, 2u) << r.status << " " << r.body;
        if (!w.read.empty())
            EXPECT_TRUE(
                eventually([&] { return call(port, "GET", w.read).body.find(w.shows) != std::string::npos; }, 10s))
                << call(port, "GET", w.read).body;
    }
    EXPECT_EQ(json(port, "GET", "/api/runs?workflow_id=wf0")["runs"].size(), runs_before + 1);
    EXPECT_TRUE(eventually([&] { return count_of(room(), "[u502]") == 1; }, 60s)) << room();
    EXPECT_TRUE(eventually([&] { return bot.confirmed_below() > 502; }, 30s));
    EXPECT_EQ(count_of(room(), "[u501]"), 1u);
    EXPECT_EQ(count_of(room(), "[u502]"), 1u);
}

}  // namespace
}  // namespace pelunox::inbound::full_disk
