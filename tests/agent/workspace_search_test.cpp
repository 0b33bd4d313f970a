// workspace_search and workspace_index_status through the dispatcher, the
// code-action bindings and a whole turn against the scripted provider.

#include <gtest/gtest.h>

#include "agent/code/code_callback.hpp"
#include "core/async.hpp"
#include "support/temp_dir.hpp"
#include "whole_turn.hpp"

namespace pelunox::agent::testing {
namespace {

using executor::KeywordArgs;
using executor::Value;

// The cases build on each other and must keep their order. The status call first reports 0 files
// although garden.md is already written, because a status call does not index; the first real
// search does, and the last status then reports 1 file.
TEST(WorkspaceSearchTools, NativeCallsSearchTheWorkingFolder)
{
    ExecFixture f;
    test::write_text(f.work / "notes" / "garden.md", "# Garden\n\nThe heliotrope blooms in June.\n");
    struct Case {
        std::string name;
        std::string args;
        std::string starts;
    } cases[] = {
        {"workspace_index_status", "{}", "Workspace index: 0 files \u00b7 0 chunks \u00b7 refreshed never ago"},
        {"workspace_search", R"({"query":"  "})", "workspace_search: needs a query"},
        {"workspace_search", R"({"query":"heliotrope","k":0})", "Index: 1 files / 1 chunks"},
        {"workspace_search", R"({"query":"heliotrope","glob":"*.txt"})", "Index: 1 files / 1 chunks"},
        {"workspace_index_status", R"({"ignored":1})", "Workspace index: 1 files \u00b7 1 chunks \u00b7 refreshed "},
    };
    // A k of 0 still gets the index header, and a glob that matches nothing leaves its counts at 1
    // file and 1 chunk: the glob narrows the hits, not the index.
    for (const auto& c : cases) {
        std::string observation = f.call(c.name, c.args).observation;
        EXPECT_TRUE(observation.starts_with(c.starts)) << c.name << " " << c.args << ": " << observation;
        EXPECT_EQ(observation.find("not available in this build"), std::string::npos);
    }
    EXPECT_NE(f.call("workspace_search", R"({"query":"heliotrope"})").observation.find("notes/garden.md:1"),
              std::string::npos);
    EXPECT_EQ(f.call("workspace_search", R"({"query":"heliotrope","glob":"*.txt"})").observation.find("garden"),
              std::string::npos);

    // Without a working folder.
    f.rebuild(tools::Tools::make(tools::ToolContext{}, services::make_turn_services(f.state), "s1", "m1"));
    // The same blank query got "needs a query" before, so the missing folder is checked ahead of
    // the query.
    EXPECT_EQ(f.call("workspace_search", R"({"query":"  "})").observation,
              "workspace_search: no working directory for this session");
    EXPECT_EQ(f.call("workspace_index_status", "{}").observation,
              "workspace_index_status: no working directory for this session");
}

TEST(WorkspaceSearchTools, CodeActionsCallTheSameOperations)
{
    ExecFixture f;
    test::write_text(f.work / "plan.txt", "The marmalade recipe needs oranges.");
    // Declared before ctx, so that it outlives the executor ctx holds.
    LoopThread loop;
    CodeToolContext ctx;
    tools::ToolContext tc;
    tc.working_dir = f.work;
    ctx.tools = std::make_shared<tools::Tools>(tools::Tools::make(tc, services::make_turn_services(f.state), "s1", "m1"));
    ctx.services = services::make_turn_services(f.state);
    ctx.session_id = "s1";
    ctx.message_id = "m1";
    ctx.agent_name = "build";
    ctx.runtime = loop.executor();
    auto text = [&](const std::string& name, std::vector<Value> args, KeywordArgs kwargs) {
        auto r = code_tool_call(ctx, name, std::move(args), std::move(kwargs));
        // This check matters for the callers that look for absent text: the empty string returned
        // on failure would satisfy them.
        EXPECT_TRUE(r && r->is_str()) << name;
        return r && r->is_str() ? r->str_value() : std::string();
    };
    // The positional value fills the query while k comes by keyword; the next call passes
    // everything by keyword.
    std::string hit = text("workspace_search", {Value::str("marmalade")}, {{"k", Value::integer(3)}});
    EXPECT_NE(hit.find("plan.txt:1  score="), std::string::npos) << hit;
    EXPECT_EQ(text("workspace_search", {}, {{"query", Value::str("marmalade")}, {"glob", Value::str("*.md")}})
                  .find("plan.txt"),
              std::string::npos);
    // The stray positional argument is ignored. The count is 1 because the searches above have
    // indexed plan.txt.
    EXPECT_TRUE(text("workspace_index_status", {Value::str("ignored")}, {})
                    .starts_with("Workspace index: 1 files \u00b7 1 chunks \u00b7 refreshed "));
}

TEST(WorkspaceSearchTools, ATurnQuotesTheHitItFound)
{
    WholeTurn t("openai");
    test::write_text(t.work / "docs" / "deploy.md",
                     "# Deploying\n\nRun the quokka script before every release.\n");
    // No separate indexing step is scripted: the search itself picks up deploy.md, which therefore
    // has to exist before the turn runs.
    t.script({"workspace_search", {{"query", "quokka"}}});
    auto r = t.run("Where is the quokka script mentioned?");
    ASSERT_TRUE(r) << r.error().message;
    // Location and full sentence are both checked in the final answer, which shows that the
    // excerpt reached the model and not merely the path.
    EXPECT_NE(r->find("docs/deploy.md:1"), std::string::npos) << *r;
    EXPECT_NE(r->find("Run the quokka script before every release."), std::string::npos) << *r;
}

}  // namespace
}  // namespace pelunox::agent::testing
