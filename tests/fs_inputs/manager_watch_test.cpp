// The real executable as a manager starts the watch loop: a file dropped
// into a watched folder is announced to a client of /api/events and starts
// the workflow that listens to the watcher.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "api/manager_exe.hpp"
#include "fs_inputs/fs_fixture.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "models/workflow.hpp"
#include "stores/ids.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::fs_inputs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(ManagerWatch, TheManagerRoleStartsTheLoop)
{
    pelunox::test::TempDir home;
    const fs::path data = home.path() / "data";
    const fs::path inbox = home.path() / "inbox";
    fs::create_directories(inbox);
    {
        auto store = FsInputStore::load(data);
        auto w = test::watcher("inbox", inbox.string());
        w.title = "Inbox";
        w.interval_secs = 0;
        ASSERT_TRUE(store.put(w));
    }
    models::PublishedWorkflow p;
    p.version = "v1";
    p.published_at = stores::now_iso();
    p.doc.id = "on_drop";
    p.doc.nodes.resize(2);
    p.doc.nodes[0].id = "s";
    p.doc.nodes[0].kind = "start.fs_input";
    p.doc.nodes[0].routes = {"done"};
    p.doc.nodes[0].extra = Json{{"fs_input", "inbox"}};
    p.doc.nodes[1].id = "end";
    p.doc.nodes[1].kind = "route.parallel";
    p.doc.edges = {models::Edge{"s", "end", "done"}};
    workflows::WorkflowStore workflows(data);
    pelunox::test::write_text(workflows.published_dir("ws") / "on_drop.json", p.to_pretty());

    const std::string log = (home.path() / "manager.log").string();
    const unsigned short port = pelunox::test::free_port();
    pid_t manager = pelunox::test::start_manager(home.path(), data, port, log);
    ASSERT_GT(manager, 0);
    const pelunox::test::ManagerStop stop{manager};
    auto healthy_by = Clock::now() + std::chrono::seconds(60);
    while (!pelunox::test::health_ok(port) && Clock::now() < healthy_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pelunox::test::health_ok(port)) << pelunox::test::read_text(log);

    // A file dropped before the loop's first pass belongs to its baseline:
    // drop one every 2.5 seconds until the watcher records one. A read of
    // the stream waits for its next frame whatever its limit, and the
    // stream is quiet for 15 s between heartbeats, so the watcher's record
    // tells when a drop was seen; its announcement is read after.
    pelunox::test::SseClient global(port, "/api/events");
    auto recorded = [&] {
        auto entry = FsInputStore::load(data).get("inbox");
        return entry && !entry->last_event_path.empty();
    };
    auto end = Clock::now() + std::chrono::seconds(40);
    for (int n = 0; !recorded() && Clock::now() < end; ++n) {
        test::put_file(inbox / ("drop-" + std::to_string(n) + ".txt"), 1700000000 + n);
        auto wait_until = Clock::now() + std::chrono::milliseconds(2500);
        while (!recorded() && Clock::now() < wait_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(recorded()) << pelunox::test::read_text(log);
    std::optional<Json> announced;
    auto announced_by = Clock::now() + std::chrono::seconds(20);
    while (!announced && Clock::now() < announced_by) {
        auto frame = global.next(std::chrono::seconds(20));
        if (!frame)
            break;
        if (frame->event == "fs.input")
            announced = Json::parse(frame->data);
    }
    ASSERT_TRUE(announced) << pelunox::test::read_text(log);
    EXPECT_EQ((*announced)["entry"], "inbox");
    EXPECT_EQ((*announced)["event"], "new");
    const std::string name = (*announced)["path"];

    std::vector<Json> runs;
    auto run_by = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < run_by) {
        runs = workflows.list_runs("on_drop");
        if (!runs.empty() && runs[0]["status"] != "running")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(runs.empty()) << pelunox::test::read_text(log);
    EXPECT_EQ(runs[0]["trigger"]["kind"], "fs_input");
    EXPECT_EQ(runs[0]["context"]["path"], name);
    EXPECT_EQ(runs[0]["context"]["input"], "Inbox");
    EXPECT_EQ(FsInputStore::load(data).get("inbox")->last_event_path, name);

    global.close();
}

}  // namespace
}  // namespace pelunox::fs_inputs
