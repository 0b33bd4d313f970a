// The watch loop on a temporary data directory with the real workflow
// engine: a pass records the events on their watchers, announces them on
// the global channel and starts the published workflows that listen.
#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "fs_inputs/fs_fixture.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "workflow_engine/watch_loop.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/engine_fixture.hpp"

namespace pelunox::workflow_engine::watch {
namespace {

namespace fs = std::filesystem;
using workflow_engine::test::EngineHarness;
using workflow_engine::test::GraphBuilder;

// Writes the published version as the store keeps it (the files channel is
// not among the channels that publishing knows yet).
void publish_as_is(const EngineHarness& h, const std::string& owner, models::Workflow wf)
{
    // The workflow is moved into p here, so the file name below has to take the id from p.doc and
    // not from wf.
    models::PublishedWorkflow p{"v1", stores::now_iso(), std::move(wf)};
    pelunox::test::write_text(h.engine->store().published_dir(owner) / (p.doc.id + ".json"), p.to_pretty());
}

// The smallest graph that can run to success: a start node of the given kind, whose data says what
// it listens to, joined to one end node.
models::Workflow listener(const std::string& id, const std::string& kind, Json extra, bool system = false)
{
    GraphBuilder g(id);
    g.node("s", kind, std::move(extra)).node("end", "route.parallel").edge("s", "end");
    models::Workflow wf = g;
    wf.meta.system = system;
    return wf;
}

// The loop is built from the harness's engine and services, so h has to stay declared above it:
// members are built in this order and destroyed in reverse.
struct WatchLoopTest : ::testing::Test {
    EngineHarness h;
    pelunox::test::TempDir files;
    std::uint64_t now = 1000;
    // The loop asks this lambda for the time, so changing the member now moves its clock and no
    // test has to wait in real time.
    WatchLoop loop{h.engine->services().app, h.engine, [this] { return now; }};

    // The id doubles as the name of the watched folder below files, so a test writes to
    // files.path() / id to trigger the watcher.
    void add_watcher(const std::string& id, const std::string& workspace, const std::string& title = "")
    {
        auto w = fs_inputs::test::watcher(id, (files.path() / id).string());
        w.workspace = workspace;
        w.title = title;
        // With the interval at 0 the watcher is due on every pass, although pass() moves the clock
        // by just two seconds.
        w.interval_secs = 0;
        fs::create_directories(files.path() / id);
        ASSERT_TRUE(h.app->fs_inputs().lock()->put(w));
    }
    std::vector<FsEvent> pass()
    {
        now += 2;
        return h.run(loop.run_pass());
    }
    std::vector<Json> runs(const std::string& workflow_id) { return h.engine->store().list_runs(workflow_id); }
};

// Five workflows are published and two should run. "mine" and "by_channel" name this watcher in
// two different ways, "room" is a system workflow, "elsewhere" names another watcher, and "theirs"
// lies in another workspace.
TEST_F(WatchLoopTest, ANewFileIsRecordedAnnouncedAndStartsTheListeners)
{
    add_watcher("inbox", "ws1", "Inbox");
    publish_as_is(h, "ws1", listener("mine", "start.fs_input", Json{{"fs_input", "inbox"}}));
    publish_as_is(h, "ws1", listener("room", "start.fs_input", Json{{"fs_input", "inbox"}}, true));
    publish_as_is(h, "ws1", listener("by_channel", "start.channel", Json{{"channel", "files"}, {"input", "inbox"}}));
    publish_as_is(h, "ws1", listener("elsewhere", "start.fs_input", Json{{"fs_input", "other"}}));
    publish_as_is(h, "ws2", listener("theirs", "start.fs_input", Json{{"fs_input", "inbox"}}));
    // Subscribed before the first pass, so an announcement made by the baseline would be the one
    // read below and would fail the comparison.
    auto global = events::subscribe_global(h.app->events);

    EXPECT_TRUE(pass().empty());  // the baseline
    fs_inputs::test::put_file(files.path() / "inbox" / "report.pdf", 1700000000);
    auto found = pass();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FsEvent{"inbox", "Inbox", "new", "report.pdf"}));

