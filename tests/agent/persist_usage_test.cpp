// Usage and cost on the assistant message and the session's total, and
// provider-native blocks kept for the turn.

#include <cmath>

#include "agent/persist/persist_blocks.hpp"
#include "models/model_info.hpp"
#include "persist_fixture.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent::testing {
namespace {

// Checks what a turn records besides its text. persist_message_usage prices the token totals and
// writes them to the reply, after which the session's cost is the sum over its messages and an
// update event goes out. persist_provider_blocks keeps the provider's own blocks in working memory
// for later requests and shows a tool part live, but stores nothing on the message. The tests run
// against a fixture whose events are drained with take_events, so each test sees only what came
// since the last call.
TEST(Usage, PricesTheTurnTotalsWithTheCatalogue)
{
    struct Case {
        std::string model;
        models::LlmUsage usage;
        double cost;
        uint64_t context_limit;
    };
    // The figures follow the order input, output, reasoning, cache read, cache write. In the
    // second row, input includes the cached tokens: 1,000,000 less 200,000 read and 100,000
    // written leaves 700,000, which costs 1.4 at 2 per million. The 500,000 output tokens cost 4.0
    // at 8 per million, cache reads 0.1 and cache writes 0.2.
    const std::vector<Case> cases = {
        {"gpt-4o", {0, 0, 0, 0, 0}, 0.0, 128'000},
        // Unlisted model: the default row. Uncached input 700,000.
        {"unlisted-model", {1'000'000, 500'000, 0, 200'000, 100'000}, 4.0 + 1.4 + 0.1 + 0.2, 1'000'000},
        // More cache reads than input: the uncached input is 0, not negative.
        {"unlisted-model", {200, 0, 0, 300, 0}, 300 * 0.5 / 1e6, 1'000'000},
        // Reasoning is part of the output count and is not billed twice.
        {"unlisted-model", {0, 1'000'000, 400'000, 0, 0}, 8.0, 1'000'000},
    };
    for (const auto& c : cases) {
        PersistFixture f;
        AgentRunContext ctx = f.context();
        ctx.config.model = c.model;
        AgentRun run(std::move(ctx), {});
        await(run.persist_message_usage(c.usage));
        models::Message m = f.message();
        // Costs are sums of floating-point products, so they are compared within a tiny tolerance;
        // the token counts must match exactly.
        EXPECT_NEAR(m.cost, c.cost, 1e-12) << c.model;
        EXPECT_EQ(m.tokens.input, c.usage.input);
        EXPECT_EQ(m.tokens.output, c.usage.output);
        EXPECT_EQ(m.tokens.reasoning, c.usage.reasoning);
        EXPECT_EQ(m.tokens.cache_read, c.usage.cache_read);
        EXPECT_EQ(m.tokens.cache_write, c.usage.cache_write);
        EXPECT_EQ(m.model_id, c.model);
        EXPECT_EQ(m.provider_id, "prov-1");
        EXPECT_EQ(m.context_limit, c.context_limit);
    }
}

// The session's cost is worked out from its messages and not added up call by call, so saving a
// turn's totals more than once must not raise it.
TEST(Usage, SessionCostIsTheSumOfItsMessagesAndSurvivesReload)
{
    PersistFixture f;
    // An earlier turn's reply with its own cost.
    std::string earlier;
    {
        // The inner scope lets go of the store before the run writes to it.
        auto store = f.state->sessions().lock();
        earlier = store->add_message(f.sid, "assistant", "old", {})->id;
        ASSERT_TRUE(store->update_message(f.sid, earlier,
                                          {{"tokens", {{"input", 1'000'000}}}, {"model_id", "unlisted-model"},
                                           {"cost", 2.0}}));
    }
    auto run = f.run();
    models::LlmUsage totals{100'000, 10'000, 0, 0, 0};  // gpt-4o: 0.25 + 0.1
    await(run->persist_message_usage(totals));
    await(run->persist_message_usage(totals));  // the same totals again change nothing

    EXPECT_NEAR(f.message().cost, 0.35, 1e-12);
    // 2.0 from the earlier reply plus 0.35 from this turn. Adding on each call would have given
    // 2.70.
    EXPECT_NEAR(f.session().cost, 2.35, 1e-12);
    auto updates = PersistFixture::of_type(f.take_events(), "session.updated");
    // Each call announces the session, even the second one that changes no figure.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1], f.session().to_json());

    // A new store reading the files finds the same figures.
    auto store = f.reloaded();
    models::Message m = *store->get_message(f.sid, f.mid);
    EXPECT_EQ(m.tokens.input, 100'000u);
    EXPECT_EQ(m.tokens.output, 10'000u);
    EXPECT_NEAR(m.cost, 0.35, 1e-12);
    EXPECT_EQ(m.context_limit, 128'000u);
    EXPECT_NEAR(store->get_session(f.sid)->cost, 2.35, 1e-12);
}

// A session can be deleted while its turn is still running. Saving the usage must then finish
// quietly, without announcing a session that is gone.
TEST(Usage, DeletedSessionGetsNoEvent)
{
    PersistFixture f;
    auto run = f.run();
    ASSERT_TRUE(f.state->sessions().lock()->delete_session(f.sid));
    // Drops the events of the deletion and the setup, so that the check below sees only those of
    // the usage call.
    f.take_events();
    await(run->persist_message_usage({10, 10, 0, 0, 0}));
    EXPECT_TRUE(PersistFixture::of_type(f.take_events(), "session.updated").empty());
}

TEST(ProviderBlocks, WebSearchPartFromTheBlocks)
{
    const Json use_without_query = {{"type", "server_tool_use"}, {"input", {{"q", "x"}}}};
    const Json use = {{"type", "server_tool_use"}, {"input", {{"query", "rust async"}}}};
    auto results = [](Json content) { return Json{{"type", "web_search_tool_result"}, {"content", content}}; };
    struct Case {
        std::vector<Json> blocks;
        Json input;
        std::string output;
    };
    // The first use block that has a query supplies the input, and the first result block supplies
    // the output, so "later" does not appear. A hit without a URL loses its brackets, and one
    // without a title leaves two spaces after the dash. Result content that is not a list, such as
    // an error object, is written out as JSON; missing content becomes the text null.
    const std::vector<Case> cases = {
        {{use_without_query, use,
          results(Json::array({{{"title", "A"}, {"url", "U"}}, {{"title", "B"}}, {{"url", "V"}},
                               {{"title", "C"}, {"url", ""}}})),
          results(Json::array({{{"title", "later"}}}))},
         {{"query", "rust async"}},
         "- A (U)\n- B\n-  (V)\n- C"},
        {{{{"type", "server_tool_use"}, {"input", {{"query", ""}}}}, results(Json::array())}, Json::object(), ""},
        {{use, results({{"type", "web_search_tool_result_error"}})},
         {{"query", "rust async"}},
         R"({"type":"web_search_tool_result_error"})"},
        {{{{"type", "code_execution_tool_result"}}}, Json::object(), "null"},
    };
    for (const auto& c : cases) {
        Json part = web_search_part(c.blocks);
        EXPECT_EQ(part["type"], "tool");
        EXPECT_TRUE(part["id"].get<std::string>().starts_with("tool-provider-"));
        // The last 12 characters differ from part to part, so only their number is checked.
        EXPECT_EQ(part["id"].get<std::string>().size(), std::string("tool-provider-").size() + 12);
        EXPECT_EQ(part["name"], "web_search");
        EXPECT_EQ(part["input"], c.input);
        EXPECT_EQ(part["output"], c.output);
        EXPECT_EQ(part["state"], "complete");
    }
}

TEST(ProviderBlocks, KeptInMemoryShownLiveNotStored)
{
    PersistFixture f;
    auto run = f.run({MemoryStep::Task{"search", {}}});
    std::vector<Json> blocks = {
        {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"input", {{"query", "q"}}}, {"name", "web_search"}},
        {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"}, {"content", Json::array()}},
    };
    await(run->persist_provider_blocks(blocks));

    MemorySteps steps = run->memory->get();
    // The blocks come after the task that was already there, as one step for the whole list.
    ASSERT_EQ(steps.size(), 2u);
    const auto* kept = steps[1].get_if<MemoryStep::ProviderBlocks>();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->blocks, blocks);  // verbatim, keys in their order
    EXPECT_EQ(kept->step, 0u);

    auto shown = PersistFixture::of_type(f.take_events(), "message.part");
    ASSERT_EQ(shown.size(), 1u);
    // The live part names its tool under "tool", whereas the part built by web_search_part uses
    // "name".
    EXPECT_EQ(shown[0]["part"]["agent"], "build");
    EXPECT_EQ(shown[0]["part"]["tool"], "web_search");
    EXPECT_TRUE(f.message().parts.empty());
    // The request assembly passes them back as one assistant message.
    auto messages = run->build_messages_parts(steps, steps);
    size_t carrying = 0;
    for (const auto& m : messages)
        if (m.provider_blocks && *m.provider_blocks == blocks)
            ++carrying;
    EXPECT_EQ(carrying, 1u);
}

}  // namespace
}  // namespace pelunox::agent::testing
