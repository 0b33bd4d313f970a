// Workflows through their routes over a real socket, made by the publish
// route rather than written by hand: publishing knows every channel the
// channel list offers; a run cut off by the end of its process reads
// "error" after the next start; deleting a workflow ends its waiting run.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "stores/ids.hpp"
#include "support/eventually.hpp"
#include "workflow_actions/workflow_api.hpp"
#include "workspace_caps/manifest.hpp"

namespace pelunox::test {
namespace {

using namespace std::chrono_literals;

// start -> one step of `kind` with `extra`, both ending on "done".
models::Workflow two_nodes(const std::string& id, const std::string& start_kind, const Json& start_extra,
                           const std::string& kind = "route.parallel", const Json& extra = Json::object())
{
    models::Workflow wf = on_demand_workflow(id, kind);
    wf.nodes[0].kind = start_kind;
    wf.nodes[0].extra = start_extra;
    wf.nodes[1].extra = extra;
    return wf;
}

std::string run_status(WorkflowApi& api, const std::string& workflow, const std::string& run)
{
    Json reply = api.json("GET", "/api/runs/" + workflow + "/" + run);
    return reply["run"].is_object() ? reply["run"]["status"].get<std::string>() : std::string();
}

TEST(WorkflowPublish, EveryChannelTheListOffersCanBeNamed)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    const std::string own = workspace_caps::workspace_channel_id(ws);
    const std::string base = "/api/workspaces/" + ws + "/workflows/";

    // What the workspace's channel listing offers (the built-in watchers'
    // channel among them) and the workspace's own channel it advertises.
    Json listed = api.json("GET", "/api/workspaces/" + ws + "/channel-capabilities");
    ASSERT_TRUE(listed["channels"].is_array()) << listed.dump();
    std::vector<std::string> offered;
    for (const auto& channel : listed["channels"])
        offered.push_back(channel["id"]);
    ASSERT_NE(std::find(offered.begin(), offered.end(), "files"), offered.end()) << listed.dump();
    ASSERT_EQ(listed["workspace"]["id"], own) << listed.dump();
    offered.push_back(own);

    struct Row {
        std::string name;
        models::Workflow wf;
        bool publishes;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < offered.size(); ++i)
        rows.push_back({"start on " + offered[i],
                        two_nodes("on-" + std::to_string(i), "start.channel", Json{{"channel", offered[i]}}), true});
    rows.push_back({"the workspace's own channel",
                    two_nodes("deliver", "start.on_demand", Json::object(), "out.deliver", Json{{"channel", own}}),
                    true});
    rows.push_back({"an interface of the workspace's channel",
                    two_nodes("iface", "start.on_demand", Json::object(), "act.interface",
                              Json{{"channel", own}, {"interface", "list_files"}, {"args", {{"path", "."}}}}),
                    true});
    rows.push_back({"an unknown channel", two_nodes("nowhere", "start.channel", Json{{"channel", "nowhere"}}),
                    false});
    rows.push_back({"another workspace's prefix alone",
                    two_nodes("bare", "start.on_demand", Json::object(), "out.deliver",
                              Json{{"channel", std::string(workspace_caps::kChannelPrefix)}}),
                    false});

    for (const auto& row : rows) {
        ASSERT_TRUE(api.engine->store().save_draft(ws, row.wf)) << row.name;
        Json dry = api.json("POST", base + row.wf.id + "/dry-run", "{}");
        Json reply = api.json("POST", base + row.wf.id + "/publish");
        EXPECT_EQ(reply["ok"], row.publishes) << row.name << ": " << reply.dump() << " (dry run: " << dry.dump()
                                              << ")";
        EXPECT_EQ(api.engine->store().get_published(ws, row.wf.id).has_value(), row.publishes) << row.name;
    }
}

TEST(WorkflowRuns, ARunCutOffByItsProcessEndsAsInterruptedAtTheNextStart)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    api.publish(ws, on_demand_workflow("w"));

    // What a process killed in the middle of a run leaves: the index line
    // and the record, both "running".
    const models::Workflow wf = on_demand_workflow("w");
    ASSERT_TRUE(api.engine->store().begin_run(wf, "cut-off", stores::now_iso(), "on_demand"));
    ASSERT_EQ(run_status(api, "w", "cut-off"), "running");

    api.engine->start_background();
    ASSERT_TRUE(pelunox::test::eventually([&] { return run_status(api, "w", "cut-off") == "error"; }, 20s))
        << api.json("GET", "/api/runs/w/cut-off").dump();
    Json run = api.json("GET", "/api/runs/w/cut-off")["run"];
    EXPECT_EQ(run["error"], "interrupted by a restart");
    EXPECT_TRUE(run["finished_at"].is_string()) << run.dump();

    // A run begun after the start goes its own way to the end.
    std::string fresh = api.json("POST", "/api/workspaces/" + ws + "/workflows/w/trigger", "{}")["run_id"];
    ASSERT_TRUE(pelunox::test::eventually([&] { return run_status(api, "w", fresh) == "success"; }, 20s));
}

TEST(WorkflowRuns, DeletingAWorkflowEndsItsWaitingRunCancelled)
{
    WorkflowApi api;
    const std::string ws = api.workspace("home");
    const std::string base = "/api/workspaces/" + ws + "/workflows/w";
    models::Workflow wf = two_nodes("w", "start.on_demand", Json::object(), "wait.delay", Json{{"delay_secs", 3600}});
    api.publish(ws, wf);

    std::string run = api.json("POST", base + "/trigger", "{}")["run_id"];
    ASSERT_TRUE(pelunox::test::eventually([&] { return run_status(api, "w", run) == "waiting"; }, 20s))
        << api.json("GET", "/api/runs/w/" + run).dump();

    auto deleted = api.call("DELETE", base);
    ASSERT_EQ(deleted.status, 200u) << deleted.body;
    EXPECT_EQ(run_status(api, "w", run), "cancelled");
    EXPECT_TRUE(api.json("GET", "/api/runs/w/" + run)["run"]["finished_at"].is_string());
}

}  // namespace
}  // namespace pelunox::test