    // auto copies the entry and the lock ends with this statement, so the checks below look at the
    // state right after the pass.
    auto stored = *h.app->fs_inputs().lock()->get("inbox");
    EXPECT_EQ(stored.last_event_kind, "new");
    EXPECT_EQ(stored.last_event_path, "report.pdf");
    EXPECT_FALSE(stored.last_event_at.empty());

    auto announced = global.try_next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->type, "fs.input");
    // The whole text is compared, so an added field fails too. The watcher's title is not part of
    // the announcement, though the runs' context carries it.
    EXPECT_EQ(announced->data.dump(), R"({"entry":"inbox","event":"new","path":"report.pdf"})");

    for (const char* id : {"mine", "by_channel"}) {
        auto made = runs(id);
        ASSERT_EQ(made.size(), 1u) << id;
        // The trigger is the same for both, although "by_channel" starts with a start.channel
        // node: its kind follows the event, not the node.
        EXPECT_EQ(made[0]["trigger"]["kind"], "fs_input");
        EXPECT_EQ(made[0]["status"], "success") << made[0].dump();
        const Json& ctx = made[0]["context"];
        EXPECT_EQ(ctx["path"], "report.pdf");
        EXPECT_EQ(ctx["event"], "new");
        // "input" holds the watcher's title and "entry" its id. The two differ here just by the
        // capital letter.
        EXPECT_EQ(ctx["input"], "Inbox");
        EXPECT_EQ(ctx["entry"], "inbox");
        EXPECT_EQ(ctx["entry_title"], "Inbox");
    }
    // The system workflow stands back for the user's own; other watchers'
    // and other workspaces' workflows do not run.
    EXPECT_TRUE(runs("room").empty());
    EXPECT_TRUE(runs("elsewhere").empty());
    EXPECT_TRUE(runs("theirs").empty());
}

// Both listeners are system workflows and no user workflow competes with them, so they may run.
// They also cover the start.folder node, which names its watcher under "input" instead of
// "fs_input".
TEST_F(WatchLoopTest, ASystemWorkflowRunsWhenNoUserWorkflowListens)
{
    add_watcher("drop", "");
    publish_as_is(h, "ws1", listener("room", "start.fs_input", Json{{"fs_input", "drop"}}, true));
    publish_as_is(h, "ws2", listener("room2", "start.folder", Json{{"input", "drop"}}, true));
    EXPECT_TRUE(pass().empty());
    fs_inputs::test::put_file(files.path() / "drop" / "a.txt", 1700000000);
    ASSERT_EQ(pass().size(), 1u);
    // A watcher of no workspace hears every workspace's workflows.
    EXPECT_EQ(runs("room").size(), 1u);
    EXPECT_EQ(runs("room2").size(), 1u);
}

TEST_F(WatchLoopTest, EveryEventIsAnnouncedAndAnEmptyStoreForgetsTheSnapshots)
{
    // No workflow is published in this test, so the announcements below cannot depend on somebody
    // listening.
    add_watcher("quiet", "ws1");
    auto global = events::subscribe_global(h.app->events);
    EXPECT_TRUE(pass().empty());
    fs_inputs::test::put_file(files.path() / "quiet" / "a.txt", 1700000000);
    fs_inputs::test::put_file(files.path() / "quiet" / "b.txt", 1700000000);
    EXPECT_EQ(pass().size(), 2u);
    // The two files have the same time, and their announcements come in the order of their names.
    for (const char* name : {"a.txt", "b.txt"}) {
        auto e = global.try_next();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, "fs.input");
        EXPECT_EQ(e->data["path"], name);
    }
    // Two files give exactly two announcements, and the baseline pass gave none.
    EXPECT_FALSE(global.try_next());

    ASSERT_TRUE(*h.app->fs_inputs().lock()->remove("quiet"));
    EXPECT_TRUE(pass().empty());
    // The pass over a store without watchers empties the snapshots, so no listing of the removed
    // watcher's folder is left in the state.
    EXPECT_TRUE(loop.state().snapshots.empty());
}

}  // namespace
}  // namespace pelunox::workflow_engine::watch
