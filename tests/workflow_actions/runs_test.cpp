// Trying and running workflows over a real socket: the body of a dry run
// and of a trigger, the engine's refusals, the run listings (index-only
// records, the all-workflows form) and a trigger whose client goes away
// while a python3 plugin service answers a node slowly.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "support/temp_dir.hpp"
#include "workflow_actions/runs.hpp"
#include "workflow_actions/workflow_api.hpp"
#include "workflow_engine/node_plugin.hpp"

namespace pelunox::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls the predicate on the calling thread, every 20 ms, until it holds or the limit runs out.
// The steady clock is used so that a change of the system time cannot move the deadline.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and a limit of zero still tests the predicate once.
    return pred();
}

// Hands parsed bodies straight to run_request, with no server between, so the defaults are checked
// apart from the HTTP handling.
TEST(RunRequest, BodyTable)
{
    struct Row {
        const char* body;
        const char* trigger;
        const char* input;
    };
    // A trigger is taken only when it is a string: 5 falls back to "on_demand", while "" is a
    // string and stays empty. An input is taken whenever its key is present, null included, and is
    // {} otherwise. A body that is an array gives both defaults, even if an object inside it names
    // a trigger.
    const Row rows[] = {
        {"{}", "on_demand", "{}"},
        {R"({"trigger":5})", "on_demand", "{}"},
        {R"({"trigger":""})", "", "{}"},
        {R"({"trigger":"group"})", "group", "{}"},
        {R"({"input":null})", "on_demand", "null"},
        {R"({"input":[1,"a"]})", "on_demand", R"([1,"a"])"},
        {R"([{"trigger":"x"}])", "on_demand", "{}"},
    };
    for (const auto& row : rows) {
        auto request = workflow_actions::run_request(Json::parse(row.body));
        EXPECT_EQ(request.trigger, row.trigger) << row.body;
        EXPECT_EQ(request.input.dump(), row.input) << row.body;
    }
}

TEST(WorkflowRuns, TriggerAndDryRunBodies)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    const std::string base = "/api/workspaces/" + ws + "/workflows/w";
    api.publish(ws, on_demand_workflow("w"));

    // `kind` is the trigger label expected in the stored record, not in the reply.
    struct Row {
        const char* body;
        const char* kind;
    };
    const Row rows[] = {
        {"{}", "on_demand"},
        {R"({"trigger":5})", "on_demand"},
        {R"({"trigger":""})", ""},
        {R"({"input":null})", "on_demand"},
        {R"({"input":{"who":"me"},"trigger":"manual"})", "manual"},
    };
    for (const auto& row : rows) {
        Json reply = api.json("POST", base + "/trigger", row.body);
        ASSERT_EQ(reply["ok"], true) << row.body << ": " << reply.dump();
        // Exactly two keys: "ok" and "run_id". A field added to the reply has to be added here
        // too.
        ASSERT_EQ(reply.size(), 2u);
        // The record is read once, without polling, and must already say Success below: the
        // trigger route answers only after this short run has ended.
        auto run = api.engine->store().get_run("w", reply["run_id"]);
        ASSERT_TRUE(run) << row.body;
        // The whole object is compared, so the stored trigger holds its kind and nothing else; an
        // input sent along must not end up in it.
        EXPECT_EQ(run->trigger, Json({{"kind", row.kind}})) << row.body;
        EXPECT_EQ(run->status, models::RunStatus::Success) << row.body;

        Json trace = api.json("POST", base + "/dry-run", row.body);
        EXPECT_EQ(trace["ok"], true) << row.body << ": " << trace.dump();
        EXPECT_TRUE(trace["trace"].is_array() && !trace["trace"].empty()) << trace.dump();
    }
    // An object given as input seeds the run's context: {"who":"me"} is found again as the
    // top-level key "who".
    auto seeded = api.engine->store().get_run(
        "w", api.json("POST", base + "/trigger", R"({"input":{"who":"me"}})")["run_id"].get<std::string>());
    EXPECT_EQ(seeded->context.value("who", ""), "me") << seeded->context.dump();

    // A body that is not JSON never reaches the handler's steps.
    EXPECT_EQ(api.call("POST", base + "/trigger", "nope").status, 400u);
    // This body is valid JSON, so the refusal is about the media type: 415, where text that does
    // not parse gives 400.
    EXPECT_EQ(http_call(api.port(), "POST", base + "/trigger", {}, "{}").status, 415u);
}

