// The designing prompt byte for byte in create and edit mode, the office
// context built from a real data directory, the description put into a
// graph and the fallback replies.
#include "workflow_assistant/prompt.hpp"

#include <gtest/gtest.h>

#include "companies/company_store.hpp"
#include "workflow_assistant/assistant_fixture.hpp"
#include "workflow_assistant/texts.hpp"

namespace pelunox::workflow_assistant {
namespace {

using test::golden;

TEST(AssistantPrompt, MatchesTheGoldenTextsInCreateAndEditMode)
{
    // The same office text goes into both prompts, so the golden files for the two modes must
    // contain it unchanged.
    const std::string office = golden("office_minimal.txt");
    EXPECT_EQ(assistant_system_prompt("ws1", office, false, "ignored in create mode", ""), golden("create_prompt.txt"));
    // The current graph is passed as finished text, already indented by two spaces. The prompt
    // builder gets no JSON value to format.
    const std::string current = "{\n  \"id\": \"meeting-setup\",\n  \"nodes\": [\n    {\n      \"id\": \"s1\"\n    }\n  ]\n}";
    const std::string note = "PREVIOUS ATTEMPT 2 WAS REJECTED by the verifier because: the reply is never sent. Fix the "
                             "graph so its behavior matches the user's request below, then return the FULL corrected doc.";
    EXPECT_EQ(assistant_system_prompt("ws1", office, true, current, note), golden("edit_prompt_retry.txt"));
    EXPECT_EQ(texts::kDescriberPrompt, golden("describer.txt"));
    EXPECT_EQ(texts::kVerifierPrompt, golden("verifier.txt"));
}

TEST(AssistantPrompt, OfficeContextListsTheWholeInstallation)
{
    test::AssistantWorld world;
    // The second company exists so that bob can be placed in it. He still appears in the staff
    // line, which is not limited to one company.
    ASSERT_TRUE(world.app->companies().lock()->create("Other"));
    world.staff("zara");
    world.staff("alice");
    world.staff("bob", "other");
    // An empty workspace on a room is shown as the current one, so this line reads "workspace
    // here". The room is listed before room-a although its id and title both sort later; its time
    // is the earlier one.
    world.room("room-b", "Board", "", {"alice", "bob"}, "2026-01-01T00:00:00Z");
    world.room("room-a", "Alone", "ws9", {}, "2026-02-01T00:00:00Z");
    // Channels come out by id, not in the order they were added: bale-1 precedes mail. The
    // interfaces of a channel keep their given order, and an empty list is written as "none".
    world.channel("mail", "Mail box", {});
    world.channel("bale-1", "Bale", {"send_message", "read_history"});
    // The inner quotes pin down that titles are copied into the text without escaping.
    world.routines({{"daily", "Daily report"}, {"weekly", "Weekly \"sum\""}});
    world.published("ws1", "invoice-intake");

    // The comparison is on the whole text, so a new section, another order or a missing final
    // newline fails the test.
    const std::string expected =
        "OFFICE CONTEXT (the ONLY ids you may reference):\n"
        "STAFF: alice, bob, secretary, zara\n"  // the Secretary is built in
        "WORKSPACE (current): here\n"
        "GROUPS:\n"
        "- room-b \"Board\" (workspace here, members: alice, bob)\n"
        "- room-a \"Alone\" (workspace ws9, members: )\n"
        "CHANNELS:\n"
        "- bale-1 \"Bale\" (interfaces: send_message, read_history)\n"
        "- mail \"Mail box\" (interfaces: none)\n"
        "ROUTINES:\n"
        "- daily \"Daily report\"\n"
        "- weekly \"Weekly \"sum\"\"\n"
        "WORKFLOWS (for act.call_workflow): invoice-intake (ws1)\n";
    EXPECT_EQ(assistant_office_context(*world.app, "here"), expected);
}

TEST(AssistantPrompt, OfficeContextOfAnEmptyInstallation)
{
    test::AssistantWorld world;
    // Empty sections are not written alike. Groups and routines get a "(none yet)" entry, channels
    // get no entry at all, and workflows say "(none)" on the heading's own line.
    EXPECT_EQ(assistant_office_context(*world.app, "ws1"),
              "OFFICE CONTEXT (the ONLY ids you may reference):\nSTAFF: secretary\nWORKSPACE (current): ws1\nGROUPS:\n"
              "- (none yet)\nCHANNELS:\nROUTINES:\n- (none yet)\nWORKFLOWS (for act.call_workflow): (none)\n");
}

TEST(AssistantPrompt, DescriptionIsSetInPlaceOrLast)
{
    // Comparing dumps also fixes the order of members. An existing description keeps its place
    // between id and name, and a missing one is added at the end, even when its text is empty.
    auto placed = inject_description(Json::parse(R"({"id":"a","description":"old","name":"n"})"), "new");
    EXPECT_EQ(placed->dump(), R"({"id":"a","description":"new","name":"n"})");
    auto added = inject_description(Json::parse(R"({"id":"a","name":"n"})"), "");
    EXPECT_EQ(added->dump(), R"({"id":"a","name":"n","description":""})");
    // A value that is not an object cannot take a member, so it comes back as it was. An absent
    // graph stays absent.
    EXPECT_EQ(inject_description(Json::parse("[1,2]"), "x")->dump(), "[1,2]");
    EXPECT_EQ(inject_description(Json("text"), "x")->dump(), "\"text\"");
    EXPECT_FALSE(inject_description(std::nullopt, "x"));
}

TEST(AssistantPrompt, FallbackReplyFollowsTheUsersScript)
{
    // The first line of the golden file is the Persian reply, and all that follows the first
    // newline is the English one.
    const std::string lines = golden("fallback_replies.txt");
    const std::string persian = lines.substr(0, lines.find('\n'));
    const std::string english = lines.substr(lines.find('\n') + 1);
    ASSERT_NE(persian.find("\xE2\x80\x8C"), std::string::npos) << "the first Persian word holds a ZWNJ";
    // The numbers 6 and 7 are the lengths of the two placeholders. If the golden text lacked one,
    // find would give npos and replace would throw.
    auto filled = [](std::string text, const std::string& name, const std::string& count) {
        text.replace(text.find("{name}"), 6, name);
        text.replace(text.find("{count}"), 7, count);
        return text;
    };
    // Three empty nodes are enough, because the reply takes just their number and the graph's
    // name.
    const Json graph = Json::parse(R"({"name":"Inbox","nodes":[{},{},{}]})");
    EXPECT_EQ(fallback_assistant_reply("یک گردش‌کار بساز", graph), filled(persian, "Inbox", "3"));
    EXPECT_EQ(fallback_assistant_reply("make a workflow", graph), filled(english, "Inbox", "3"));
    // Text without any letters takes the English reply. A name that is not a string becomes
    // "workflow", and nodes that are not an array count as 0.
    EXPECT_EQ(fallback_assistant_reply("", Json::parse(R"({"name":7,"nodes":{}})")), filled(english, "workflow", "0"));
}

}  // namespace
}  // namespace pelunox::workflow_assistant
