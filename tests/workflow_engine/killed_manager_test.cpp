// The real executable as a manager, killed with SIGKILL while a fresh run is
// inside a node: the workflow made and published through the routes, the
// run started by the trigger route and held at a page fetch that a local
// server never finishes; after the restart the run reads "error" with the
// reason, not "running" for ever.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include <gtest/gtest.h>

#include "api/manager_exe.hpp"
#include "models/workflow.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::workflow_engine::test {
namespace {

using namespace std::chrono_literals;
using pelunox::test::eventually;
using pelunox::test::http_call;

// A manager process that is always gone when the test ends.
struct Manager {
    pid_t pid = 0;
    unsigned short port = 0;

    Manager(const fs::path& home, const fs::path& data, const std::string& log)
        : port(pelunox::test::free_port())
    {
        // The page it fetches is on 127.0.0.1, which a workflow reaches by
        // default.
        pid = pelunox::test::start_manager(home, data, port, log, {}, {});
    }
    ~Manager() { kill_now(); }

    void kill_now()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
    bool up() const
    {
        return pid > 0 && eventually([&] { return pelunox::test::health_ok(port); }, 60s);
    }
    Json call(const std::string& method, const std::string& target, const Json& body = nullptr) const
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.is_null())
            headers.emplace_back("Content-Type", "application/json");
        auto r = http_call(port, method, target, headers, body.is_null() ? std::string() : body.dump());
        return Json::parse(r.body, nullptr, false);
    }
    std::string run_status(const std::string& workflow, const std::string& run) const
    {
        Json reply = call("GET", "/api/runs/" + workflow + "/" + run);
        return reply.contains("run") && reply["run"].is_object() ? reply["run"].value("status", "") : "";
    }
};

// start -> a fetch of `url`.
models::Workflow fetching(const std::string& url)
{
    models::Workflow wf;
    wf.id = "fetcher";
    wf.name = "Fetcher";
    models::Node start;
    start.id = "s";
    start.kind = "start.on_demand";
    start.routes = {"done"};
    models::Node fetch;
    fetch.id = "f";
    fetch.kind = "act.web";
    fetch.routes = {"done"};
    fetch.extra = Json{{"mode", "fetch"}, {"query", url}};
    wf.nodes = {start, fetch};
    wf.edges = {models::Edge{"s", "f", "done"}};
    return wf;
}

TEST(KilledManager, AFreshRunCutOffInsideANodeReadsErrorAfterTheRestart)
{
    pelunox::test::TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data / "work");
    const std::string log = (home.path() / "manager.log").string();
    pelunox::test::ScriptedServer page;
    page.push(pelunox::test::Reply::text(200, "never finished").hang());

    std::string run_id;
    {
        Manager first(home.path(), data, log);
        ASSERT_TRUE(first.up()) << pelunox::test::read_text(log);
        Json ws = first.call("POST", "/api/workspaces", Json{{"name", "home"}, {"path", (data / "work").string()}});
        ASSERT_TRUE(ws.contains("id")) << ws.dump();
        const std::string base = "/api/workspaces/" + ws["id"].get<std::string>() + "/workflows";
        Json saved = first.call("POST", base, fetching(page.url("/slow")).to_json());
        ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
        Json published = first.call("POST", base + "/fetcher/publish");
        ASSERT_EQ(published.value("ok", false), true) << published.dump();
        // The trigger answers when the run ends, so it is sent from a thread
        // of its own; the run's id is read from the run list meanwhile.
        std::thread trigger([&first, base] {
            try {
                (void)first.call("POST", base + "/fetcher/trigger", Json::object());
            } catch (const std::exception&) {
                // The manager is killed under it.
            }
        });
        struct Join {
            std::thread& t;
            ~Join() { t.join(); }
        } join{trigger};

        // The run stands inside the fetch when the manager is killed.
        ASSERT_TRUE(page.wait_for_requests(1, 60s));
        Json runs = first.call("GET", "/api/runs?workflow_id=fetcher");
        ASSERT_EQ(runs["runs"].size(), 1u) << runs.dump();
        run_id = runs["runs"][0]["id"];
        ASSERT_EQ(first.run_status("fetcher", run_id), "running");
        first.kill_now();
    }

    Manager second(home.path(), data, log);
    ASSERT_TRUE(second.up()) << pelunox::test::read_text(log);
    ASSERT_TRUE(eventually([&] { return second.run_status("fetcher", run_id) == "error"; }, 60s))
        << second.call("GET", "/api/runs/fetcher/" + run_id).dump();
    Json run = second.call("GET", "/api/runs/fetcher/" + run_id)["run"];
    EXPECT_EQ(run["error"], "interrupted by a restart");
    EXPECT_TRUE(run["finished_at"].is_string()) << run.dump();
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
