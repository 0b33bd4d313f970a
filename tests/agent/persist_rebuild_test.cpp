// The working memory a turn rebuilds from the session's stored messages.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/persist/persist_rebuild.hpp"
#include "agent/repetition_control.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::agent::memory_rebuild {
namespace {

// Checks how a session's stored messages are turned back into a list of memory steps. Small
// builders make messages and parts, restore_memory_from_messages rebuilds them, and describe
// flattens the outcome to lines that can be compared. The later tests treat that full rebuild as
// the reference for a cheaper path, in which restore_memory_tail builds the newest steps,
// restore_older_steps builds the rest and prepend_older_steps joins them. They also hold the
// per-message sizes to that reference, including while a real store is edited, truncated and
// reopened.
models::Message msg(std::string id, std::string role, std::string content, std::vector<Json> parts = {})
{
    models::Message m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.content = std::move(content);
    m.parts = std::move(parts);
    return m;
}

// The step number travels only inside the id, as in "text-2". The rebuild groups parts by that
// number, so a text part without an id belongs to no step.
Json text(uint64_t step, std::string t)
{
    return {{"type", "text"}, {"id", "text-" + std::to_string(step)}, {"text", std::move(t)}};
}

// The index at the end of the id is fixed at 0, so two calls made for one step share an id. An
// absent input or output leaves its key out altogether, which is a different case from a key
// holding null.
Json tool(uint64_t step, std::string name, std::optional<Json> input, std::optional<std::string> output)
{
    Json p = {{"type", "tool"}, {"id", "tool-" + std::to_string(step) + "-0"}, {"name", std::move(name)}};
    if (input)
        p["input"] = *input;
    if (output)
        p["output"] = *output;
    return p;
}

// The step list is taken as raw Json, not as a vector of numbers, so that a test can pass entries
// or whole values of the wrong type. Null means the part has no such key.
Json compaction(std::string summary, std::optional<std::string> tail, Json steps = nullptr)
{
    Json p = {{"type", "compaction"}, {"id", "compaction-cabc"}, {"auto", true}, {"summary", std::move(summary)}};
    if (tail)
        p["tail_start_id"] = *tail;
    if (!steps.is_null())
        p["summarized_steps"] = steps;
    return p;
}

// One line per step: its kind, step number and main text.
std::vector<std::string> describe(const MemorySteps& steps)
{
    std::vector<std::string> out;
    for (const auto& s : steps) {
        // A task shows its image count only when it has images: "task:a" without any, "task:+1"
        // for one image and no text.
        if (const auto* t = s.get_if<MemoryStep::Task>())
            out.push_back("task:" + t->task + (t->images.empty() ? "" : "+" + std::to_string(t->images.size())));
        else if (const auto* a = s.get_if<MemoryStep::Action>())
            out.push_back((a->is_final ? "text" : "code") + std::to_string(a->step) + ":" + a->model_output +
                          (a->code.empty() ? "" : "|" + a->code + "|" + a->observation));
        else if (const auto* c = s.get_if<MemoryStep::ToolCalls>()) {
            // The number printed is the step's place in the rebuilt list, not the number in the
            // part's id. A comparison of these lines therefore checks the numbering as well as the
            // text.
            std::string line = "tools" + std::to_string(c->step) + ":" + c->text;
            // Observations are read with the index of the calls, so the two lists must be equally
            // long. A call that never got an output still needs an entry of its own.
            for (size_t i = 0; i < c->tool_calls.size(); ++i)
                line += "|" + c->tool_calls[i].name + c->tool_calls[i].arguments + "=" + c->observations[i];
            out.push_back(line);
        } else if (const auto* m = s.get_if<MemoryStep::Summary>())
            out.push_back("summary:" + m->text);
        else
            out.push_back("other");
    }
    return out;
}

using Lines = std::vector<std::string>;

// Parts are stored out of order here on purpose: those of step 2 come before those of step 1. The
// expected lines follow the step numbers in the ids, not the order of storage.
TEST(Rebuild, ReplaysMessagesStepByStep)
{
    EXPECT_TRUE(restore_memory_from_messages({}, std::nullopt).empty());

    std::vector<models::Message> messages = {
        msg("u1", "user", "", {{{"type", "image"}, {"dataUrl", "data:image/png;base64,AA"}}, {{"type", "image"}}}),
        msg("a1", "assistant", "final words",
            {
                {{"type", "reasoning"}, {"id", "reasoning-2"}, {"text", "why"}},
                tool(2, "read_file", Json{{"path", "a"}}, "contents"),
                {{"type", "tool_result"}, {"id", "tool-2"}, {"code", "dropped()"}, {"output", "x"}},
                text(1, "first"),
                text(1, "later wins"),
                tool(3, "run_bash", std::nullopt, std::nullopt),
                tool(3, "edit_file", Json("raw"), "ok"),
                {{"type", "tool_result"}, {"id", "tool-4"}, {"code", "print(1)"}, {"output", "1"}},
                {{"type", "reasoning"}, {"id", "reasoning-5"}, {"text", "only thinking"}},
                {{"type", "file_diff"}, {"id", "diff-6"}},
                {{"type", "error"}, {"code", "x"}},
            }),
        msg("s1", "system", "ignored"),
        msg("u2", "user", "current"),
    };
    // Position 3 is u2, the task being run, which the caller adds itself. The system message
    // before it yields no step.
    MemorySteps steps = restore_memory_from_messages(messages, 3);
    // The image task takes place 1, so the reply's steps 1 to 4 become 2 to 5. In step 2 the tool
    // part wins over the tool_result with the same number, and in step 1 the second text replaces
    // the first. Reasoning alone (step 5) and a diff (step 6) make no step. The call without input
    // is given {} as its arguments, and an input that is a bare string keeps its JSON quotes.
    EXPECT_EQ(describe(steps), (Lines{
                                   "task:+1",
                                   "text2:later wins",
                                   "tools3:|read_file{\"path\":\"a\"}=contents",
                                   "tools4:|run_bash{}=|edit_file\"raw\"=ok",
                                   "code5:|print(1)|1",
                               }));
    // The second image part has no dataUrl and is skipped, so one image is left of two.
    EXPECT_EQ(steps[0].get_if<MemoryStep::Task>()->images, (std::vector<std::string>{"data:image/png;base64,AA"}));
    // The reasoning was stored as a part of its own. It is attached to the tool step that has the
    // same number.
    EXPECT_EQ(steps[2].get_if<MemoryStep::ToolCalls>()->reasoning, "why");
    // The call keeps the id of its stored part, still with the stored step number 2 although the
    // step now stands third.
    EXPECT_EQ(steps[2].get_if<MemoryStep::ToolCalls>()->tool_calls[0].id, "tool-2-0");
}

// When no part of a reply makes a step, its content becomes one final text step. Replies with
// neither usable parts nor content vanish without using up a number, which is why a4 comes out as
// step 2 and not 4.
TEST(Rebuild, MessageWithoutUsableStepsFallsBackToItsContent)
{
    std::vector<models::Message> messages = {
        msg("a1", "assistant", "the answer",
            {{{"type", "reasoning"}, {"id", "reasoning-1"}, {"text", " one "}},
             {{"type", "reasoning"}, {"id", "reasoning-2"}, {"text", "two"}},
             {{"type", "file_diff"}, {"id", "diff-1"}}}),
        msg("a2", "assistant", "", {{{"type", "error"}, {"code", "x"}}, {{"type", "interrupted"}, {"id", "interrupted"}}}),
        msg("a3", "assistant", ""),
        msg("a4", "assistant", " "),
    };
    MemorySteps steps = restore_memory_from_messages(messages, std::nullopt);
    EXPECT_EQ(describe(steps), (Lines{"text1:the answer", "text2: "}));
    // The reasoning of both steps would be lost with them, so it moves to the fallback step: each
    // piece trimmed, with a blank line between.
    EXPECT_EQ(steps[0].get_if<MemoryStep::Action>()->reasoning, "one\n\ntwo");
}

// The search runs from the newest message back and looks at the last compaction part of each. The
// summary found becomes the first step, and the messages follow from the one named by the tail or,
// failing that, from the one after the compaction.
TEST(Rebuild, StartsFromTheNewestUsableCompaction)
{
    struct Case {
        const char* name;
        std::vector<models::Message> messages;
        Lines expected;
    };
    // Places count from the summary. In the case of the tail naming u1, the summary is 1 and the
    // task 2, so the kept text is step 3, and u0 is gone because it lies before the tail. A tail
    // may also point past the compaction: with u3 named, u2 is left out too.
    const std::vector<Case> cases = {
        {"no compaction: from the first message",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b")},
         {"task:a", "text2:b"}},
        {"blank summary is no compaction",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b", {compaction(" ", std::nullopt)})},
         {"task:a", "text2:b"}},
        {"a blank last part hides earlier parts of its message",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b", {compaction("old", std::nullopt)}),
          msg("u2", "user", "c"), msg("a2", "assistant", "d", {compaction("hidden", std::nullopt), compaction("", std::nullopt)})},
         {"summary:old", "task:c", "text3:d"}},
        {"tail naming no message: after the compaction's message",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b", {compaction(" sum ", "gone")}), msg("u2", "user", "c")},
         {"summary:sum", "task:c"}},
        {"tail naming the user message before",
         {msg("u0", "user", "z"), msg("u1", "user", "a"), msg("a1", "assistant", "b", {text(1, "kept"), compaction("sum", "u1")})},
         {"summary:sum", "task:a", "text3:kept"}},
        {"tail naming a later message",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b", {compaction("sum", "u3")}), msg("u2", "user", "c"),
          msg("u3", "user", "d")},
         {"summary:sum", "task:d"}},
        {"tail naming the compaction's own message",
         {msg("u1", "user", "a"), msg("a1", "assistant", "b", {text(1, "kept"), compaction("sum", "a1")}),
          msg("u2", "user", "c")},
         {"summary:sum", "text2:kept", "task:c"}},
    };
    // The case name is printed on a mismatch, since all cases share this one line.
    for (const auto& c : cases)
        EXPECT_EQ(describe(restore_memory_from_messages(c.messages, std::nullopt)), c.expected) << c.name;
}

