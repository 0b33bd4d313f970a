// The team-room tools in whole turns against the scripted provider: a
// member's model writes notes, creates and finishes tasks, books events,
// files nothing it may not, posts into a room and delegates, by native calls
// and by code actions; delegation chains stop at the depth limit.

#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>

#include "agent/exec/args_parse.hpp"
#include "groups/rooms_world.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::groups {
namespace {

using namespace testing;
using pelunox::test::Received;
using pelunox::test::Reply;
using Kind = chat::testing::ModelScript::Kind;

// Step replies computed when the request arrives, in order; every tool
// result and code observation a request carried is kept.
struct Script {
    // The handler keeps `this`, so a Script must stay at one address and outlive the requests it
    // answers. The tests declare it after the world whose server it hooks into.
    explicit Script(RoomsWorld& w)
    {
        w.model.server.on_request([this](const Received& r) { return answer(r); });
    }
    // Steps form one queue for the whole world, not one per member: whichever turn sends the next
    // step request takes the front entry. A test must therefore queue replies in the order the
    // turns will ask, nested delegated turns included.
    void then(std::function<Reply(const Json& request)> step)
    {
        std::lock_guard lock(mu);
        steps.push_back(std::move(step));
    }
    // Only step requests use up the queue. Goal and controller requests get fixed replies, so a
    // test need not count them, and a request of another kind gets a 500 instead of silently
    // taking a step.
    Reply answer(const Received& r)
    {
        switch (chat::testing::ModelScript::kind_of(r.body)) {
        case Kind::Goal:
            return pelunox::test::plain_answer("Finish the task.");
        case Kind::Controller:
            return Reply::openai_sse({pelunox::test::content_payload("CONTINUE")});
        case Kind::Step:
            break;
        default:
            return Reply::json(500, R"({"error":{"message":"not scripted"}})");
        }
        Json request = Json::parse(r.body);
        // The step is moved out under the lock but run after it is released. A step may thus call
        // `observations()` or `then()` itself; `mu` is not recursive, so calling it under the lock
        // would deadlock.
        std::function<Reply(const Json&)> next;
        {
            std::lock_guard lock(mu);
            // User and tool texts are kept, along with those of any other role but assistant and
            // system; content that is not a string is skipped. A request that repeats earlier
            // messages adds them again, so `seen` suits a search for a text but not a count of its
            // occurrences.
            for (const auto& m : request.value("messages", Json::array()))
                if (m.value("role", "") != "assistant" && m.value("role", "") != "system" && m.contains("content") &&
                    m.at("content").is_string())
                    seen += m.at("content").get<std::string>() + "\n";
            // A turn that asks for more steps than were queued ends with "done". Tests that expect
            // another final text, such as "all done", notice when the queue ran out early.
            if (steps.empty())
                return final_answer("done");
            next = std::move(steps.front());
            steps.pop_front();
        }
        return next(request);
    }
    // Returns a copy taken under the lock, so the caller can search it while later requests go on
    // adding to `seen`.
    std::string observations()
    {
        std::lock_guard lock(mu);
        return seen;
    }
    std::mutex mu;
    std::deque<std::function<Reply(const Json&)>> steps;
    std::string seen;
};

// One model reply that carries the whole list as native calls, with no text beside them.
Reply calls(std::vector<std::pair<std::string, Json>> list)
{
    return step_reply("", list);
}

// Replaces the whole guard file. The setting can be flipped in the middle of a test: tools made
// before the change answer by the new value on their next delegation.
void allow_delegation(RoomsWorld& w, bool allowed)
{
    test::write_text(w.dir.path / "guard.json", Json{{"allow_agent_to_agent", allowed}}.dump());
}

// The queue interleaves two members: ann takes the first four steps, bob's delegated turn takes
// the fifth, and ann's turn closes with the sixth.
TEST(RoomTools, NativeCallsWorkTheBoardPostAndDelegate)
{
    RoomsWorld w;
    allow_delegation(w, true);
    staff::Staff ann = w.member("ann");
    w.member("bob");
    w.room("r", {});
    Script script(w);
    script.then([](const Json&) {
        // The four calls travel in one reply. The upper-case "ADD" checks that the operation's
        // case does not matter, and " ann, ,bob" that names are trimmed and blank ones dropped,
        // which leaves {"ann", "bob"} in the stored event.
        return calls({{"group_notes", Json{{"operation", "write"}, {"group_id", "r"}, {"title", "Plan"}, {"content", "Ship"}}},
                      {"group_tasks", Json{{"operation", "create"}, {"group_id", "r"}, {"title", "Call Ann"}, {"due", "2099-01-01"}}},
                      {"group_events", Json{{"operation", "ADD"}, {"group_id", "r"}, {"title", "Standup"},
                                            {"start", "2099-01-02T10:00"}, {"participants", " ann, ,bob"}}},
                      {"channel", Json{{"operation", "group_post"}, {"group_id", "r"}, {"text", "Over to the room"}}}});
    });
    script.then([](const Json&) { return calls({{"office", Json{{"operation", "today"}}}}); });
    // The card's id is generated by the first step, so this reply can be built only when its
    // request arrives. `w` is captured by reference for that lookup.
    script.then([&](const Json&) {
        std::string id = w.app->groups().lock()->list_tasks("r").at(0).id;
        // One call that succeeds and two that must fail, an unknown card and an archive without a
        // workspace. The turn has to carry on past both failures.
        return calls({{"group_tasks", Json{{"operation", "done"}, {"group_id", "r"}, {"task_id", id}, {"result", "called"}}},
                      {"group_tasks", Json{{"operation", "done"}, {"group_id", "r"}, {"task_id", "nope"}}},
                      {"office", Json{{"operation", "archive"}, {"path", "/etc/hostname"}}}});
    });
    // The delegate call runs bob's whole turn before ann's model is asked again, so bob's answer
    // must be queued directly after this step.
    script.then([](const Json&) { return calls({{"delegate", Json{{"staff", "bob"}, {"task", "Count the chairs"}}}}); });
    script.then([](const Json&) { return final_answer("seven chairs"); });  // bob's turn
    script.then([](const Json&) { return final_answer("all done"); });

    auto reply = w.turn(ann, "", "staff:ann", "Work the board");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->reply, "all done");
    const std::string seen = script.observations();
    // The note's message is matched in two halves because the id between them is generated. The
    // digest still counts one open task since it was asked for a step before the card was marked
    // done.
    for (const char* text : {"Note '", "' saved to the group notes.", "Task 'Call Ann' created on the board.",
                             "Event 'Standup' booked for 2099-01-02T10:00.", "Posted into group 'r'.",
                             "Task 'Call Ann' marked done.", "Task 'nope' not found on this board.",
                             "Archive error: archive needs a workspace", "seven chairs",
                             "\U0001F4CB Open tasks: 1\n\u2022 Call Ann \u2192 unassigned (due 2099-01-01) [Room r]"})
        EXPECT_NE(seen.find(text), std::string::npos) << text << "\n" << seen;
    EXPECT_EQ(seen.find("not available in this build"), std::string::npos);

