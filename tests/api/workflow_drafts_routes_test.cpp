// The drafts of a workspace's workflows over a real socket: unpublished
// drafts are listed beside published ones, in id order; workspace ids that
// are not single names and workspaces of another company are refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/api_fixture.hpp"
#include "companies/company_store.hpp"
#include "models/workflow.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_actions/engine_access.hpp"
#include "workflows/workflow_store.hpp"

using namespace pelunox;

namespace {

namespace fs = std::filesystem;

// Only the id and the name built from it vary, so two calls with one id give equal workflows, and
// a test can compare an answer with a fresh call. The start's "done" route leads to the step; the
// step's own "done" route has no edge.
models::Workflow on_demand(const std::string& id)
{
    models::Workflow wf;
    wf.id = id;
    wf.name = "Workflow " + id;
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

// The folder must be on disk before the store is asked to register it. A failure is thrown because
// gtest's ASSERT macros return void and do not compile in a function that returns a string. The id
// comes from the store and need not equal the name.
std::string workspace(test::RoutedApi& api, const std::string& name, const std::string& company)
{
    auto folder = api.dir.path / "spaces" / name;
    fs::create_directories(folder);
    auto made = api.app->workspaces().lock()->create_workspace_for(name, folder.string(), company);
    if (!made)
        throw std::runtime_error(made.error().to_string());
    return made->id;
}

TEST(WorkflowDraftRoutes, ListsEveryDraftWithItsPublishedVersion)
{
    test::RoutedApi api;
    const std::string ws = workspace(api, "home", "default");
    const std::string other_ws = workspace(api, "elsewhere", "default");
    EXPECT_EQ(api.json("GET", "/api/workspaces/" + ws + "/workflow-drafts"), Json({{"drafts", Json::array()}}));

    workflows::WorkflowStore store = workflow_actions::workflow_store(*api.app);
    // Saved against id order, so the order checked below cannot come from the order of saving.
    ASSERT_TRUE(store.save_draft(ws, on_demand("zeta")));
    ASSERT_TRUE(store.save_draft(ws, on_demand("alpha")));
    ASSERT_TRUE(store.save_draft(other_ws, on_demand("not-here")));
    // Publishing leaves the draft in place: "zeta" must still be among the two drafts, now with
    // this version beside it.
    auto version = store.publish(ws, on_demand("zeta"), {}, {});
    ASSERT_TRUE(version) << version.error().to_string();

    Json drafts = api.json("GET", "/api/workspaces/" + ws + "/workflow-drafts")["drafts"];
    ASSERT_EQ(drafts.size(), 2u) << drafts.dump();
    EXPECT_EQ(drafts[0]["workflow"], on_demand("alpha").to_json());
    EXPECT_EQ(drafts[0]["published_version"], nullptr);
    EXPECT_EQ(drafts[1]["workflow"]["id"], "zeta");
    EXPECT_EQ(drafts[1]["published_version"], *version);
    // The published list still shows only the published one.
    EXPECT_EQ(api.json("GET", "/api/workspaces/" + ws + "/workflows")["workflows"].size(), 1u);
}

TEST(WorkflowDraftRoutes, ThePublishedListAnswersByPagesAsItsWholeOrder)
{
    test::RoutedApi api;
    const std::string ws = workspace(api, "home", "default");
    const std::string other_ws = workspace(api, "elsewhere", "default");
    workflows::WorkflowStore store = workflow_actions::workflow_store(*api.app);
    for (const char* id : {"delta", "alpha", "echo", "bravo", "charlie"})
        ASSERT_TRUE(store.publish(ws, on_demand(id), {}, {}));
    ASSERT_TRUE(store.publish(other_ws, on_demand("foxtrot"), {}, {}));
    ASSERT_TRUE(store.save_draft(ws, on_demand("bravo-draft-only")));

    const std::string list = "/api/workspaces/" + ws + "/workflows";
    Json whole = api.json("GET", list)["workflows"];
    ASSERT_EQ(whole.size(), 6u) << whole.dump();
    // Without a limit the key is absent altogether; with one, a null next_cursor marks the last
    // page.
    EXPECT_FALSE(api.json("GET", list).contains("next_cursor"));
    for (int limit : {1, 2, 4, 6, 50}) {
        SCOPED_TRACE(limit);
        Json got = Json::array();
        std::string cursor;
        // The bound of ten ends the loop even if a cursor never runs out.
        for (int pages = 0; pages < 10; ++pages) {
            // The first request carries no cursor. Later ones paste it into the address unescaped,
            // so it must be made of characters that a query can hold as they are.
            Json page = api.json("GET", list + "?limit=" + std::to_string(limit) + (cursor.empty() ? "" : "&cursor=" + cursor));
            EXPECT_EQ(page["total"], 6);
            EXPECT_LE(page["workflows"].size(), static_cast<size_t>(limit));
            for (auto& e : page["workflows"])
                got.push_back(e);
            if (!page["next_cursor"].is_string())
                break;
            cursor = page["next_cursor"];
        }
        // Joined pages must match the unpaged answer in content and order, which catches an entry
        // skipped, repeated or moved at a page border.
        EXPECT_EQ(got, whole);
    }
    // A cursor past the end gives an empty last page; a bad limit is refused.
    Json past = api.json("GET", list + "?limit=3&cursor=zzz");
    // "zzz" is no workflow's id, yet it is accepted and taken as a position in the order.
    EXPECT_TRUE(past["workflows"].empty());
    EXPECT_TRUE(past["next_cursor"].is_null());
    EXPECT_EQ(api.call("GET", list + "?limit=0").status, 400);
}

TEST(WorkflowDraftRoutes, RefusesNamesThatAreNotSingleAndOtherCompanies)
{
    test::RoutedApi api;
    // Percent-encoded so that each value reaches the route as one path segment. Decoded they are
    // ".", "..", "a/b", "a\b", "a:b" and an "a" and "b" with a NUL byte between them.
    for (const char* segment : {"%2E", "%2E%2E", "a%2Fb", "a%5Cb", "a%3Ab", "a%00b"}) {
        auto r = api.call("GET", std::string("/api/workspaces/") + segment + "/workflow-drafts");
        EXPECT_EQ(r.status, 400u) << segment << ": " << r.body;
        EXPECT_TRUE(parse_json(r.body)->at("error").get<std::string>().starts_with("invalid workspace id")) << r.body;
    }
    auto acme = api.app->companies().lock()->create("Acme");
    ASSERT_TRUE(acme) << acme.error().to_string();
    const std::string ws = workspace(api, "acme-space", acme->id);
    // Written through the store, which takes no company, so the draft exists before the route is
    // asked for it.
    ASSERT_TRUE(workflow_actions::workflow_store(*api.app).save_draft(ws, on_demand("secret-plan")));

    auto r = api.call("GET", "/api/workspaces/" + ws + "/workflow-drafts");
    EXPECT_EQ(r.status, 409u) << r.body;
    EXPECT_EQ(*parse_json(r.body), Json({{"ok", false}, {"error", "workspace belongs to another company"}}));
    // The same address with the owner's company in the header succeeds, so the 409 above came from
    // the company alone.
    r = api.call("GET", "/api/workspaces/" + ws + "/workflow-drafts", {}, {{"x-company-id", acme->id}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(parse_json(r.body)->at("drafts")[0]["workflow"]["id"], "secret-plan");
}

}  // namespace
