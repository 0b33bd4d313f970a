// The agent's start_workflow tool in whole turns against the scripted
// provider: native calls and code actions reach the workflow runner, which
// runs the published workflow through the engine.

#include <gtest/gtest.h>

#include "chat/turn_harness_test.hpp"
#include "workflow_actions/runner.hpp"
#include "workflow_actions/workflow_api.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::chat::testing {
namespace {

// Puts a real engine with one published, disabled workflow into the scripted chat world, so a tool
// call travels from the model's reply through the runner to the store.
struct WorkflowTurns : ::testing::Test {
    TurnWorld w;
    // Declared after `w` because it is built from w.app and w.io: members are initialised in the
    // order of their declaration and destroyed in reverse.
    std::shared_ptr<workflow_engine::WorkflowEngine> engine =
        workflow_engine::WorkflowEngine::create(w.app, w.io.get_executor());

    void SetUp() override
    {
        // The runner looks the engine up in this holder at each call; without this step each start
        // would answer that the engine is not running.
        workflow_engine::started_engine(w.app->registered)->set(engine);
        models::Workflow wf = pelunox::test::on_demand_workflow("daily");
        ASSERT_TRUE(engine->store().save_draft("ws", wf));
        ASSERT_TRUE(engine->publish("ws", wf));
        // Disabled after publishing, so that one workflow serves both cases: an on-demand start
        // still runs, an automatic one is refused.
        ASSERT_TRUE(engine->store().set_disabled("ws", "daily", true));
    }

    // Runs one turn whose first step is `first` and returns what the model
    // was shown afterwards (tool results and code observations).
    std::string turn(Reply first)
    {
        // Two replies are queued because a turn here takes two model steps: the first makes the
        // call, the second sees its result and ends the turn.
        w.model.step(std::move(first));
        w.model.step(final_answer("done"));
        auto chat = w.prepare("Start the workflow");
        auto outcome = w.run(w.args_for(chat, "Start the workflow"));
        EXPECT_TRUE(outcome.ok) << outcome.error;
        auto steps = w.model.requests(ModelScript::Kind::Step);
        std::string seen;
        // The last step request was made after the tool had run, so its messages hold the result.
        // Assistant messages are left out so that the text of the call itself cannot pass for an
        // answer; the user's message stays in.
        if (!steps.empty())
            for (const auto& m : steps.back().value("messages", Json::array()))
                if (m.value("role", "") != "system" && m.value("role", "") != "assistant" &&
                    m.contains("content") && m["content"].is_string())
                    seen += m["content"].get<std::string>() + "\n";
        return seen;
    }

