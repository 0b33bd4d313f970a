// Message parts: stamping, step numbers, reasoning, and how a step's parts
// and an interrupted step are merged into the stored assistant message.

#include "agent/persist/persist_parts.hpp"
#include "persist_fixture.hpp"

namespace pelunox::agent::testing {
namespace {

TEST(PartTags, StampsAgentAndDerivesTool)
{
    struct Case {
        Json part;
        std::string agent;
        Json expected;
    };
    // An agent already on the part wins over the one passed in, and an empty agent is still
    // written. An existing `tool` is kept even when `name` differs. A question gets its tool from
    // `kind`; with no kind, or with a name or type that is not a string, no tool is added.
    const std::vector<Case> cases = {
        {{{"type", "text"}}, "", {{"type", "text"}, {"agent", ""}}},
        {{{"type", "text"}, {"agent", "plan"}}, "build", {{"type", "text"}, {"agent", "plan"}}},
        {{{"type", "tool"}, {"name", "read_file"}, {"tool", "x"}},
         "a",
         {{"type", "tool"}, {"name", "read_file"}, {"tool", "x"}, {"agent", "a"}}},
        {{{"type", "tool"}, {"name", 3}}, "a", {{"type", "tool"}, {"name", 3}, {"agent", "a"}}},
        {{{"type", "question"}, {"kind", "ask"}},
         "a",
         {{"type", "question"}, {"kind", "ask"}, {"agent", "a"}, {"tool", "ask_user"}}},
        {{{"type", "question"}, {"kind", "guard"}},
         "a",
         {{"type", "question"}, {"kind", "guard"}, {"agent", "a"}, {"tool", "guard"}}},
        {{{"type", "question"}}, "a", {{"type", "question"}, {"agent", "a"}}},
        {{{"type", 7}, {"name", "x"}}, "a", {{"type", 7}, {"name", "x"}, {"agent", "a"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tag_part(c.part, c.agent), c.expected) << c.part.dump();

    // Anything but an object has no place for a tag and comes back unchanged; that covers the
    // array and the null value too.
    for (Json scalar : {Json("text"), Json(3), Json::array({1}), Json(true), Json()})
        EXPECT_EQ(tag_part(scalar, "a"), scalar);
}

TEST(PartTags, CodeActionsNameTheFirstListedTool)
{
    // When several names occur in the code, the order of the tool list decides: run_bash wins
    // inside final_answer, and search_web wins although browser comes first. "memory(" must give
    // memory although it also contains the letters of mem.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"final_answer(run_bash(command='ls'))", "run_bash"},  // list order, not position
        {"x = 'a'.isdigit()", "git"},                          // plain substring test
        {"memory(action='list')", "memory"},
        {"mem(query='x')", "mem"},
        {"print('hi')", std::nullopt},
        {"browser(url='x'); search_web(q='y')", "search_web"},
    };
    for (const auto& [code, tool] : cases) {
        Json part = tag_part(Json{{"type", "tool_result"}, {"code", code}}, "a");
        // The empty default turns a missing `tool` into a plain mismatch that names the code.
        if (tool)
            EXPECT_EQ(part.value("tool", ""), *tool) << code;
        else
            EXPECT_FALSE(part.contains("tool")) << code;
    }
}

TEST(PartTags, StepNumberFromId)
{
    // The number is the first piece between dashes that reads as a whole unsigned 64-bit value.
    // "tool-12-0" gives 12, "a--5" skips the empty piece and "x-1a-2" skips "1a". A plus sign is
    // accepted and a space is not. A value past 18446744073709551615 gives no number instead of
    // wrapping round.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"text-7", 7},
        {"tool-12-0", 12},
        {"a--5", 5},
        {"text-+5", 5},
        {"text-99999999999999999999", std::nullopt},
        {"text-18446744073709551616", std::nullopt},
        {"text-18446744073709551615", 18446744073709551615ull},
        {"reasoning-debug-abc", std::nullopt},
        {"compaction-c0123456789ab", std::nullopt},
        {"x-1a-2", 2},
        {"text- 3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, n] : cases)
        EXPECT_EQ(part_step_number(id), n) << id;
}

TEST(PartTags, ReasoningOfStoredParts)
{
    // Only parts of type "reasoning" with a string text count. Each text is trimmed, blank ones
    // are skipped, and the rest are joined by an empty line.
    std::vector<Json> parts = {
        {{"type", "reasoning"}, {"text", "  first  "}},
        {{"type", "reasoning_delta"}, {"text", "delta"}},
        {{"type", "reasoning"}, {"text", " \n "}},
        {{"type", "reasoning"}, {"text", 5}},
        {{"type", "text"}, {"text", "answer"}},
        {{"type", "reasoning"}, {"text", "second"}},
    };
    EXPECT_EQ(reasoning_from_parts(parts), "first\n\nsecond");
    EXPECT_EQ(reasoning_from_parts({}), "");
}

Json part(const std::string& type, std::optional<std::string> id, const std::string& text)
{
    Json p = {{"type", type}};
    // Without an id the key is left out altogether, which is how the merge test gets parts that
    // cannot be matched to a stored one.
    if (id)
        p["id"] = *id;
    p["text"] = text;
    return p;
}

TEST(PersistParts, MergesIntoTheStoredMessageAndAnnounces)
{
    PersistFixture f;
    auto run = f.run();

    await(run->persist_parts({part("reasoning", "reasoning-1", "think"), part("text", "text-1", "first")}, "first"));
    // The same step again: stored copies win, both are announced again.
    await(run->persist_parts({part("text", "text-1", "rewritten"), part("reasoning", "reasoning-1", "other"),
                              part("tool_result", "text-1", "same id, other type"),
                              part("text", std::nullopt, "no id a"), part("text", std::nullopt, "no id b"),
                              Json{{"type", "compaction"}, {"id", "compaction-c1"}, {"summary", "s"}},
                              Json("not an object")},
                             "second"));

    models::Message m = f.message();
    EXPECT_EQ(m.content, "second");
    // Two parts come from the first call and five from the second. A part is a duplicate only if
    // both type and id match, so the tool_result with id "text-1" is added, and so are both parts
    // without an id.
    ASSERT_EQ(m.parts.size(), 7u);
    EXPECT_EQ(m.parts[0]["text"], "think");
    EXPECT_EQ(m.parts[1]["text"], "first");
    EXPECT_EQ(m.parts[1]["agent"], "build");
    EXPECT_EQ(m.parts[2]["type"], "tool_result");
    EXPECT_EQ(m.parts[3]["text"], "no id a");
    EXPECT_EQ(m.parts[4]["text"], "no id b");
    EXPECT_EQ(m.parts[5]["type"], "compaction");
    EXPECT_EQ(m.parts[6], Json("not an object"));

    auto events = f.take_events();
    auto shown = PersistFixture::of_type(events, "message.part");
    ASSERT_EQ(shown.size(), 2u + 5u);  // compaction and the string are not shown
    // Index 2 is the first event of the second call. It carries the new text although the stored
    // part keeps "first", so what is announced can differ from what is stored.
    EXPECT_EQ(shown[2]["part"]["text"], "rewritten");
    EXPECT_EQ(shown[2]["message_id"], f.mid);
    auto updates = PersistFixture::of_type(events, "message.updated");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1], (Json{{"message_id", f.mid}, {"content", "second"}}));

    // The file holds the same message.
    EXPECT_EQ(f.reloaded()->get_message(f.sid, f.mid)->parts, m.parts);
}

TEST(PersistParts, EmptyContentIsWrittenButNotAnnounced)
{
    PersistFixture f;
    auto run = f.run();
    // The first call puts text in place, so the second shows that an empty content really
    // overwrites it. The single event belongs to the first call.
    await(run->persist_parts({}, "text"));
    await(run->persist_parts({}, ""));
    EXPECT_EQ(f.message().content, "");
    EXPECT_EQ(PersistFixture::of_type(f.take_events(), "message.updated").size(), 1u);
}

TEST(PersistParts, UnknownMessageStillAnnounces)
{
    PersistFixture f;
    AgentRunContext c = f.context();
    c.message_id = "missing";
    AgentRun run(std::move(c), {});
    await(run.persist_parts({part("text", "text-1", "shown")}, "shown"));
    // This reads the fixture's real message, which must not receive parts meant for the unknown
    // id.
    EXPECT_TRUE(f.message().parts.empty());
    auto events = f.take_events();
    EXPECT_EQ(PersistFixture::of_type(events, "message.part").size(), 1u);
    EXPECT_EQ(PersistFixture::of_type(events, "message.updated").size(), 1u);
}

TEST(PersistParts, InterruptedStepKeepsWhatWasShown)
{
    PersistFixture f;
    auto run = f.run();
    // 1,000 input and 50 output tokens, passed with each of the three calls below.
    models::LlmUsage step{1000, 50, 0, 0, 0};

    // Nothing shown yet: nothing stored.
    await(run->persist_interrupted_step("  ", "\n", step, 1));
    EXPECT_TRUE(f.message().parts.empty());

    // Only reasoning, cut before a final-answer call.
    await(run->persist_interrupted_step("", "Looking. final_answer(\"done\")", step, 2));
    models::Message m = f.message();
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0]["id"], "reasoning-2");
    // The text is cut where the final-answer call begins and then trimmed, so the call itself is
    // not stored as reasoning. Reasoning alone leaves the message's content empty.
    EXPECT_EQ(m.parts[0]["text"], "Looking.");
    EXPECT_EQ(m.content, "");

    await(run->persist_interrupted_step("  Partial answer ", "", step, 3));
    m = f.message();
    ASSERT_EQ(m.parts.size(), 2u);
    // The id is built from the step number passed in, and the text is trimmed and stamped with the
    // run's agent like any other part.
    EXPECT_EQ(m.parts[1], (Json{{"type", "text"}, {"id", "text-3"}, {"text", "Partial answer"}, {"agent", "build"}}));
    EXPECT_EQ(m.content, "Partial answer");
    // The interrupted steps count towards the turn's totals.
    EXPECT_EQ(m.tokens.input, 3000u);
    // 3 x 50 = 150: the first call counts as well, although it stored no part.
    EXPECT_EQ(m.tokens.output, 150u);
}

}  // namespace
}  // namespace pelunox::agent::testing
