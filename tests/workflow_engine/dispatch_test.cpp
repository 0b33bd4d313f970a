// Node dispatch: exact kinds, the control nodes, the refusal of waits, kinds
// whose bodies are not here yet, and the answers of a real plugin service
// (python3 on 127.0.0.1) for plugin-served kinds.
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugins/manager.hpp"
#include "support/plugged_app.hpp"
#include "workflow_engine/engine_fixture.hpp"
#include "workflow_engine/node_plugin.hpp"
#include "workflow_engine/ops.hpp"

namespace pelunox::workflow_engine::test {
namespace {

// Members are built top to bottom: the directory first, the plugin manager from it, then the
// harness from both. Reordering them would hand an initializer a member that doesn't exist yet.
struct PluginEngine {
    pelunox::test::TempDataDir dir;
    std::shared_ptr<plugins::PluginManager> plugins = open_node_plugin(dir.path);
    EngineHarness h{::pelunox::test::plugged_app(dir.path), plugins};
    // Runs before any member is destroyed, so the plugins shut down while the harness and the data
    // directory still exist.
    ~PluginEngine() { plugins->shutdown_all(); }
};

TEST(Dispatch, KindTable)
{
    PluginEngine pe;
    // `error_or_result` is read according to `route`. With an empty route it is the whole error
    // message, or just a label for the wait kinds. Otherwise it is the compact JSON of `p.result`,
    // and empty means that no result may be stored.
    struct Row {
        const char* kind;
        Json extra;
        const char* route;  // empty: an error is expected
        const char* error_or_result;
    };
    // Shared by both wait rows, with the braces filled in from the row's kind. The pattern is a
    // runtime pointer, hence `fmt::runtime` below.
    const char* wait_error =
        "node 'p' ({}): waits pause the run \u2014 trigger it through run_triggered, not a direct op call";
    // Errors and results are compared as exact text, so JSON key order and trailing blanks count.
    // The echo row shows `${who}` expanded inside a nested list as well, while the number 5 stays
    // a number. `null` is a stored result, unlike the empty string of the two "in" rows.
    const Row rows[] = {
        {"start.on_demand", Json(), "done", "\"\""},
        {"start.fs_input", Json(), "done", "\"\""},
        {"route.parallel", Json(), "done", "\"parallel\""},
        {"route.time", Json(), "in", ""},
        {"route.condition", Json(), "in", ""},
        {"wait.delay", Json(), "", "wait.delay"},
        {"wait.reply", Json(), "", "wait.reply"},
        {"Start.On_Demand", Json(), "", "unknown node kind 'Start.On_Demand'"},
        {"", Json(), "", "unknown node kind ''"},
        {"no.such.kind", Json(), "", "unknown node kind 'no.such.kind'"},
        {"act.group", Json(), "", "act.group node 'p' needs a group"},
        {"act.agent", Json(), "", "staff '' not found"},
        {"echo", Json{{"q", "${who}"}, {"n", 5}, {"l", {"${who}"}}}, "done",
         R"({"kind":"echo","workspace":"ws","node_id":"p","extra":{"q":"me","n":5,"l":["me"]}})"},
        {"path with space", Json(), "done", "\"/nodes/path%20with%20space\""},
        {"no.result", Json(), "done", "null"},
        {"ok.text", Json(), "", "ok.text node 'p': plugin node failed"},
        {"fail.bare", Json(), "", "fail.bare node 'p': plugin node failed"},
        {"fail.said", Json(), "", "fail.said node 'p': boom"},
        {"fail.empty", Json(), "", "fail.empty node 'p': "},
    };
    models::Workflow wf;
    wf.id = "w";
    for (const auto& row : rows) {
        models::Node node;
        node.id = "p";
        node.kind = row.kind;
        node.extra = row.extra;
        // A fresh context for each row; otherwise `p.result` from an earlier row could satisfy or
        // break the checks of a later one.
        auto context = ContextBag::seed(Json{{"who", "me"}});
        Json transcripts = Json::object();
        auto route = pe.h.run(ops_execute(pe.h.services(), "ws", 0, wf, node, context, transcripts));
        if (std::string(row.route).empty()) {
            // Stops the whole table on an unexpected success, because `route.error()` below is
            // only meaningful after a failure.
            ASSERT_FALSE(route) << row.kind;
            std::string want = std::string(row.kind).starts_with("wait.")
                                   ? fmt::format(fmt::runtime(wait_error), row.kind)
                                   : std::string(row.error_or_result);
            EXPECT_EQ(route.error().message(), want);
            // A node that fails must leave no result behind for later nodes to read.
            EXPECT_FALSE(context.get("p.result")) << row.kind;
            continue;
        }
        ASSERT_TRUE(route) << row.kind << ": " << route.error().message();
        EXPECT_EQ(*route, row.route) << row.kind;
        auto result = context.get("p.result");
        if (std::string(row.error_or_result).empty())
            EXPECT_FALSE(result) << row.kind;
        else
            EXPECT_EQ(result ? to_compact_json(*result) : "<none>", row.error_or_result) << row.kind;
    }
}

// A missing group and an empty one both fall back to "office"; only a non-empty group becomes the
// title.
TEST(Dispatch, BriefingTitle)
{
    EngineHarness h;
    models::Workflow wf;
    const std::pair<Json, const char*> rows[] = {
        {Json(), "office"}, {Json{{"group", ""}}, "office"}, {Json{{"group", "room-9"}}, "room-9"}};
    for (const auto& [extra, title] : rows) {
        models::Node node;
        node.id = "b";
        node.kind = "start.briefing";
        node.extra = extra;
        ContextBag context;
        Json transcripts = Json::object();
        auto route = h.run(ops_execute(h.services(), "ws", 0, wf, node, context, transcripts));
        ASSERT_TRUE(route);
        EXPECT_EQ(context.text("group_title"), title);
        EXPECT_TRUE(context.get("digest"));
        // The briefing reaches later nodes through the context keys checked above, so the node's
        // own result is present but empty.
        EXPECT_EQ(context.get("b.result"), Json(""));
    }
}

TEST(Dispatch, TimeRouteReadsTheEngineClock)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EngineHarness h;  // Monday 10:00 UTC
    models::Workflow wf;
    models::Node node;
    node.id = "t";
    node.kind = "route.time";
    // The window wraps past midnight, and the day is matched against the current weekday, not the
    // day the window opened. Monday 10:00 is therefore inside, although that stretch began on
    // Sunday evening, and Tuesday 00:30 is outside.
    node.extra = Json{{"days", {"mon"}}, {"window", "22:00-10:30"}};
    // `later` counts from the fixed epoch, not from the previous call, so the checks don't depend
    // on their order. A failed dispatch yields "?", which equals neither route.
    auto route_at = [&](std::chrono::minutes later) {
        h.clock->set(test_epoch() + later);
        ContextBag context;
        Json transcripts = Json::object();
        return h.run(ops_execute(h.services(), "ws", 0, wf, node, context, transcripts)).value_or("?");
    };
    EXPECT_EQ(route_at(std::chrono::minutes(0)), "in");
    // 10:31, one minute past the end of the window.
    EXPECT_EQ(route_at(std::chrono::minutes(31)), "out");
    EXPECT_EQ(route_at(std::chrono::minutes(12 * 60 + 30)), "in");   // 22:30 Monday
    EXPECT_EQ(route_at(std::chrono::minutes(14 * 60 + 30)), "out");  // 00:30 Tuesday
}

}  // namespace
}  // namespace pelunox::workflow_engine::test