TEST(WorkflowRuns, EngineRefusalsAndTheDraftOfADryRun)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    const std::string base = "/api/workspaces/" + ws + "/workflows/";
    // Three states are set up: "draft" is saved but never published, "off" is published and then
    // disabled, and "published" loses its draft below.
    ASSERT_TRUE(api.engine->store().save_draft(ws, on_demand_workflow("draft")));
    api.publish(ws, on_demand_workflow("off"));
    ASSERT_TRUE(api.engine->store().set_disabled(ws, "off", true));
    api.publish(ws, on_demand_workflow("published"));
    // The draft is removed on disk, behind the store's back, so that only the published copy is
    // left. A dry run reads the draft, so it must answer 404 here and not fall back to the
    // published copy.
    fs::remove(api.engine->store().drafts_dir(ws) / "published.json");

    auto not_published = api.call("POST", base + "draft/trigger", "{}");
    EXPECT_EQ(not_published.status, 400u);
    EXPECT_EQ(not_published.body, R"({"ok":false,"error":"workflow 'draft' is not published"})");
    // "schedule" counts as an automatic trigger and is refused while the workflow is disabled;
    // "on_demand" and "group" are still let through by the loop below.
    auto disabled = api.call("POST", base + "off/trigger", R"({"trigger":"schedule"})");
    EXPECT_EQ(disabled.status, 400u);
    EXPECT_EQ(disabled.body,
              "{\"ok\":false,\"error\":\"workflow 'off' is disabled \u2014 enable it to run automatic triggers\"}");
    for (const char* label : {"on_demand", "group"})
        EXPECT_EQ(api.json("POST", base + "off/trigger", Json({{"trigger", label}}).dump())["ok"], true) << label;

    auto no_draft = api.call("POST", base + "published/dry-run", "{}");
    EXPECT_EQ(no_draft.status, 404u);
    EXPECT_EQ(no_draft.body, R"({"ok":false,"error":"draft not found"})");
    EXPECT_EQ(api.json("POST", base + "draft/dry-run", "{}")["ok"], true) << "a draft is tried unpublished";

    // A node the simulator cannot run: its error, status 400.
    models::Workflow odd = on_demand_workflow("odd", "no.such.kind");
    // Saving a draft does not check the node kinds, so the unknown kind is first refused when the
    // dry run reaches it.
    ASSERT_TRUE(api.engine->store().save_draft(ws, odd));
    Json refused = api.json("POST", base + "odd/dry-run", "{}");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("no.such.kind"), std::string::npos) << refused.dump();

    // A backslash in the id: refused, and no run folder appears.
    EXPECT_EQ(api.call("POST", base + "a%5Cb/trigger", "{}").status, 400u);
    // On POSIX systems a backslash is an ordinary character in a file name, so an unchecked id
    // would show up as one folder named a\b under "runs".
    EXPECT_FALSE(fs::exists(api.dir.path / "runs" / "a\\b"));
}

