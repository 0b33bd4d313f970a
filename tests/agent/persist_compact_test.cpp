// In-run compaction: the instruction text, the choice of steps, the summary
// call against the scripted provider, and a whole turn that passes 70 % of
// its model's context window.

#include <thread>

#include "agent/compact/compact_instruction.hpp"
#include "agent/compact/compact_memory.hpp"
#include "agent/persist/persist_rebuild.hpp"
#include "loop_harness_test.hpp"
#include "models/model_info.hpp"
#include "persist_fixture.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent::testing {
namespace {

// Splits at each line feed and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives
// one empty line. A stray line feed at the end of the instruction would therefore change the line
// counts checked below.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos)
            return out;
        start = nl + 1;
    }
}

TEST(CompactionInstruction, CreateAndUpdateForms)
{
    std::string create = compaction_instruction(std::nullopt);
    auto lines = lines_of(create);
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines[0], "You are an anchored context summarization assistant for coding sessions.");
    EXPECT_EQ(lines[4], "Create a new anchored summary from the conversation history.");
    EXPECT_EQ(lines[12], "- [constraints/preferences, decisions and why, important facts/assumptions, exact context "
                         "needed to continue, or \"(none)\"]");
    EXPECT_EQ(lines[36], "- Do not mention the summary process or that context was compacted.");
    EXPECT_FALSE(create.ends_with("\n"));
    // A previous summary of nothing but white space counts as none, so the model is not asked to
    // update an empty block.
    EXPECT_EQ(compaction_instruction(std::string_view(" \n\t ")), create);

    auto update = lines_of(compaction_instruction(std::string_view("\n  ## Objective\n- fix it  \n")));
    ASSERT_EQ(update.size(), 37u + 5u);
    EXPECT_EQ(update[4], "Update the anchored summary below using the conversation history above.");
    EXPECT_EQ(update[5], "Preserve still-true details, remove stale details, and merge in the new facts.");
    EXPECT_EQ(update[6], "<previous-summary>");
    EXPECT_EQ(update[7], "## Objective");
    EXPECT_EQ(update[8], "- fix it");
    EXPECT_EQ(update[9], "</previous-summary>");
    EXPECT_EQ(update[10], "");
    EXPECT_EQ(std::vector<std::string>(update.begin() + 10, update.end()),
              std::vector<std::string>(lines.begin() + 5, lines.end()));
}

// ---- choosing the steps ----

MemoryStep task(size_t size)  // history text of exactly `size` characters
{
    // Rendering adds six characters to the task text, so `size` must be at least 6; below that the
    // unsigned subtraction wraps to a huge length. The image lets the equality checks show whether
    // a task was kept whole or rewritten without its images.
    return MemoryStep::Task{std::string(size - 6, 't'), {"data:image/png;base64,AA"}};
}

MemoryStep action(uint64_t step, std::string out = "did it")
{
    MemoryStep::Action a;
    a.step = step;
    a.model_output = std::move(out);
    a.code = "run_bash(command='ls')";
    a.observation = "ok";
    return a;
}

// A tool-call step whose history text is longer than 32,000 characters.
MemoryStep huge_tools(uint64_t step)
{
    // Thirty observations of 1,200 characters make 36,000, over the limit whatever the calls add.
    // As the newest step it leaves no room for older ones in the part kept verbatim, which puts
    // the cut right before it.
    MemoryStep::ToolCalls c;
    c.step = step;
    for (int i = 0; i < 30; ++i) {
        c.tool_calls.push_back(llm::ToolCallRef::make("c" + std::to_string(i), "read_file", "{}"));
        c.observations.push_back(std::string(1200, 'x'));
    }
    return c;
}