// Step numbers are unique only within one reply, so the list of summarised steps may be applied to
// the reply that holds the compaction and to no other.
TEST(Rebuild, SummarisedStepsAreDroppedOnlyFromTheCompactedTurn)
{
    // Of the listed values only 2 and 3 count as step numbers. The negative number, the fraction
    // and the string are passed over, so step 1 stays although "1" is in the list.
    std::vector<Json> turn_parts = {text(1, "one"), text(2, "two"), text(3, "three"), text(4, "four"),
                                    {{"type", "text"}, {"text", "no id"}},
                                    compaction("sum", "u1", Json::array({2, 3, -1, 2.5, "1"}))};
    std::vector<models::Message> messages = {
        msg("u1", "user", "first task"),
        msg("a1", "assistant", "four", turn_parts),
        msg("u2", "user", "second task"),
        // The next turn numbers its steps from 1 again: nothing of it is lost.
        msg("a2", "assistant", "done", {text(1, "next one"), text(2, "next two"), text(3, "next three")}),
        msg("u3", "user", "third task"),
    };
    // Steps 1 and 4 of the compacted reply remain and take places 3 and 4 after the summary and
    // the first task. The second reply keeps its own steps 2 and 3, now at places 7 and 8.
    EXPECT_EQ(describe(restore_memory_from_messages(messages, current_task_position(messages))),
              (Lines{"summary:sum", "task:first task", "text3:one", "text4:four", "task:second task",
                     "text6:next one", "text7:next two", "text8:next three"}));

    // A list that is not an array drops nothing.
    messages[1].parts.back()["summarized_steps"] = "2,3";
    // Ten steps: the summary, two tasks, all four texts of the first reply and the three of the
    // second. The part without an id still adds none.
    EXPECT_EQ(describe(restore_memory_from_messages(messages, 4)).size(), 10u);
}