TEST(WorkflowRuns, ListingsReadAndReport)
{
    WorkflowApi api;
    const std::string one = api.workspace("one");
    const std::string two = api.workspace("two");
    // Both workspaces publish the same id. Runs are stored under the workflow id alone, so the two
    // share the folder runs/wf, which is why the full listing below shows each run twice.
    api.publish(one, on_demand_workflow("wf"));
    api.publish(two, on_demand_workflow("wf"));
    std::vector<std::string> ran;
    for (int i = 0; i < 2; ++i)
        ran.push_back(api.json("POST", "/api/workspaces/" + one + "/workflows/wf/trigger", "{}")["run_id"]);
    // Sorting through reverse iterators leaves the ids in descending order, so ran[0] is the
    // greater one. The expected listing below relies on this.
    std::sort(ran.rbegin(), ran.rend());
    // Index lines without a record, an unreadable line and one of a
    // recorded run.
    {
        // Opened for appending, because the two triggers have already written their own lines. The
        // enclosing block closes the stream, so the lines are on disk before the first listing is
        // asked for.
        std::ofstream index(api.dir.path / "runs" / "wf" / "index.jsonl", std::ios::app);
        index << R"({"id":"idx-a","status":"running"})" << "\n"
              << "not json\n"
              << R"({"id":")" << ran[0] << R"("})" << "\n"
              << R"({"id":"idx-b"})" << "\n";
    }
    // Runs of a workflow that is not published.
    api.publish(one, on_demand_workflow("lonely"));
    std::string lonely_run = api.json("POST", "/api/workspaces/" + one + "/workflows/lonely/trigger", "{}")["run_id"];
    // From here on "lonely" is missing from the listing of all workflows, but its run stays on
    // disk and can still be listed by workflow id.
    ASSERT_TRUE(api.engine->store().delete_draft(one, "lonely"));

    Json runs = api.json("GET", "/api/runs?workflow_id=wf")["runs"];
    std::vector<std::string> ids;
    for (const auto& r : runs)
        ids.push_back(r["id"]);
    // Entries known only from the index come first, in the order of their lines, then the recorded
    // runs with the greatest id first. The unreadable line is skipped, and the extra index line
    // for ran[0] does not list that run twice.
    EXPECT_EQ(ids, (std::vector<std::string>{"idx-a", "idx-b", ran[0], ran[1]}));
    // runs[2] is ran[0]. A listing for one workflow carries no workspace label, since only the
    // all-workflows form adds it.
    EXPECT_FALSE(runs[2].contains("workspace"));
    Json unpublished = api.json("GET", "/api/runs?workflow_id=lonely")["runs"];
    ASSERT_EQ(unpublished.size(), 1u);
    EXPECT_EQ(unpublished[0]["id"], lonely_run);

    // Every published workflow, once per workspace that publishes it.
    for (const char* target : {"/api/runs", "/api/runs?workflow_id="}) {
        Json all = api.json("GET", target)["runs"];
        // Four entries (two recorded, two from the index) times two workspaces make 8. An empty
        // workflow_id is treated like a missing one.
        ASSERT_EQ(all.size(), 8u) << all.dump();
        size_t in_one = 0;
        for (const auto& r : all) {
            EXPECT_EQ(r["workflow_name"], "Workflow wf");
            EXPECT_NE(r["id"], lonely_run);
            in_one += r["workspace"] == one ? 1 : 0;
        }
        EXPECT_EQ(in_one, 4u);
    }

    Json run = api.json("GET", "/api/runs/wf/" + ran[0]);
    std::vector<std::string> keys;
    for (auto it = run["run"].begin(); it != run["run"].end(); ++it)
        keys.push_back(it.key());
    // Comparing vectors checks the order of the keys as well as their names, so moving a field in
    // the record's JSON fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "workflow_id", "version", "trigger", "status", "context", "hops",
                                              "cost", "started_at", "finished_at", "error", "transcripts"}));
    EXPECT_EQ(run["run"]["status"], "success");
    // idx-a is listed because of its index line, but it has no record file, and the route for a
    // single run needs the record.
    auto missing = api.call("GET", "/api/runs/wf/idx-a");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"ok":false,"error":"run not found"})");

    { std::ofstream(api.dir.path / "runs" / "wf" / (ran[0] + ".report.md")) << "# Report\nall good\n"; }
    EXPECT_EQ(api.json("GET", "/api/runs/wf/" + ran[0] + "/report"), Json({{"report", "# Report\nall good\n"}}));
    // A run without a report gives an empty text with no error, even when, as with idx-a, there is
    // no record either.
    EXPECT_EQ(api.json("GET", "/api/runs/wf/idx-a/report"), Json({{"report", ""}}));
}