TEST(CompactionTrigger, SeventyPercentOfTheWindowAndNeverWithoutOne)
{
    struct Case {
        uint64_t tokens, window;
        bool due;
    };
    const uint64_t unlisted = models::lookup_model_info("my-local-model").context_window;
    // The cases for `unlisted` are written for this number, so a changed default stops the test
    // here instead of failing further down.
    ASSERT_EQ(unlisted, 1'000'000u);
    // The pairs sit on both sides of the limit. Where 70 % is not a whole number the limit must
    // not be rounded down: 733,303 is still below 733,303.2, and 733,304 is the first count that
    // is due.
    const Case cases[] = {
        {89'600, 128'000, true},    // gpt-4o: exactly 70 %
        {89'599, 128'000, false},
        {700'000, unlisted, true},  // a model the catalogue does not list
        {699'999, unlisted, false},
        {733'304, 1'047'576, true}, // 0.7 x 1,047,576 = 733,303.2
        {733'303, 1'047'576, false},
        {UINT64_MAX, 0, false},     // no window: never
        {0, 0, false},
        {1, 1, true},
        {0, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compaction::due(c.tokens, c.window), c.due) << c.tokens << " of " << c.window;
}

TEST(CompactionPlan, ModeFollowsTheSizeOfEarlierTurns)
{
    // 2,000 characters of earlier turns is the border. With 1,999 the prefix runs through the
    // current turn up to the huge step at index 5; with 2,000 it stops before the current task at
    // index 2. The old summary does not count towards the size, or 1,999 would already be enough.
    for (size_t earlier : {1999u, 2000u}) {
        MemorySteps steps = {MemoryStep::Summary{"old"}, task(earlier), task(10), action(1), action(2), huge_tools(3)};
        auto p = compaction::plan(steps);
        ASSERT_TRUE(p) << earlier;
        EXPECT_EQ(p->task_index, 2u);
        EXPECT_EQ(p->in_turn, earlier == 1999u);
        EXPECT_EQ(p->prefix_end, earlier == 1999u ? 5u : 2u);
        EXPECT_EQ(p->previous_summary, "old");
        EXPECT_EQ(p->sent.size(), p->prefix_end);
    }
}

TEST(CompactionPlan, InTurnNeedsStepsBeforeTheCut)
{
    // Only one step after the task.
    EXPECT_FALSE(compaction::plan({task(10), action(1)}));
    // Everything after the task fits the 32,000 characters kept verbatim.
    EXPECT_FALSE(compaction::plan({task(10), action(1), action(2), action(3)}));
    // No task at all.
    EXPECT_FALSE(compaction::plan({action(1), action(2), action(3)}));
    // A huge newest step is the cut; the steps before it are summarised.
    auto p = compaction::plan({task(10), action(1), action(2), huge_tools(3)});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->in_turn);
    // `cut` is the index of the first step kept verbatim. Steps 1 and 2 are summarised, and the
    // huge step stays although it alone exceeds the limit.
    EXPECT_EQ(p->cut, 3u);
    EXPECT_FALSE(p->previous_summary);
}

TEST(CompactionPlan, LongPrefixSendsOnlyItsNewestSteps)
{
    // Two earlier tasks rendered with a line feed between them; an earlier
    // summary adds no line of its own.
    for (bool summarised : {false, true})
        for (size_t total : {200'000u, 200'001u}) {
            // 99 characters, one line feed and `total` - 100 characters make exactly `total`. At
            // 200,000 both tasks are sent; at 200,001 the older one is dropped and the newer one
            // goes out with its 199,901 characters.
            MemorySteps steps = {task(99), task(total - 100), task(10), action(1)};
            if (summarised)
                steps.insert(steps.begin(), MemoryStep::Summary{"old"});
            auto p = compaction::plan(steps);
            ASSERT_TRUE(p);
            EXPECT_FALSE(p->in_turn);
            // The earlier summary counts as a sent step only while the whole prefix fits: 2 + 1 =
            // 3 at 200,000, but 1 at 200,001 with or without it.
            EXPECT_EQ(p->sent.size(), (total == 200'000u ? 2u : 1u) + (summarised && total == 200'000u))
                << total << (summarised ? " after a summary" : "");
        }
}

TEST(CompactionPlan, ApplyRewritesOrDropsWhenTheMemoryChanged)
{
    // The provider blocks and action(0) carry step number 0. They are summarised with the rest but
    // must not appear in the list of summarised steps.
    MemoryStep blocks = MemoryStep::ProviderBlocks{0, {Json{{"type", "server_tool_use"}}}};
    MemorySteps steps = {MemoryStep::Summary{"old"}, task(10), action(4), blocks, action(0), action(5), huge_tools(6)};
    auto p = compaction::plan(steps);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->in_turn);
    ASSERT_EQ(p->cut, 6u);

    // The refused calls work on copies, so `steps` still matches the plan when the accepted call
    // rewrites it in place.
    MemorySteps changed = steps;
    changed[1] = action(9);
    EXPECT_FALSE(compaction::apply(changed, *p, "sum"));
    // Five steps end before the cut at index 6, so the length has to be checked before the planned
    // steps are compared.
    MemorySteps shorter(steps.begin(), steps.begin() + 5);
    EXPECT_FALSE(compaction::apply(shorter, *p, "sum"));

    auto applied = compaction::apply(steps, *p, "sum");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->summarized_steps, (std::vector<uint64_t>{4, 5}));  // numbered steps only
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], MemoryStep(MemoryStep::Summary{"sum"}));
    EXPECT_EQ(steps[1], MemoryStep(MemoryStep::Task{std::string(4, 't'), {}}));  // images dropped
    EXPECT_EQ(steps[2], huge_tools(6));
}