    auto store = w.app->groups().lock();
    auto notes = store->list_notes("r");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].created_by, "ann");
    auto task = store->list_tasks("r").at(0);
    EXPECT_EQ(task.status, "done");
    EXPECT_EQ(task.requester, "ann");
    EXPECT_EQ(store->list_events("r", std::nullopt).at(0).participants, (std::vector<std::string>{"ann", "bob"}));
    // The system notes of the board, and the post with the turn's origin.
    std::vector<std::string> contents;
    for (const auto& m : store->list_messages("r"))
        contents.push_back(m.role + ": " + m.content);
    // The full log in order. Saving the note, reading the digest, the unknown card and the failed
    // archive leave no message in the room.
    EXPECT_EQ(contents, (std::vector<std::string>{
                            "system: \U0001F4CB Task added: \"Call Ann\" \u2192 unassigned (due 2099-01-01)",
                            "system: \U0001F4C5 Event booked: \"Standup\" \u2192 2099-01-02T10:00",
                            "channel: Over to the room",
                            "system: \u2705 Task done: \"Call Ann\" \u2014 called",
                        }));
    auto log = store->list_messages("r");
    EXPECT_EQ(log[0].meta, (Json{{"task_id", task.id}, {"office", "task"}, {"change", "created"}, {"silent", true}}));
    // The post is authored "secretary", although ann's turn made it. Its meta has no "silent" key,
    // unlike the board's own notes and unlike a post made outside a turn.
    EXPECT_EQ(log[2].author, "secretary");
    EXPECT_EQ(log[2].meta, (Json{{"peer", ""}, {"peer_title", ""}, {"channel", ""}}));
}