// The listing body is written from the store's compact texts: byte for byte
// what labelling each parsed record and rendering the whole would give,
// whatever the records hold.
TEST(WorkflowRuns, ListingBodiesMatchTheRenderedRecords)
{
    WorkflowApi api;
    const std::string one = api.workspace("one");
    models::Workflow wf = on_demand_workflow("wf");
    // The name mixes UTF-8, quotes and a tab so that the label needs escaping. The literal is
    // split after \xbc because a hex escape takes in every hex digit that follows, and the "b" of
    // "bersicht" is one.
    wf.name = "Wochen\xc3\xbc" "bersicht \"Q\"\t";
    api.publish(one, wf);
    const fs::path runs = api.dir.path / "runs" / "wf";
    fs::create_directories(runs);
    // In the full listing an object that already has a label key gets the new value at the old
    // position, and missing labels go to the end. Values that are not objects are listed without
    // labels.
    const char* records[] = {
        R"({"id":"a","status":"success","cost":0.5})",
        "{}",
        R"({"workspace":"old","id":"c"})",                        // keeps its place
        R"({"id":"d","context":{"workspace":"x"}})",             // the name, but deeper
        R"({"id":"e","note":"say \"workflow_name\": here"})",     // the name inside a text
        R"({"id":"f","workflow_name":"old","workspace":null})",
        "[1,2]",
        R"("just text")",
        R"( { "id" : "g" , "n" : [ 1 , 2.0 ] } )",
    };
    // The files are named a.json to i.json in table order, whatever id the record itself holds, if
    // it holds one at all.
    char name = 'a';
    for (const char* record : records)
        write_text(runs / (std::string(1, name++) + ".json"), record);
    std::ofstream(runs / "index.jsonl") << R"({"id":"idx","status":"running"})" << "\n";

    for (bool all : {true, false}) {
        // The expected body is built the slow way, from parsed records: labelled for the
        // all-workflows form, left as they are for a single workflow.
        Json expected = Json::array();
        for (Json& run : api.engine->store().list_runs("wf")) {
            if (all && run.is_object()) {
                run["workspace"] = one;
                run["workflow_name"] = wf.name;
            }
            expected.push_back(std::move(run));
        }
        // Nine record files and the one index line without a record make 10, so no odd record may
        // be dropped from the listing.
        ASSERT_EQ(expected.size(), std::size(records) + 1);
        auto reply = api.call("GET", all ? "/api/runs" : "/api/runs?workflow_id=wf");
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, to_compact_json(Json{{"runs", expected}})) << all;
    }
}

// Many published workflows are listed by several threads at once: the body
// still lists them in the store's order, each with its own runs and labels,
// and a run written after a listing shows in the next one.
TEST(WorkflowRuns, ListingManyWorkflowsKeepsTheirOrder)
{
    WorkflowApi api;
    const std::string ws = api.workspace("many");
    for (int w = 0; w < 40; ++w) {
        const std::string id = "wf" + std::to_string(w);
        api.publish(ws, on_demand_workflow(id));
        const fs::path runs = api.dir.path / "runs" / id;
        fs::create_directories(runs);
        // Workflow w gets w % 4 runs: 0, 1, 2 and 3 for each group of four, which is 6, and ten
        // groups make the 60 checked below. Workflows without runs lie in between and must not
        // shift the others.
        for (int r = 0; r < w % 4; ++r)
            write_text(runs / ("r" + std::to_string(r) + ".json"),
                       R"({"id":"r)" + std::to_string(r) + R"(","of":")" + id + R"("})");
    }
    // Works out the body on one thread, in the order of all_published and then of list_runs. It
    // reads the store at each call, so it follows what is on disk at that moment.
    auto expected_body = [&] {
        Json expected = Json::array();
        for (const auto& [workspace, wf] : api.engine->store().all_published())
            for (Json& run : api.engine->store().list_runs(wf.doc.id)) {
                run["workspace"] = workspace;
                run["workflow_name"] = wf.doc.name;
                expected.push_back(std::move(run));
            }
        return to_compact_json(Json{{"runs", expected}});
    };
    const std::string before = expected_body();
    ASSERT_EQ(Json::parse(before)["runs"].size(), 60u);
    // Asked twice, so that a second listing has to give the same bytes as the first.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(api.call("GET", "/api/runs").body, before) << round;

    // wf7 has 7 % 4 = 3 runs, r0 to r2; r9 becomes its fourth. The file is written without the
    // engine, so the next listing can learn of it only from the disk.
    write_text(api.dir.path / "runs" / "wf7" / "r9.json", R"({"id":"r9","of":"wf7"})");
    const std::string after = expected_body();
    // Makes sure the expected body did change; otherwise a stale answer would pass the next check.
    EXPECT_NE(after, before);
    EXPECT_EQ(api.call("GET", "/api/runs").body, after);
}