// ---- the summary call ----

Reply summary_reply(const std::string& text)
{
    // The token counts are there to be noticed: the whole-turn test at the end checks that neither
    // 5,000 nor 300 enters the message's totals.
    return Reply::json(200, Json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}},
                                 {"usage", {{"prompt_tokens", 5000}, {"completion_tokens", 300}}}}
                                .dump());
}

struct CompactFixture : PersistFixture {
    explicit CompactFixture(TurnPersistenceOptions o = {}) : PersistFixture(o) {}

    std::unique_ptr<AgentRun> compacting_run(MemorySteps steps)
    {
        // context() resolves an endpoint without a base URL, so it is replaced here to send the
        // summary call to the scripted server.
        AgentRunContext c = context();
        c.config.endpoint = llm::resolve_endpoint(
            llm::LlmConfig{.provider = "openai", .model = "gpt-4o", .api_key = "sk-test", .base_url = server.url("/v1")});
        auto run = std::make_unique<AgentRun>(std::move(c), std::move(steps));
        // 100,000 is above 89,600, which is 70 % of 128,000, so summarize_memory() is due without
        // a model step having run first.
        run->ctx.last_input_tokens->store(100'000);
        return run;
    }

    ScriptedServer server;
};

// Earlier turn of 3,000 characters, then the current task and one step.
MemorySteps between_turns_memory()
{
    // 3,000 characters pass the 2,000 border, so the first three steps are replaced by a summary
    // and the last two stay.
    return {MemoryStep::Summary{"first summary"}, task(3000), action(1), task(20), action(1)};
}

TEST(Compaction, BetweenTurnsReplacesEarlierTurnsAndStoresThePart)
{
    CompactFixture f;
    f.server.push(summary_reply("\n  ## Objective\n- the summary  \n"));
    auto run = f.compacting_run(between_turns_memory());
    await(run->summarize_memory());

    // The request: the history, then the update instruction as the last user message.
    ASSERT_EQ(f.server.request_count(), 1u);
    Json body = Json::parse(f.server.requests()[0].body);
    EXPECT_TRUE(!body.contains("tools") || body["tools"].empty());
    const Json& last = body["messages"].back();
    EXPECT_EQ(last["role"], "user");
    EXPECT_TRUE(last["content"].get<std::string>().find("<previous-summary>\nfirst summary\n</previous-summary>") !=
                std::string::npos);
    // 3,000 less the six characters of rendering leaves 2,994 letters, so the earlier task was
    // sent uncut.
    EXPECT_TRUE(body["messages"].dump().find(std::string(2994, 't')) != std::string::npos);

    MemorySteps steps = run->memory->get();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], MemoryStep(MemoryStep::Summary{"## Objective\n- the summary"}));
    // The comparison includes the image: between turns the current task stays as it was, while
    // in-turn compaction rewrites it without images.
    EXPECT_EQ(steps[1], task(20));
    // A count of zero is not due, so the size of the old memory cannot trigger another compaction
    // before a new step reports its tokens.
    EXPECT_EQ(run->ctx.last_input_tokens->load(), 0u);

    Json part = f.message().parts.at(0);
    EXPECT_EQ(part["type"], "compaction");
    EXPECT_TRUE(part["id"].get<std::string>().starts_with("compaction-c"));
    EXPECT_EQ(part["auto"], true);
    EXPECT_EQ(part["summary"], "## Objective\n- the summary");
    // The tail begins at the user message whose task is still in memory. No step list is stored,
    // since whole earlier turns were replaced and not steps of this one.
    EXPECT_EQ(part["tail_start_id"], f.user_id);
    EXPECT_FALSE(part.contains("summarized_steps"));
    EXPECT_EQ(part["agent"], "build");

    auto events = f.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "message.part");
    EXPECT_EQ(events[0].data["part"], part);
    EXPECT_EQ(events[1].type, "session.compacted");
    EXPECT_EQ(events[1].data, (Json{{"id", f.sid}, {"message_id", f.mid}, {"auto", true}}));
}