// Delegation is switched off here, so the last call of the first block checks the refusal as code
// sees it.
TEST(RoomTools, CodeActionsReachTheSameTools)
{
    RoomsWorld w;
    allow_delegation(w, false);
    staff::Staff ann = w.member("ann");
    w.room("r", {});
    Script script(w);
    script.then([](const Json&) {
        // The calls mix positional and keyword arguments. Failures come back as printed text and
        // do not raise, so one block can hold both good and failing calls and still run to its
        // end.
        return step_reply("Working.\n<code>\n"
                          "print(group_notes('write', 'r', '', 'Plan', 'Ship it'))\n"
                          "print(group_notes(operation='list', group_id='r'))\n"
                          "print(group_tasks('create', 'r', 'Book hall'))\n"
                          "print(group_events('add', 'r', 'Review', '2099-02-03'))\n"
                          "print(office('today'))\n"
                          "print(channel('group_post', 'nowhere', 'hi'))\n"
                          "print(channel('group_post', 'r', '   '))\n"
                          "print(delegate('nobody', 'anything'))\n"
                          "</code>");
    });
    // The group is left out, so pinning fails on the empty group id before any note is looked up.
    // The operation is again accepted in upper case.
    script.then([](const Json&) { return step_reply("More.\n<code>\nprint(group_notes('PIN'))\n</code>"); });
    script.then([](const Json&) { return final_answer("ok"); });

    auto reply = w.turn(ann, "", "staff:ann", "Use code");
    ASSERT_TRUE(reply) << reply.error().message();
    const std::string seen = script.observations();
    // `delegate('nobody', ...)` reports the disabled guard and not an unknown member, which shows
    // that the guard is checked before the staff lookup.
    for (const char* text : {"' saved to the group notes.", "    Plan \u2014 Ship it", "Task 'Book hall' created on the board.",
                             "Event 'Review' booked for 2099-02-03.", "\U0001F4CB Open tasks: 1",
                             "Error: unknown group 'nowhere'. Rooms that exist: r (Room r)", "Error: text is required",
                             "Error: agent-to-agent is disabled (set allow_agent_to_agent: true in guard.json)",
                             "Error pinning note: invalid group id ''"})
        EXPECT_NE(seen.find(text), std::string::npos) << text << "\n" << seen;
    EXPECT_EQ(seen.find("not available in this build"), std::string::npos) << seen;
}