TEST(WorkflowRuns, ARunOutlivesTheClientThatTriggeredIt)
{
    WorkflowApi api(workflow_engine::test::open_node_plugin);
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("slow", "slow"));

    {
        // A bare socket is used because the test must leave before the answer, which is never
        // read. Only blocking calls are made on it, so this io_context needs no run().
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket sock(io);
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), api.port()});
        const std::string body = "{}";
        const std::string request = "POST /api/workspaces/" + ws +
                                    "/workflows/slow/trigger HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        boost::asio::write(sock, boost::asio::buffer(request));
        // The run has started (its record exists) when the client goes.
        ASSERT_TRUE(eventually([&] { return !api.engine->store().list_runs("slow").empty(); }));
        sock.close();
    }
    auto runs = api.engine->store().list_runs("slow");
    ASSERT_EQ(runs.size(), 1u);
    const std::string run_id = runs[0]["id"];
    // Shows that the client left in the middle of the run. It needs a plugin slower than the 20 ms
    // polling step; with a faster one the test would prove nothing.
    EXPECT_EQ(runs[0]["status"], "running") << "the node is still waiting for the plugin";
    ASSERT_TRUE(eventually([&] {
        auto run = api.engine->store().get_run("slow", run_id);
        return run && run->status != models::RunStatus::Running;
    }));
    auto run = api.engine->store().get_run("slow", run_id);
    EXPECT_EQ(run->status, models::RunStatus::Success) << run->to_json().dump();
    // The plugin's own text in the context shows that the node was really answered and the run was
    // not merely marked as finished.
    EXPECT_NE(run->context.dump().find("slow done"), std::string::npos) << run->context.dump();
}

TEST(WorkflowRuns, ACancelledWaiterLeavesTheRunGoing)
{
    WorkflowApi api(workflow_engine::test::open_node_plugin);
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("slow", "slow"));
    // A cancellation_signal may not be used from several threads at once. The waiter runs on this
    // strand and the signal is emitted on it too, so the two cannot overlap.
    auto strand = boost::asio::make_strand(api.io);
    boost::asio::cancellation_signal stop;
    // Atomic, because the completion handler sets it on the strand while the test thread polls it.
    std::atomic<bool> answered{false};
    // The action is called directly, without HTTP, so that the cancellation reaches the waiting
    // coroutine itself. Nothing runs until co_spawn starts it.
    auto waiter = workflow_actions::trigger_workflow(*api.app, ws, "default", "slow", workflow_actions::RunRequest{});
    boost::asio::co_spawn(
        strand, std::move(waiter),
        boost::asio::bind_cancellation_slot(
            stop.slot(), [&](std::exception_ptr, Result<workflow_actions::TriggeredRun>) { answered = true; }));
    ASSERT_TRUE(eventually([&] { return !api.engine->store().list_runs("slow").empty(); }));
    // Sent only after the run is listed, so the waiter is cancelled and not the start of the run.
    // `all` includes terminal cancellation, the one kind a spawned coroutine reacts to by default.
    boost::asio::post(strand, [&] { stop.emit(boost::asio::cancellation_type::all); });
    const std::string run_id = api.engine->store().list_runs("slow")[0]["id"];
    ASSERT_TRUE(eventually([&] {
        auto run = api.engine->store().get_run("slow", run_id);
        return run && run->status != models::RunStatus::Running;
    }));
    EXPECT_EQ(api.engine->store().get_run("slow", run_id)->status, models::RunStatus::Success);
    // The handler must be called as well, with a result or an exception. It refers to locals of
    // this test, so the test waits for it before they go.
    EXPECT_TRUE(eventually([&] { return answered.load(); }));
}

}  // namespace
}  // namespace pelunox::test