TEST(Compaction, InTurnListsTheSummarisedSteps)
{
    CompactFixture f;
    f.server.push(summary_reply("summary"));
    // With no earlier turn the plan works inside the current one: steps 1 and 2 lie before the
    // cut, and the summary, the task and the huge step remain.
    auto run = f.compacting_run({task(20), action(1), action(2), huge_tools(3)});
    await(run->summarize_memory());
    Json part = f.message().parts.at(0);
    EXPECT_EQ(part["summarized_steps"], Json::array({1, 2}));
    EXPECT_EQ(run->memory->get().size(), 3u);
}

TEST(Compaction, UnknownMessageStillCompactsAndAnnounces)
{
    CompactFixture f;
    f.server.push(summary_reply("summary"));
    AgentRunContext c = f.context();
    c.config.endpoint = llm::resolve_endpoint(
        llm::LlmConfig{.provider = "openai", .model = "gpt-4o", .api_key = "sk-test", .base_url = f.server.url("/v1")});
    c.message_id = "missing";
    AgentRun run(std::move(c), between_turns_memory());
    await(run.summarize_memory());
    EXPECT_EQ(run.memory->get().size(), 3u);
    // message() reads the fixture's own message, so this shows that the part for the unknown id
    // did not end up there.
    EXPECT_TRUE(f.message().parts.empty());
    EXPECT_EQ(f.take_events().size(), 2u);
}