// Two kinds of user message must stay out of the rebuilt memory: the task about to be run and
// those waiting in the queue.
TEST(Rebuild, CurrentAndQueuedTasksAreLeftOut)
{
    std::vector<models::Message> messages = {
        msg("u1", "user", "earlier"), msg("a1", "assistant", "reply"), msg("u2", "user", "now"),
        msg("a2", "assistant", ""),   msg("u3", "user", "later"),
    };
    messages[4].queued = true;
    // The newest user message that is not queued is the current task, so u2 at position 2 is found
    // although u3 comes after it.
    ASSERT_EQ(current_task_position(messages), 2u);
    // The queued message runs as a turn of its own.
    EXPECT_EQ(describe(restore_memory_from_messages(messages, current_task_position(messages))),
              (Lines{"task:earlier", "text2:reply"}));
    // A history without a user message has no current task, and nullopt then leaves nothing out of
    // the rebuild.
    EXPECT_EQ(current_task_position({msg("a", "assistant", "x")}), std::nullopt);
}

// A history of every kind of step, its texts in two-byte characters, some
// past the length at which the history text cuts them and some long enough
// in bytes to be cut by their byte count alone; ending with the current
// task, the turn's empty reply and a queued message.
std::vector<models::Message> varied_history(bool compacted)
{
    // Each round adds one character of two bytes, so wide(1300) is 1,300 characters but 2,600
    // bytes. Code that counts bytes where it should count characters gives a different size.
    const auto wide = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "\xC3\xA9";
        return s;
    };
    std::vector<models::Message> messages;
    // Five shapes of reply take turns, eight of each, while the task text grows by 37 characters
    // per turn.
    for (int turn = 0; turn < 40; ++turn) {
        const std::string n = std::to_string(turn);
        messages.push_back(msg("u" + n, "user", "task " + n + " " + wide(turn * 37)));
        std::vector<Json> parts;
        switch (turn % 5) {
        case 0:
            // For turns 0, 5 and 10 the padding is 1499, 1501 and 1500 characters, so neighbouring
            // lengths are all covered. The second call of the step has neither input nor output.
            parts = {text(1, "looking " + wide(1499 + turn % 3)),
                     tool(1, "read_file", Json{{"path", "f" + n}}, wide(turn % 2 ? 1300 : 3000)),
                     {{"type", "tool"}, {"id", "tool-1-1"}, {"name", "list"}},
                     {{"type", "reasoning"}, {"id", "reasoning-1"}, {"text", "why " + n}},
                     text(2, "done " + n)};
            break;
        case 1:
            // The output grows from 100 characters in turn 1 to 3,600 in turn 36. The second
            // result has blank code.
            parts = {{{"type", "tool_result"}, {"id", "tool_result-1"}, {"code", "print(" + wide(801) + ")"},
                      {"output", wide(turn * 100)}},
                     text(1, "ran it"),
                     {{"type", "tool_result"}, {"id", "tool_result-2"}, {"code", "  "}, {"output", ""}}};
            break;
        case 2:
            // Nothing usable: the content stands in.
            parts = {text(1, "   "), {{"type", "text"}, {"text", "no id"}}};
            break;
        case 3:
            // Two texts share step 1, and the part of an unknown type carries an id with a step
            // number of its own.
            parts = {text(1, "first"), text(1, "second " + wide(2000)), {{"type", "mystery"}, {"id", "x-2"}}};
            break;
        default:
            parts = {};
            break;
        }
        // Turn 12 is of the shape whose content stands in for its parts. The tail u11 makes the
        // memory start one turn before the compaction, so the turns up to 10 are left out.
        if (compacted && turn == 12)
            parts.push_back(compaction("the summary", "u11", Json::array({1})));
        messages.push_back(msg("a" + n, "assistant", turn % 5 == 4 ? "   " : "reply " + n + wide(turn), parts));
        // A queued message in the middle of the history makes sure that it is skipped wherever it
        // stands, not just at the end.
        if (turn == 20) {
            messages.push_back(msg("q" + n, "user", "queued " + n));
            messages.back().queued = true;
        }
    }
    messages.push_back(msg("now", "user", "the current task"));
    messages.push_back(msg("reply", "assistant", ""));
    messages.push_back(msg("later", "user", "queued later"));
    messages.back().queued = true;
    return messages;
}

