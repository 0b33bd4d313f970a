// The turn object: model-call endpoint and company of a turn, and what it
// remembers per model about thinking and reasoning effort.

#include <gtest/gtest.h>

#include "loop_harness_test.hpp"
#include "stores/provider_store.hpp"

namespace pelunox::agent::testing {
namespace {

// Adds a stored provider record to the fixture. Its base URL is not the scripted server's, so an
// endpoint built from the record would be noticed.
struct ProviderFixture : TurnFixture {
    ProviderFixture()
    {
        auto store = state->providers().lock();
        auto p = store->create_provider("P", "http://127.0.0.1:9/v1", "k");
        provider_id = p->id;
        (void)store->add_model(provider_id, "test-model", "Test");
        (void)store->set_model_effort_format(provider_id, "test-model", "chat_template_kwargs");
    }
    std::optional<models::Model> model()
    {
        // Reads the store anew each time, so a test sees what a turn has just written. The lock is
        // a temporary and is gone after this statement.
        auto p = state->providers().lock()->get_provider(provider_id);
        for (const auto& m : p->models)
            if (m.id == "test-model")
                return m;
        return std::nullopt;
    }
    // context() does not use this id; a test must copy it into the config to tie a turn to the
    // record.
    std::string provider_id;
};

TEST(RunObject, CallEndpointAndCompany)
{
    ProviderFixture f;
    auto c = f.context();
    c.config.provider_id = f.provider_id;
    c.config.endpoint.effort_format = llm::EffortFormat::ChatTemplateKwargs;
    c.config.reasoning_effort = "high";
    c.config.thinking = true;
    // The turn gets a copy of the context.
    AgentRun with_provider(c, {});
    auto endpoint = with_provider.call_endpoint();
    // The endpoint the chat layer resolved, as it is: the stored provider
    // record is not read again.
    EXPECT_EQ(endpoint.provider_kind, "openai");
    // Equality with the scripted server's URL, not the record's, is what shows that the record was
    // left alone.
    EXPECT_EQ(endpoint.base_url, f.provider.server.url("/v1"));
    EXPECT_EQ(endpoint.url, f.provider.server.url("/v1") + "/chat/completions");
    EXPECT_EQ(endpoint.model, "test-model");
    EXPECT_EQ(endpoint.effort_format, llm::EffortFormat::ChatTemplateKwargs);
    // The turn's own choices.
    EXPECT_EQ(endpoint.reasoning_effort, "high");
    EXPECT_TRUE(endpoint.thinking);
    EXPECT_FALSE(endpoint.prompt_caching);

    // The same context without a provider id or choices of its own shows the defaults.
    AgentRun without(f.context(), {});
    EXPECT_EQ(without.call_endpoint().effort_format, llm::EffortFormat::ReasoningEffort);
    EXPECT_EQ(without.call_endpoint().reasoning_effort, std::nullopt);
    EXPECT_FALSE(without.call_endpoint().thinking);

    // Company: a non-empty channel wins; an empty one counts as absent.
    auto root = f.state->data_dir;
    // The workspace file maps a directory to a company. The path written here must equal
    // working_dir below for "acme" to be found.
    std::filesystem::create_directories(root / "activity");
    std::ofstream(root / "activity" / "workspaces.json")
        << Json{{"w1", {{"path", (f.dir.path() / "work").string()}, {"company_id", "acme"}}}}.dump();
    auto ws = f.context();
    ws.config.working_dir = (f.dir.path() / "work").string();
    ws.config.channel = "";
    EXPECT_EQ(AgentRun(ws, {}).run_company(), "acme");
    // With neither a channel nor a working directory set, the company falls back to "default".
    EXPECT_EQ(AgentRun(f.context(), {}).run_company(), "default");
}

TEST(RunObject, EffortAndThinkingMemory)
{
    ProviderFixture f;
    {
        // No provider id: nothing is read or written.
        AgentRun turn(f.context(), {});
        turn.persist_thinking(false);
        EXPECT_EQ(turn.stored_reasoning_effort(), std::nullopt);
        EXPECT_EQ(turn.stored_supported_efforts(), std::nullopt);
        // Still absent although persist_thinking(false) was called: without a provider id the call
        // leaves the stored model as it was.
        EXPECT_EQ(f.model()->supports_thinking, std::nullopt);
    }
    auto c = f.context();
    c.config.provider_id = f.provider_id;
    AgentRun turn(c, {});
    turn.persist_reasoning_effort("  ");
    EXPECT_EQ(turn.stored_reasoning_effort(), std::nullopt);  // blank counts as none
    turn.persist_reasoning_effort("medium");
    EXPECT_EQ(turn.stored_reasoning_effort(), "medium");
    turn.persist_no_supported_efforts();
    // An absent list would not equal an empty vector, so this tells "known to support none" from
    // "not known".
    EXPECT_EQ(turn.stored_supported_efforts(), std::vector<std::string>{});  // empty, not absent
    turn.persist_thinking(false);
    // Read through the store rather than the turn, which shows that the value was really saved.
    EXPECT_EQ(f.model()->supports_thinking, false);
}

TEST(RunObject, NewInstallsAFreshDiffBox)
{
    TurnFixture f;
    auto old = std::make_shared<DiffBox>();
    f.tools->set_diff_box(old);
    // Leaves a diff in the old box, so that a turn which kept using it would be caught by the
    // drain below.
    old->push(Json{{"type", "file_diff"}});
    MemorySteps restored{MemoryStep::Task{"earlier", {}}, MemoryStep::Summary{"s"}};
    AgentRun turn(f.context(), restored);
    // One task and one summary were passed in, and both count as restored steps.
    EXPECT_EQ(turn.restored_steps, 2u);
    EXPECT_NE(turn.diffs, old);
    // Tools and turn must hold the same box, or diffs pushed by a tool would never reach the turn.
    EXPECT_EQ(f.tools->diff_box(), turn.diffs);
    EXPECT_TRUE(turn.diffs->drain().empty());
}

}  // namespace
}  // namespace pelunox::agent::testing