    std::vector<Json> runs() { return engine->store().list_runs("daily"); }
};

TEST_F(WorkflowTurns, NativeCallStartsThePublishedWorkflow)
{
    std::string seen = turn(step_reply("", {{"start_workflow", Json{{"workspace", "ws"}, {"workflow", "daily"}}}}));
    auto all = runs();
    ASSERT_EQ(all.size(), 1u) << seen;
    const std::string run_id = all[0]["id"];
    // The id told to the model has to be the id of the stored run, so the model can refer to it
    // later.
    EXPECT_NE(seen.find("Started workflow 'daily': run " + run_id), std::string::npos) << seen;
    auto record = engine->store().get_run("daily", run_id);
    ASSERT_TRUE(record);
    // The call named no trigger, so this is the tool's default.
    EXPECT_EQ(record->trigger, Json({{"kind", "on_demand"}}));
    EXPECT_EQ(record->status, models::RunStatus::Success);

    // The disabled workflow refuses an automatic trigger, in the engine's words.
    seen = turn(step_reply(
        "", {{"start_workflow", Json{{"workspace", "ws"}, {"workflow", "daily"}, {"trigger", "schedule"}}}}));
    EXPECT_NE(seen.find("Error: workflow 'daily' is disabled \u2014 enable it to run automatic triggers"),
              std::string::npos)
        << seen;
    // Still the one run from the first turn: a refused start leaves nothing in the listing.
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(seen.find("not available in this build"), std::string::npos) << seen;
}

TEST_F(WorkflowTurns, CodeActionStartsThePublishedWorkflow)
{
    // The result is printed because the model sees a code action's output as an observation. The
    // workflow is the first positional argument, the workspace a keyword.
    std::string seen = turn(step_reply("Go.\n<code>\nprint(start_workflow('daily', workspace='ws'))\n</code>"));
    auto all = runs();
    ASSERT_EQ(all.size(), 1u) << seen;
    EXPECT_NE(seen.find("Started workflow 'daily': run " + all[0]["id"].get<std::string>()), std::string::npos)
        << seen;

    // Keyword arguments: the trigger, and a workflow given by keyword.
    seen = turn(step_reply(
        "Again.\n<code>\nprint(start_workflow(workflow='daily', workspace='ws', trigger='schedule'))\n</code>"));
    EXPECT_NE(seen.find("Error: workflow 'daily' is disabled"), std::string::npos) << seen;
    // The workspace has no positional form: without its keyword it is empty.
    seen = turn(step_reply("Once more.\n<code>\nprint(start_workflow('daily'))\n</code>"));
    // The empty workspace id is refused by the name check, so the error speaks of the id and not
    // of the disabled workflow.
    EXPECT_NE(seen.find("Error: invalid workspace id"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("not available in this build"), std::string::npos) << seen;
    EXPECT_EQ(runs().size(), 1u);
}

TEST(WorkflowRunner, ChecksNamesAndPassesTheEnginesAnswer)
{
    TurnWorld w;
    auto engine = workflow_engine::WorkflowEngine::create(w.app, w.io.get_executor());
    // The runner is made before an engine is set and keeps the holder, not an engine. The same
    // runner therefore works once the engine is put in below.
    auto runner = workflow_actions::workflow_runner(workflow_engine::started_engine(w.app->registered));
    // Without a running engine.
    EXPECT_EQ((*runner)("ws", "daily", "on_demand", Json::object()).error().message(),
              "the workflow engine is not running");
    workflow_engine::started_engine(w.app->registered)->set(engine);
    ASSERT_TRUE(engine->store().save_draft("ws", pelunox::test::on_demand_workflow("daily")));
    EXPECT_EQ((*runner)("ws", "daily", "on_demand", Json::object()).error().message(),
              "workflow 'daily' is not published");
    // Separators, a parent folder, a colon and an empty name are refused by the name check. Only
    // the start of the message is compared, leaving the rest free to change.
    for (const char* id : {"a/b", "..", "a\\b", "a:b", ""})
        EXPECT_TRUE(
            (*runner)("ws", id, "on_demand", Json::object()).error().message().starts_with("invalid workflow id"))
            << id;
    // The workflow id is valid here, so the message must name the workspace id as the bad one.
    EXPECT_TRUE(
        (*runner)("w/s", "daily", "on_demand", Json::object()).error().message().starts_with("invalid workspace id"));
    EXPECT_FALSE(std::filesystem::exists(w.app->data_dir / "runs" / "daily")) << "no run was started";

    // Without a runner the tool refuses.
    tools::Tools bare;
    // The tool reports the refusal as text for the model, beginning with "Error: ", where the
    // runner returns an error value.
    EXPECT_EQ(bare.start_workflow("ws", "daily", "on_demand", Json::object()),
              "Error: workflows unavailable in this context");
}

// Two roots in one process: the engine started for one is not the other's.
TEST(WorkflowRunner, RunsOnlyOnItsOwnRootsEngine)
{
    TurnWorld w;
    TurnWorld other;
    auto engine = workflow_engine::WorkflowEngine::create(w.app, w.io.get_executor());
    workflow_engine::started_engine(w.app->registered)->set(engine);
    models::Workflow wf = pelunox::test::on_demand_workflow("daily");
    ASSERT_TRUE(engine->store().save_draft("ws", wf));
    ASSERT_TRUE(engine->publish("ws", wf));

    auto own = workflow_actions::workflow_runner(workflow_engine::started_engine(w.app->registered));
    // Built from the other world's registry, whose holder stays empty. If the engine were kept
    // once per process, this runner would find it and start the workflow.
    auto foreign = workflow_actions::workflow_runner(workflow_engine::started_engine(other.app->registered));
    EXPECT_EQ((*foreign)("ws", "daily", "on_demand", Json::object()).error().message(),
              "the workflow engine is not running");
    auto run = (*own)("ws", "daily", "on_demand", Json::object());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(std::filesystem::exists(w.app->data_dir / "runs" / "daily")) << "the run was started";
    // The run folder appears under the data folder of the engine's own root only.
    EXPECT_FALSE(std::filesystem::exists(other.app->data_dir / "runs" / "daily"));
}

}  // namespace
}  // namespace pelunox::chat::testing