TEST(RoomTools, CodeActionsFinishTasksPostAndDelegate)
{
    RoomsWorld w;
    allow_delegation(w, true);
    staff::Staff ann = w.member("ann");
    w.member("bob");
    w.room("r", {});
    OfficeTask card;
    card.id = "t1";
    card.group_id = "r";
    card.title = "Book hall";
    // Saving straight to the store gives the card a known id that the fixed code text can name. It
    // also posts nothing, so the room's log starts with the "done" note.
    ASSERT_TRUE(w.app->groups().lock()->save_task(card));
    Script script(w);
    script.then([](const Json&) {
        // The finished card is listed only because of `include_done=True`. `delegate` returns
        // bob's reply as a plain string within the running block, so it can be joined to the
        // prefix.
        return step_reply("Working.\n<code>\n"
                          "print(group_tasks(operation='done', group_id='r', task_id='t1', result='booked'))\n"
                          "print(group_tasks('list', 'r', include_done=True))\n"
                          "print(channel('group_post', 'r', 'Hall is booked'))\n"
                          "print('BOB SAYS: ' + delegate('bob', 'Count the chairs'))\n"
                          "</code>");
    });
    script.then([](const Json&) { return final_answer("seven chairs"); });  // bob's delegated turn
    script.then([](const Json&) { return final_answer("ok"); });

    auto reply = w.turn(ann, "", "staff:ann", "Use code");
    ASSERT_TRUE(reply) << reply.error().message();
    const std::string seen = script.observations();
    for (const char* text : {"Task 'Book hall' marked done.", "[t1] Book hall \u2192 unassigned [done]",
                             "Posted into group 'r'.", "BOB SAYS: seven chairs"})
        EXPECT_NE(seen.find(text), std::string::npos) << text << "\n" << seen;
    std::vector<std::string> contents;
    for (const auto& m : w.log("r"))
        contents.push_back(m.role + ": " + m.content);
    EXPECT_EQ(contents, (std::vector<std::string>{"system: \u2705 Task done: \"Book hall\" \u2014 booked",
                                                  "channel: Hall is booked"}));
    EXPECT_EQ(w.log("r")[0].meta, (Json{{"task_id", "t1"}, {"office", "task"}, {"change", "done"}, {"silent", true}}));
}

TEST(RoomTools, DelegationChainsStopAtTheDepthLimit)
{
    RoomsWorld w;
    allow_delegation(w, true);
    staff::Staff ann = w.member("ann");
    w.member("bob");
    Script script(w);
    // Every turn delegates "LEVEL-n+1" to the other member, then answers
    // with what it got back.
    auto level_step = [](const Json& request) -> Reply {
        // The first user message tells the turn its own level and addressee. A tool result shows
        // that its delegation has already returned.
        std::string first_user, last_tool;
        for (const auto& m : request.value("messages", Json::array())) {
            if (m.value("role", "") == "user" && first_user.empty() && m.contains("content") && m["content"].is_string())
                first_user = m["content"].get<std::string>();
            if (m.value("role", "") == "tool" && m["content"].is_string())
                last_tool = m["content"].get<std::string>();
        }
        // Each level wraps what it received, so the innermost refusal travels up through every
        // "got: " to ann's final reply, where the test looks for it.
        if (!last_tool.empty())
            return final_answer("got: " + last_tool);
        size_t at = first_user.find("LEVEL-");
        // Reads a single digit, so levels 0 to 9 can be told apart. "LEVEL-0 for ann" gives level
        // 0 and the other member bob, hence the task "LEVEL-1 for bob"; bob's turn then sends
        // "LEVEL-2 for ann".
        int level = at == std::string::npos ? 0 : first_user[at + 6] - '0';
        std::string other = first_user.find("for bob") != std::string::npos ? "ann" : "bob";
        return calls({{"delegate", Json{{"staff", other}, {"task", "LEVEL-" + std::to_string(level + 1) + " for " + other}}}});
    };
    // Each turn uses two steps, one to delegate and one to answer, so twelve steps cover a chain
    // of six turns. With a deeper limit the outer turns would get the default "done" and the check
    // below would fail.
    for (int i = 0; i < 12; ++i)
        script.then(level_step);
    auto reply = w.turn(ann, "", "staff:ann", "LEVEL-0 for ann");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_NE(reply->reply.find("Error: delegation depth limit reached"), std::string::npos) << reply->reply;
}

