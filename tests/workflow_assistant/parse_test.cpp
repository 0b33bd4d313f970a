// Reading the designing model's answer: where the JSON is found, what
// becomes the reply and the graph, and the problems reported with it.
#include "workflow_assistant/parse.hpp"

#include <gtest/gtest.h>

#include "workflow_assistant/assistant_fixture.hpp"

namespace pelunox::workflow_assistant {
namespace {

// Extraction must give a parsed value, not just text, so the checks compare dumps. An optional
// that stays empty means that no usable fence was found, which the last two inputs show.
TEST(AssistantParse, FencedBlocks)
{
    EXPECT_EQ(extract_fenced_json("x ```json\n{\"a\":1}\n``` y")->dump(), R"({"a":1})");
    // A fence whose content is not JSON is passed over and the search goes on. The shell listing
    // comes first here, yet the array from the second fence is returned.
    EXPECT_EQ(extract_fenced_json("```sh\nls -la\n```\n```json\n[1]\n```")->dump(), "[1]");
    // The label is not required, and the content need not be an object. A bare number in an
    // unlabelled fence counts.
    EXPECT_EQ(extract_fenced_json("```\n42\n```")->dump(), "42");
    EXPECT_FALSE(extract_fenced_json("```json\n{\"a\":1}"));  // never closed
    EXPECT_FALSE(extract_fenced_json("no fence {\"a\":1}"));
}

TEST(AssistantParse, AnswerTable)
{
    test::AssistantWorld world;
    world.staff("alice");
    // The rows that embed this graph expect an empty error list, so it has to stay valid for the
    // app that the world builds.
    const std::string graph = test::small_graph().dump();
    struct Case {
        const char* label;
        std::string answer;
        bool parsed;
        std::string reply;
        bool has_workflow;
        // Prefixes of the expected problems, in order. An empty prefix matches any text, so the
        // row with the unknown staff member fixes just the number of problems, which is one.
        std::vector<std::string> error_starts;
    } cases[] = {
        {"fenced json after prose", "I made it.\n```json\n{\"reply\":\"done\",\"workflow\":" + graph + "}\n```", true,
         "done", true, {}},
        {"upper-case label found by the brace search", "```JSON\n{\"reply\":\"up\",\"workflow\":null}\n```", true, "up",
         false, {}},
        {"json in prose", "Sure: {\"reply\":\"in prose\",\"workflow\":" + graph + "} hope it helps", true, "in prose",
         true, {}},
        {"bare graph with top-level nodes", graph, true, "", true, {}},
        {"workflow null is a question", R"({"reply":"It runs daily.","workflow":null})", true, "It runs daily.", false,
         {}},
        {"a fenced number has no reply and no graph", "```json\n7\n```", true, "", false, {}},
        {"workflow without id", R"({"reply":"r","workflow":{"name":"x","nodes":[]}})", true, "r", true,
         {"workflow shape invalid: "}},
        {"unknown staff member", R"({"reply":"r","workflow":{"id":"w","nodes":[{"id":"s","kind":"start.on_demand","routes":["done"]},{"id":"a","kind":"act.agent","routes":["done"],"extra":{"staff":"ghost","task":"t"}}],"edges":[{"from":"s","to":"a","route":"done"}]}})",
         true, "r", true, {""}},
        {"invalid json", "```json\n{\"reply\": \"cut\", \"workflow\": {\"id\": \n```", false, "", false,
         {"assistant returned unparseable JSON: "}},
    };
    for (const auto& c : cases) {
        auto out = parse_assistant_output(*world.app, c.answer);
        EXPECT_EQ(out.parsed, c.parsed) << c.label;
        EXPECT_EQ(out.reply, c.reply) << c.label;
        // A graph with problems is still handed back: the row without an id expects both a
        // workflow and an error.
        EXPECT_EQ(out.workflow.has_value(), c.has_workflow) << c.label;
        // A null workflow in the answer has to become an empty optional, not an optional that
        // holds JSON null.
        if (out.workflow) {
            EXPECT_FALSE(out.workflow->is_null()) << c.label;
        }
        // This has to stop the test on a mismatch, because the loop below uses the index of one
        // list to read the other.
        ASSERT_EQ(out.errors.size(), c.error_starts.size()) << c.label << ": " << testing::PrintToString(out.errors);
        for (size_t i = 0; i < out.errors.size(); ++i)
            EXPECT_TRUE(out.errors[i].starts_with(c.error_starts[i])) << c.label << ": " << out.errors[i];
    }
}

TEST(AssistantParse, GraphIsReturnedAsSentAndProblemsNameTheStaff)
{
    test::AssistantWorld world;
    const std::string answer =
        R"({"reply":"r","workflow":{"id":"w","extra_member":1,"nodes":[{"id":"s","kind":"start.on_demand","routes":["done"]},{"id":"a","kind":"act.agent","routes":["done"],"extra":{"staff":"ghost","task":"t"}}],"edges":[{"from":"s","to":"a","route":"done"}]}})";
    auto out = parse_assistant_output(*world.app, answer);
    ASSERT_TRUE(out.workflow);
    // The member is not part of a workflow record, so it would be lost if the graph were read into
    // one and written out again.
    EXPECT_EQ((*out.workflow)["extra_member"], 1);  // not rewritten into a record
    ASSERT_FALSE(out.errors.empty());
    EXPECT_NE(out.errors[0].find("ghost"), std::string::npos) << out.errors[0];
}

TEST(AssistantParse, UnreadableProseIsQuotedUpTo200Characters)
{
    test::AssistantWorld world;
    std::string prose;
    // The letter takes two bytes in UTF-8, so the prose is 300 characters but 600 bytes. A limit
    // counted in bytes would keep 100 letters instead of 200.
    for (int i = 0; i < 300; ++i)
        prose += "ب";
    // The blanks around the prose must go before the cut. Otherwise the two leading spaces would
    // use up two of the 200 characters.
    auto out = parse_assistant_output(*world.app, "  " + prose + "\n");
    ASSERT_EQ(out.errors.size(), 1u);
    std::string quoted;
    for (int i = 0; i < 200; ++i)
        quoted += "ب";
    EXPECT_EQ(out.errors[0], "assistant returned unparseable JSON: " + quoted);
}

}  // namespace
}  // namespace pelunox::workflow_assistant