TEST(Compaction, FailuresChangeNothingAndBackOff)
{
    struct Case {
        const char* name;
        std::function<void(CompactFixture&, AgentRun&)> script;
    };
    const std::vector<Case> cases = {
        {"provider error", [](CompactFixture& f, AgentRun&) {
             f.server.push(Reply::json(500, R"({"error":{"message":"boom"}})"));
         }},
        {"blank answer", [](CompactFixture& f, AgentRun&) { f.server.push(summary_reply(" \n ")); }},
        {"memory changed during the call", [](CompactFixture& f, AgentRun& run) {
             // Index 3 is the current task. The three steps being summarised are untouched, yet
             // the summary must still be dropped.
             f.server.on_request([&run](const Received&) {
                 run.memory->with([](MemorySteps& s) { s.erase(s.begin() + 3); });
                 return summary_reply("summary");
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompactFixture f;
        auto run = f.compacting_run(between_turns_memory());
        c.script(f, *run);
        MemorySteps before = run->memory->get();
        await(run->summarize_memory());
        EXPECT_EQ(f.server.request_count(), 1u);
        // `name` is a char pointer, so it becomes a string to compare text and not addresses. This
        // case edits the memory itself, so `before` cannot match.
        if (std::string(c.name) != "memory changed during the call") {
            EXPECT_EQ(run->memory->get(), before);
        }
        // The count stays past the threshold, so the next calls are still due and only the
        // back-off holds them.
        EXPECT_EQ(run->ctx.last_input_tokens->load(), 100'000u);
        EXPECT_TRUE(f.message().parts.empty());
        EXPECT_TRUE(f.take_events().empty());

        // The next two triggers pass without a call; the third tries again.
        await(run->summarize_memory());
        await(run->summarize_memory());
        EXPECT_EQ(f.server.request_count(), 1u);
        f.server.on_request([](const Received&) { return summary_reply("summary"); });
        // Restores the step one case erased. Without it task(3000) would be the current task,
        // followed by too little to summarise, and the third trigger would make no call.
        run->memory->set(between_turns_memory());
        await(run->summarize_memory());
        EXPECT_EQ(f.server.request_count(), 2u);
        EXPECT_EQ(f.message().parts.size(), 1u);
    }
}

TEST(Compaction, TimeLimitAndCancelEndTheCall)
{
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "time limit");
        // The cancel pass gets a limit of 60 s, so only the cancel can end it within the 10 s
        // checked below; the other pass relies on its 300 ms.
        CompactFixture f(TurnPersistenceOptions{cancel ? std::chrono::milliseconds(60'000) : 300ms});
        // The reply is held back for 30 s, so a run that waited for it would fail the 10 s check.
        f.server.push(summary_reply("late").hang().delay_head(30s));
        auto run = f.compacting_run(between_turns_memory());
        MemorySteps before = run->memory->get();
        std::thread canceller;
        if (cancel)
            canceller = std::thread([&] {
                // Waiting for the request makes the cancel hit a call in progress, not one that
                // has yet to start.
                f.server.wait_for_requests(1);
                run->ctx.interrupt.cancel();
            });
        auto started = std::chrono::steady_clock::now();
        await(run->summarize_memory());
        if (canceller.joinable())
            canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(run->memory->get(), before);
        EXPECT_TRUE(f.message().parts.empty());
    }
}

// ---- a whole turn ----

TEST(Compaction, TurnPastItsThresholdIsCompactedStoredAndRebuilt)
{
    TurnFixture t;
    auto& store = t.state->sessions();
    std::string sid, user_id, mid;
    {
        // The block ends the life of the locked handle before the store is locked again below.
        auto s = store.lock();
        sid = s->create_session("Test", "", "")->id;
        // 2,500 letters pass the 2,000 border, so the compaction replaces this old turn and not
        // the steps of the new one.
        ASSERT_TRUE(s->add_message(sid, "user", std::string(2500, 'o'), {}));
        ASSERT_TRUE(s->add_message(sid, "assistant", "old answer", {}));
        user_id = s->add_message(sid, "user", "Do the task.", {})->id;
        mid = s->add_message(sid, "assistant", "", {})->id;
    }
    auto stored = store.lock()->get_messages(sid);
    MemorySteps restored =
        memory_rebuild::restore_memory_from_messages(stored, memory_rebuild::current_task_position(stored));
    ASSERT_EQ(restored.size(), 2u);

    std::ofstream(t.dir.path() / "work" / "a.txt") << "alpha";
    // gpt-4o: 128,000 tokens; 100,000 input tokens pass 70 %.
    t.provider.step(step_reply("Reading.", {{"read_file", {{"path", "a.txt"}}}}, "", 100'000, 20));
    // The replies are used in order, so this one must stand between the two steps: it answers the
    // call that the first step's 100,000 tokens set off. The third reply reports only 1,000, so no
    // second compaction follows.
    t.provider.step(summary_reply("## Objective\n- finish"));
    t.provider.step(step_reply("", {{"final_answer", {{"answer", "Done."}}}}, "", 1'000, 10));

    AgentRunContext c = t.context();
    c.session_id = sid;
    c.message_id = mid;
    c.config.model = "gpt-4o";
    c.persistence = make_turn_persistence(services::make_turn_services(t.state));
    // Subscribed before the run starts, so that the compaction event is in the queue when it is
    // drained afterwards.
    auto events = events::subscribe(t.state->events, sid);
    AgentRun turn(std::move(c), std::move(restored));
    auto r = t.run(turn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Done.");

    // The last step was asked with the summary in place of the old turn.
    auto requests = t.provider.step_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(request_mentions(requests[2], "[Previous conversation summary"));
    EXPECT_FALSE(request_mentions(requests[2], std::string(2500, 'o')));
    MemorySteps mem = turn.memory->get();
    ASSERT_GE(mem.size(), 3u);
    EXPECT_EQ(mem[0], MemoryStep(MemoryStep::Summary{"## Objective\n- finish"}));
    bool compacted_event = false;
    while (auto e = events.try_next())
        compacted_event = compacted_event || e->type == "session.compacted";
    EXPECT_TRUE(compacted_event);

    // A new store reading the files finds the parts and the totals.
    stores::SessionStore reloaded(store.lock()->dir());
    models::Message m = *reloaded.get_message(sid, mid);
    std::vector<std::string> types;
    for (const auto& p : m.parts)
        types.push_back(p["type"].get<std::string>());
    // The compaction part lies between the parts of the step that passed the threshold and the
    // text of the final answer.
    EXPECT_EQ(types, (std::vector<std::string>{"text", "tool", "compaction", "text"}));
    EXPECT_EQ(m.parts[2]["tail_start_id"], user_id);
    EXPECT_EQ(m.content, "Done.");
    EXPECT_EQ(m.tokens.input, 101'000u);  // the summary call is not counted
    EXPECT_EQ(m.tokens.output, 30u);
    // 101,000 input tokens at 2.5 per million are 0.2525 and 30 output tokens at 10 per million
    // are 0.0003, together 0.2528. The session had no other cost, so its total must be the same.
    EXPECT_NEAR(m.cost, 101'000 * 2.5 / 1e6 + 30 * 10 / 1e6, 1e-12);
    EXPECT_NEAR(reloaded.get_session(sid)->cost, m.cost, 1e-12);
    EXPECT_EQ(reloaded.get_messages(sid), store.lock()->get_messages(sid));

    // The next turn starts from the summary.
    auto messages = reloaded.get_messages(sid);
    // The rebuilt memory opens with the stored summary and goes on with the message named by
    // `tail_start_id`; the old question does not come back as a task.
    MemorySteps next = memory_rebuild::restore_memory_from_messages(messages, std::nullopt);
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[0], MemoryStep(MemoryStep::Summary{"## Objective\n- finish"}));
    EXPECT_EQ(next[1].get_if<MemoryStep::Task>()->task, "Do the task.");
}

}  // namespace
}  // namespace pelunox::agent::testing