// Building the tail first and the older steps later must give exactly what one full rebuild gives.
// Both halves have to agree on where they meet, on the numbering and on the character count.
TEST(Rebuild, NewestStepsWithTheOlderBuiltLaterAreTheWholeMemory)
{
    for (bool compacted : {false, true}) {
        const auto messages = varied_history(compacted);
        const auto leave_out = current_task_position(messages);
        const MemorySteps whole = restore_memory_from_messages(messages, leave_out);
        const size_t whole_chars = loop_control::history_text_chars(whole);
        // Guards the test itself: the history must be large enough that each size asked for below
        // leaves older steps unbuilt.
        ASSERT_GT(whole_chars, 20'000u);
        // Tails of a few sizes, from a list measured as it is read and from
        // one measured at its first sum.
        for (size_t min_chars : {size_t{1}, size_t{3'000}, size_t{9'000}, whole_chars / 2})
            for (bool measured_first : {false, true}) {
                SCOPED_TRACE(fmt::format("compacted {}, {} characters, measured first {}", compacted, min_chars,
                                         measured_first));
                // A fresh list is made for each round, so that sizes measured in one round cannot
                // serve the next and blur the difference between the two variants.
                const stores::MessageList list(messages);
                if (measured_first)
                    (void)list.measured(&message_history_size, 0, list.size());
                RestoredTail tail = restore_memory_tail(list, leave_out, min_chars);
                ASSERT_TRUE(tail.older);
                // The count of steps already built is what the later join needs to tell the tail's
                // steps from those the turn has added since.
                EXPECT_EQ(tail.older->built, tail.steps.size());
                // The summary is known at once, before the older steps are built, although it is
                // the first step of the whole memory.
                EXPECT_EQ(tail.older->summary,
                          compacted ? std::optional<std::string>("the summary") : std::nullopt);
                EXPECT_GE(loop_control::history_text_chars(tail.steps), std::min(min_chars, whole_chars));
                // The total must be right while the older steps are still unbuilt: the size kept
                // for them plus the steps at hand equals the full history.
                EXPECT_EQ(whole_history_chars(*tail.older, tail.steps), whole_chars);
                ASSERT_LE(tail.steps.size(), whole.size());
                // The result is empty when the messages no longer fit the tail, so it has to be
                // checked before use. Here nothing has changed in between.
                std::optional<MemorySteps> older = restore_older_steps(messages, leave_out, *tail.older);
                ASSERT_TRUE(older);
                EXPECT_EQ(older->size() + tail.steps.size(), whole.size());
                // With the turn's own step after them, the older ones go first.
                MemorySteps memory = std::move(tail.steps);
                // Stands for a step the running turn added while the older ones were missing. It
                // must still be last after the join, and it is not part of the built count.
                memory.emplace_back(MemoryStep::Task{"the current task", {}});
                prepend_older_steps(memory, std::move(*older), tail.older->built);
                MemorySteps expected = whole;
                expected.emplace_back(MemoryStep::Task{"the current task", {}});
                // The readable comparison comes first so that a failure shows which step differs.
                // The full equality after it covers the fields that describe leaves out, such as
                // reasoning and call ids.
                EXPECT_EQ(describe(memory), describe(expected));
                EXPECT_TRUE(memory == expected);
            }
        // Steps that would all be built leave nothing out.
        RestoredTail all = restore_memory_tail(stores::MessageList(messages), leave_out, whole_chars + 1);
        EXPECT_FALSE(all.older);
        EXPECT_TRUE(all.steps == whole);
    }
}

// Each message's measure is the history text's size of the steps the
// rebuild makes of it, and marks the messages that hold a compaction part.
TEST(Rebuild, MessageSizeIsThatOfItsSteps)
{
    // An empty list of summarised steps: the size of a message is taken with all its steps, even
    // for the reply that holds the compaction.
    static const std::vector<uint64_t> kNone;
    for (bool compacted : {false, true})
        for (const auto& m : varied_history(compacted)) {
            SCOPED_TRACE(m.id);
            MemorySteps steps;
            // Queued messages and roles other than user and assistant keep an empty step list, so
            // their expected size is zero.
            if (m.role == "user" && !m.queued)
                steps.emplace_back(MemoryStep::Task{m.content, {}});
            else if (m.role == "assistant")
                steps = memory_steps_from_parts(m.parts, m.content, kNone);
            loop_control::HistorySize size;
            for (const auto& step : steps) {
                size.chars += loop_control::history_text_size(step).chars;
                size.lines += loop_control::history_text_size(step).lines;
            }
            const stores::MessageSize measured = message_history_size(m);
            EXPECT_EQ(measured.chars, size.chars);
            EXPECT_EQ(measured.lines, size.lines);
            // The mark depends on the compaction part alone. Only a12 has one, and only in the
            // compacted history.
            EXPECT_EQ(measured.marks, compacted && m.id == "a12" ? 1u : 0u);
        }
}

// The sizes the store keeps of a session's messages follow every change the
// session goes through: after each, the older part's size that a turn sums
// is that of the whole memory rebuilt from the messages, and the older steps
// built later make the whole memory, in the store that made the changes and
// in one that reads the session anew.
TEST(Rebuild, KeptSizesFollowEveryChangeOfTheSession)
{
    struct Change {
        enum Kind { Add, Queued, Content, Parts, Compaction, Truncate, Cancel, Reread } kind;
        // Add: the role; else the message, by its place from the end (0:
        // the newest).
        std::string role;
        // Counted from the end, because the store hands out its own ids and the number of messages
        // changes from one change to the next.
        size_t back = 0;
        std::string text;
    };
    using C = Change;
    // The history starts with 84 messages, so places can be worked out from the end. In the last
    // case, 7 back is the reply of turn 37 and gets the compaction; 8 back is that turn's task,
    // and truncating there removes both, so the memory must go back to starting at the first
    // message.
    const std::vector<std::pair<const char*, std::vector<Change>>> cases = {
        {"a turn appends its task and its reply, then fills the reply",
         {{C::Add, "user", 0, "go on"},
          {C::Add, "assistant", 0, ""},
          {C::Content, "", 0, "done it"},
          {C::Parts, "", 0, "the reply's text"}}},
        {"an old message edited, then its parts replaced",
         {{C::Content, "", 30, "edited long ago"}, {C::Parts, "", 31, std::string(2000, 'p')}}},
        {"a compaction part added to a reply, then a newer one",
         {{C::Compaction, "", 9, "u"}, {C::Add, "user", 0, "next"}, {C::Compaction, "", 3, "t"}}},
        {"a compaction whose summary is blank is passed over",
         {{C::Compaction, "", 9, "u"}, {C::Compaction, "", 3, "blank"}}},
        {"a message queued, unqueued, then its queued copy cancelled",
         {{C::Add, "user", 0, "later"},
          {C::Queued, "", 0, "yes"},
          {C::Queued, "", 0, "no"},
          {C::Add, "user", 0, "later still"},
          {C::Queued, "", 0, "yes"},
          {C::Cancel, "", 0}}},
        {"truncated, then written on",
         {{C::Truncate, "", 12}, {C::Add, "user", 0, "again"}, {C::Add, "assistant", 0, "answered"}}},
        {"read anew, then changed",
         {{C::Reread},
          {C::Content, "", 20, "after the read"},
          {C::Add, "user", 0, "more"},
          {C::Reread},
          {C::Truncate, "", 5}}},
        {"a compaction read anew, then truncated away",
         {{C::Compaction, "", 7, "u"}, {C::Reread}, {C::Truncate, "", 8}}},
    };
    for (const auto& [name, changes] : cases) {
        SCOPED_TRACE(name);
        // Declared before the store, so the directory is still there when the store is destroyed
        // at the end of the case.
        test::TempDir dir;
        // The measure has to be handed to every store that is opened, since a reopened one is a
        // new object that knows nothing of the last one's setting.
        auto open = [&] {
            auto store = std::make_unique<stores::SessionStore>(dir.path() / "sessions");
            store->measure_messages_with(&message_history_size);
            return store;
        };
        auto store = open();
        const std::string sid = store->create_session("Long", "", "")->id;
        // The ids the store gave out, in message order. Each change below must update this list in
        // the same way as the session, or later places would point at the wrong message.
        std::vector<std::string> ids;
        for (const auto& m : varied_history(false)) {
            auto added = store->add_message(sid, m.role, m.content, m.parts);
            ASSERT_TRUE(added);
            ids.push_back(added->id);
            // add_message is not given the queued flag, so a second call sets it, as the session
            // would see it happen.
            if (m.queued)
                ASSERT_TRUE(store->update_message(sid, added->id, {{"queued", Json(true)}}));
        }
        // Holds the store variable by reference, so after a reread it looks at the newly opened
        // store.
        auto check = [&](const std::string& step) {
            SCOPED_TRACE(step);
            // A return or a failed ASSERT in here leaves only this inner function, and the
            // remaining changes of the case still run.
            store->with_message_list(sid, [&](const stores::MessageList& list) {
                const auto& messages = list.items();
                const auto leave_out = current_task_position(messages);
                const MemorySteps whole = restore_memory_from_messages(messages, leave_out);
                // Asking for a single character keeps the tail as short as possible, so nearly the
                // whole sum comes from the kept sizes, and a stale one shows up.
                RestoredTail tail = restore_memory_tail(list, leave_out, 1);
                if (!tail.older) {
                    EXPECT_TRUE(tail.steps == whole);
                    return;
                }
                EXPECT_EQ(whole_history_chars(*tail.older, tail.steps), loop_control::history_text_chars(whole));
                auto older = restore_older_steps(messages, leave_out, *tail.older);
                ASSERT_TRUE(older);
                prepend_older_steps(tail.steps, std::move(*older), tail.older->built);
                EXPECT_EQ(describe(tail.steps), describe(whole));
            });
        };
        // The sizes are summed once before any change, so that the changes meet sizes already in
        // use.
        check("as written");
        for (size_t i = 0; i < changes.size(); ++i) {
            const Change& c = changes[i];
            // A copy, since some of the changes below grow or shrink ids while the id is still
            // needed.
            const std::string at = c.back < ids.size() ? ids[ids.size() - 1 - c.back] : std::string();
            switch (c.kind) {
            case C::Add: {
                auto added = store->add_message(sid, c.role, c.text, {});
                ASSERT_TRUE(added);
                ids.push_back(added->id);
                break;
            }
            case C::Queued: ASSERT_TRUE(store->update_message(sid, at, {{"queued", Json(c.text == "yes")}})); break;
            case C::Content: ASSERT_TRUE(store->update_message(sid, at, {{"content", Json(c.text)}})); break;
            case C::Parts:
                ASSERT_TRUE(store->update_message(sid, at, {{"parts", Json::array({text(1, c.text)})}}));
                break;
            case C::Compaction: {
                auto m = store->get_message(sid, at);
                ASSERT_TRUE(m);
                // An update replaces the whole parts array, so the existing parts are copied over
                // and the compaction goes in last.
                Json parts = Json::array();
                for (const auto& p : m->parts)
                    parts.push_back(p);
                // The tail is the message just before the one that gets the compaction, hence one
                // place further back. The target must not be the first message.
                const std::string tail = ids[ids.size() - 2 - c.back];
                parts.push_back(compaction(c.text == "blank" ? "  " : "summary " + c.text, tail, Json::array({1})));
                ASSERT_TRUE(store->update_message(sid, at, {{"parts", parts}}));
                break;
            }
            case C::Truncate: {
                ASSERT_TRUE(store->truncate_messages(sid, at));
                // The named message goes as well as those after it: with 84 messages and 12 back,
                // 71 stay.
                ids.resize(ids.size() - 1 - c.back);
                break;
            }
            case C::Cancel:
                ASSERT_TRUE(store->cancel_queued_message(sid, at));
                ids.erase(ids.end() - 1 - static_cast<std::ptrdiff_t>(c.back));
                break;
            case C::Reread:
                // The old store is closed before the new one opens the same directory, so the new
                // one has only the files to go by.
                store.reset();
                store = open();
                break;
            }
            check(fmt::format("after change {}", i));
        }
    }
}

// An older part may be built only from the messages its tail was taken from. If they have changed,
// the result must be empty, as joining would repeat or lose steps.
TEST(Rebuild, OlderStepsOfChangedMessagesAreNotBuilt)
{
    auto messages = varied_history(false);
    const auto leave_out = current_task_position(messages);
    RestoredTail tail = restore_memory_tail(stores::MessageList(messages), leave_out, 5'000);
    ASSERT_TRUE(tail.older);
    // Shows that the unchanged messages are accepted, so the refusals below are due to the changes
    // alone.
    EXPECT_TRUE(restore_older_steps(messages, leave_out, *tail.older));
    // A message before the first built one was removed: they no longer meet.
    auto removed = messages;
    // The task position is worked out again after the removal, since every later message has moved
    // down by one.
    removed.erase(removed.begin());
    EXPECT_FALSE(restore_older_steps(removed, current_task_position(removed), *tail.older));
    // A compaction came meanwhile: the older part is another one.
    auto compacted = messages;
    // Position 5 is the reply of turn 2. The tail was taken without a summary, while a rebuild now
    // would start with one.
    compacted[5].parts.push_back(compaction("new summary", "u2"));
    EXPECT_FALSE(restore_older_steps(compacted, current_task_position(compacted), *tail.older));
}

}  // namespace
}  // namespace pelunox::agent::memory_rebuild