// Calls the tool methods directly, with no model turn, so that exact texts can be compared,
// including those for an empty board and calendar.
TEST(RoomTools, BoardTextsAndMerges)
{
    RoomsWorld w;
    auto tools = tools::Tools::make({}, services::make_turn_services(w.app), "s", "m");
    w.room("r", {});
    EXPECT_EQ(tools.group_tasks_list("r", true), "The board is clear \u2014 no tasks.");
    EXPECT_EQ(tools.group_events_list("r", std::nullopt), "No events on the calendar.");

    // The due date in 2000 is overdue and the one in 2099 is not, whenever the test runs. The
    // empty assignee is listed as "unassigned", and the empty priority of the second card is
    // stored as "normal".
    ASSERT_EQ(tools.group_task_create("r", "Pay rent", "by card", "", "2000-01-01", "urgent", "ann"),
              "Task 'Pay rent' created on the board.");
    ASSERT_EQ(tools.group_task_create("r", "Water plants", "", "bob", "2099-01-01", "", "ann"),
              "Task 'Water plants' created on the board.");
    auto cards = w.app->groups().lock()->list_tasks("r");
    ASSERT_EQ(cards.size(), 2u);
    const std::string rent = cards[0].id, plants = cards[1].id;
    EXPECT_EQ(cards[1].priority, "normal");
    EXPECT_EQ(tools.group_tasks_list("r", false),
              "[" + rent + "] Pay rent \u2014 by card \u2192 unassigned \u26A0\uFE0FOVERDUE 2000-01-01 \U0001F534urgent\n"
              "[" + plants + "] Water plants \u2192 bob (due 2099-01-01)");

    // Update replaces only what is given; a closed card is listed on request.
    Json changes{{"title", ""}, {"assignee", ""}, {"due", ""}, {"priority", ""}, {"status", "waiting"}, {"result", ""}};
    // Empty strings mean "not given": title, assignee and due stay as they were and only the
    // status changes. The editor goes into `updated_by`, while `created_by` still names the first
    // author.
    EXPECT_EQ(tools.group_task_update("r", plants, changes, "cy"), "Task '" + plants + "' updated (status: waiting).");
    EXPECT_EQ(tools.group_task_update("r", "zz", changes, "cy"), "Task 'zz' not found on this board.");
    auto updated = w.app->groups().lock()->get_task("r", plants);
    EXPECT_EQ(updated->title, "Water plants");
    EXPECT_EQ(updated->assignee, "bob");
    EXPECT_EQ(updated->updated_by, "cy");
    EXPECT_EQ(updated->created_by, "ann");
    // A card in status "waiting" drops out of the short listing just as a done one does. It shows,
    // with its status in brackets, only when the flag is true.
    EXPECT_EQ(tools.group_tasks_list("r", false).find(plants), std::string::npos);
    EXPECT_NE(tools.group_tasks_list("r", true).find("Water plants \u2192 bob (due 2099-01-01) [waiting]"), std::string::npos);

    Json booking{{"title", "Standup"}, {"start", "2099-01-02T10:00"}, {"end", ""}, {"location", "HQ"},
                 {"notes", "bring slides"}, {"participants", "ann, bob"}};
    EXPECT_EQ(tools.group_event_add("r", booking, "ann"), "Event 'Standup' booked for 2099-01-02T10:00.");
    booking["start"] = "soon";
    EXPECT_EQ(tools.group_event_add("r", booking, "ann"),
              "Error booking event: event start must be a date/datetime like 2026-08-21T10:00");
    const std::string event = w.app->groups().lock()->list_events("r", std::nullopt).at(0).id;
    // The day given as filter matches an event whose start also has a time. The empty end adds
    // nothing to the line.
    EXPECT_EQ(tools.group_events_list("r", std::string("2099-01-02")),
              "[" + event + "] 2099-01-02T10:00 \u2192 Standup (bring slides) \u2014 ann, bob @ HQ");
    EXPECT_EQ(tools.group_events_list("r", std::string("2099-01-03")), "No events on the calendar.");

    // Notes: update keeps what is not given; pin and unpin.
    EXPECT_EQ(tools.group_notes_write("r", "n1", "Plan", "v1", "ann"), "Note 'n1' saved to the group notes.");
    // The empty title keeps "Plan" and only the content is replaced. For an unknown note, update
    // gives a plain "not found" text, while pin and delete give one that begins with "Error".
    EXPECT_EQ(tools.group_notes_update("r", "n1", "", "v2", "bob"), "Note 'n1' updated.");
    EXPECT_EQ(tools.group_notes_update("r", "zz", "", "v2", "bob"), "Note 'zz' not found in this group.");
    auto note = w.app->groups().lock()->get_note("r", "n1");
    EXPECT_EQ(note->title, "Plan");
    EXPECT_EQ(note->content, "v2");
    EXPECT_EQ(tools.group_notes_pin("r", "n1", true, "bob"), "Note 'n1' pinned.");
    EXPECT_EQ(tools.group_notes_pin("r", "n1", false, "bob"), "Note 'n1' unpinned.");
    EXPECT_EQ(tools.group_notes_pin("r", "zz", true, "bob"), "Error pinning note: note 'zz' not found");
    EXPECT_EQ(tools.group_notes_delete("r", "n1", "bob"), "Note 'n1' deleted from the group notes.");
    EXPECT_EQ(tools.group_notes_delete("r", "zz", "bob"), "Error deleting note: note 'zz' not found");
}

// These tools are made outside any turn, so nothing can fan a post out or run a delegated turn. A
// post is then only logged, and a delegation is refused.
TEST(RoomTools, PostAndDelegateWithoutRunners)
{
    RoomsWorld w;
    allow_delegation(w, true);
    w.member("bob");
    auto tools = tools::Tools::make({}, services::make_turn_services(w.app), "s", "m");
    EXPECT_EQ(tools.group_message_post("r", "hi"), "Error: unknown group 'r'. Rooms that exist: (none)");
    w.room("r", {"bob"});
    EXPECT_EQ(tools.group_message_post("r", "  \n "), "Error: text is required");
    EXPECT_EQ(tools.group_message_post("r", "hi"), "Logged into group 'r' (no live fan-out in this context).");
    auto log = w.log("r");
    // The single entry shows that neither refused post, the one to an unknown room and the one of
    // blanks only, was logged. The accepted one is stored as a silent system message.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].role, "system");
    EXPECT_EQ(log[0].meta, (Json{{"peer", ""}, {"peer_title", ""}, {"channel", ""}, {"silent", true}}));
    // The three refusals show the order of the checks: the guard first, then whether the member
    // exists, then whether a delegation can run here. Bob exists, so his call gets as far as the
    // last one.
    EXPECT_EQ(tools.delegate("nobody", "x", false), "Error: staff 'nobody' not found");
    EXPECT_EQ(tools.delegate("bob", "x", true), "Error: delegation unavailable in this context");
    allow_delegation(w, false);
    EXPECT_EQ(tools.delegate("nobody", "x", false),
              "Error: agent-to-agent is disabled (set allow_agent_to_agent: true in guard.json)");
}

TEST(RoomTools, FailedDoneAndArchiveCountAsFailedCalls)
{
    RoomsWorld w;
    auto tools = tools::Tools::make({}, services::make_turn_services(w.app), "s", "m");
    w.room("r", {});
    OfficeTask card;
    card.id = "t1";
    card.group_id = "r";
    card.title = "Card";
    ASSERT_TRUE(w.app->groups().lock()->save_task(card));
    // The board's file cannot be replaced: its folder is read-only.
    fs::permissions(w.app->groups().lock()->groups_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    auto [done, ok] = tools.group_task_done("r", "t1", "", "ann");
    // Write permission is restored before anything is checked, so the folder can be changed and
    // removed again whatever the outcome.
    fs::permissions(w.app->groups().lock()->groups_dir(), fs::perms::owner_all);
    // Root is not bound by permission bits, so under root the save may succeed and the failure is
    // not expected.
    if (::geteuid() != 0) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(agent::args::is_tool_error(done)) << done;
    }
    // Both the flag and the text must mark the failure, since `is_tool_error` judges by the text
    // alone.
    auto [archived, filed] = tools.office_archive("", "/etc/hostname", "", std::nullopt, "ann");
    EXPECT_FALSE(filed);
    EXPECT_TRUE(agent::args::is_tool_error(archived)) << archived;
}

}  // namespace
}  // namespace pelunox::groups
