/*
 * Checks how repeated browser actions are recognised and turned into a note for the agent. An
 * action and its parameters become a normalised text and a short hash; an ActionLoopDetector
 * counts similar actions among the last 20 and unchanged pages in a row, and watch_browser_call
 * feeds it from a tool call and appends its note to the output. A detector keeps its counts
 * between calls, so the cases make fresh ones and the order of calls within a case matters. Notes
 * are compared word for word, so a new wording needs new expectations.
 */
#include <gtest/gtest.h>

#include <string>

#include "browser_agent/loop_detector.hpp"

namespace pelunox::browser_agent {
namespace {

using loop_detector::compute_action_hash;
using loop_detector::normalize_action_for_hash;

TEST(LoopDetectorNormalize, FormsTable)
{
    struct Case {
        const char* action;
        Json params;
        const char* normalised;
    };
    // The "browser_" names map to short ones, "browser_fill" to "input" and "browser_open" to
    // "navigate", but plain "fill" and "open" take the general form of name and JSON. A target
    // given as the number 3 counts as missing. Typed text is trimmed and lower-cased, beyond ASCII
    // too, while a URL keeps its case.
    const Case cases[] = {
        {"click", {{"target", "3"}}, "click|3"},
        {"browser_click", {{"target", "[3]"}}, "click|[3]"},
        {"click", {{"target", 3}}, "click|"},
        {"input", {{"target", "5"}, {"text", "  Hello \u00a0"}}, "input|5|hello"},
        {"browser_fill", {{"target", "5"}, {"text", "\u00c9T\u00c9"}}, "input|5|\u00e9t\u00e9"},
        {"scroll", {{"target", "main"}}, "scroll|down|main"},
        {"browser_scroll", {{"direction", "up"}}, "scroll|up|"},
        {"search", {{"query", "Caf\u00c9 Menu"}}, "search|caf\u00e9 menu"},
        {"navigate", {{"url", "https://a.test/X"}}, "navigate|https://a.test/X"},
        {"browser_open", Json::object(), "navigate|"},
        {"open", {{"url", "u"}, {"operation", "open"}, {"n", nullptr}},
         R"(open|{"operation":"open","url":"u"})"},
        {"fill", Json::array({1, 2}), "fill|{}"},
        {"eval", {{"b", {{"z", 1}, {"a", 2}}}, {"a", true}}, R"(eval|{"a":true,"b":{"z":1,"a":2}})"},
    };
    // In the general form the top-level keys are sorted and null members dropped, but a nested
    // object keeps its own order, as with "z" before "a". Parameters that aren't an object count
    // as an empty one.
    for (const auto& c : cases)
        EXPECT_EQ(normalize_action_for_hash(c.action, c.params), c.normalised) << c.action << " " << c.params;
}

TEST(LoopDetectorNormalize, SameAndDifferentActions)
{
    EXPECT_EQ(compute_action_hash("input", {{"target", "1"}, {"text", "  Hello "}}),
              compute_action_hash("input", {{"target", "1"}, {"text", "hello"}}));
    EXPECT_EQ(compute_action_hash("scroll", {{"target", "x"}}),
              compute_action_hash("scroll", {{"target", "x"}, {"direction", "down"}}));
    EXPECT_EQ(compute_action_hash("fill", {{"a", 1}, {"b", "2"}}),
              compute_action_hash("fill", {{"b", "2"}, {"c", nullptr}, {"a", 1}}));
    // Brackets around a target are not stripped, so these two spellings count as different
    // actions.
    EXPECT_NE(compute_action_hash("click", {{"target", "3"}}), compute_action_hash("click", {{"target", "[3]"}}));
    // sha256("click|3"), first 12 hex digits
    std::string hash = compute_action_hash("click", {{"target", "3"}});
    EXPECT_EQ(hash.size(), 12u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The page hash has 16 hex digits, the action hash 12, so the two can't be compared with each
    // other.
    EXPECT_EQ(PageFingerprint::from_browser_state("", "", 0).content_hash, "e3b0c44298fc1c14");
}

TEST(LoopDetector, RepetitionWordingByCount)
{
    struct Case {
        int clicks;
        const char* wording;  // empty: no note
    };
    // The counts lie on and around the steps where the wording changes: 5, 8 and 12. The last row
    // makes 25 clicks but expects 20, because the window holds no more.
    const Case cases[] = {
        {4, ""},
        {5, "5 times in the last 20 actions. If this is intentional and making progress, carry on."},
        {7, "7 times in the last 20 actions. If this is intentional"},
        {8, "8 times in the last 20 actions. Are you still making progress with each attempt?"},
        {11, "11 times in the last 20 actions. Are you still making progress"},
        {12, "12 times in the last 20 actions. If you are making progress with each repetition, keep going."},
        {25, "20 times in the last 20 actions. If you are making progress with each repetition, keep going."},
    };
    for (const auto& c : cases) {
        ActionLoopDetector d;
        for (int i = 0; i < c.clicks; ++i)
            d.record_action("click", {{"target", "3"}});
        auto note = d.get_nudge_message();
        EXPECT_EQ(d.has_nudge(), note.has_value());
        if (std::string(c.wording).empty()) {
            EXPECT_FALSE(note) << c.clicks;
            continue;
        }
        ASSERT_TRUE(note) << c.clicks;
        EXPECT_TRUE(note->starts_with("Heads up: you have repeated a similar action ")) << *note;
        EXPECT_NE(note->find(c.wording), std::string::npos) << *note;
    }
}

TEST(LoopDetector, OldestActionLeavesTheWindow)
{
    ActionLoopDetector d;
    // Targets 0 to 20 are 21 different actions, so target 0 has already left the window of 20.
    for (int i = 0; i < 21; ++i)
        d.record_action("click", {{"target", std::to_string(i)}});
    EXPECT_EQ(d.max_repeats(), 1u);
    d.record_action("click", {{"target", "0"}});
    EXPECT_EQ(d.max_repeats(), 1u);  // the first click was dropped
    // The window still holds the earlier click on 5, so this one makes a pair.
    d.record_action("click", {{"target", "5"}});
    EXPECT_EQ(d.max_repeats(), 2u);
}

TEST(LoopDetector, UnchangedPagesAndBothParagraphs)
{
    ActionLoopDetector d;
    // The first page only sets what the next ones are compared with, so six equal pages give a
    // streak of 5.
    for (int i = 0; i < 6; ++i)
        d.record_page_state("", "same page", 9);
    EXPECT_EQ(d.unchanged_streak(), 5u);
    EXPECT_EQ(*d.get_nudge_message(),
              "The page content has not changed across 5 consecutive actions. Your actions might not be having the "
              "intended effect. It could be worth trying a different element or approach.");
    d.record_page_state("", "same page", 10);  // another length resets
    EXPECT_EQ(d.unchanged_streak(), 0u);
    EXPECT_FALSE(d.has_nudge());

    // The page with length 10 is already recorded, so all five rounds count as unchanged, and the
    // five clicks reach the first repetition step as well.
    for (int i = 0; i < 5; ++i) {
        d.record_page_state("", "same page", 10);
        d.record_action("click", {{"target", "3"}});
    }
    auto note = d.get_nudge_message();
    ASSERT_TRUE(note);
    auto gap = note->find("\n\n");
    ASSERT_NE(gap, std::string::npos);
    EXPECT_TRUE(note->starts_with("Heads up:"));
    EXPECT_TRUE(note->substr(gap + 2).starts_with("The page content has not changed across 5 "));
    EXPECT_EQ(note->find("\n\n", gap + 2), std::string::npos);
}

TEST(LoopDetector, WatchBrowserCall)
{
    ActionLoopDetector d;
    std::string obs;
    for (int i = 0; i < 5; ++i) {
        // The text is set anew in each round because the call may append a note to it. In the read
        // loop below, a leftover note would also become part of the page and make it look changed.
        obs = "Page text";
        watch_browser_call(d, {{"operation", "HANDOFF"}, {"reason", "login"}}, obs);
    }
    EXPECT_EQ(obs, "Page text");
    // A handoff isn't recorded at all, so waiting for the user never looks like a loop. The
    // capitals don't prevent that.
    EXPECT_EQ(d.max_repeats(), 0u);

    for (int i = 0; i < 6; ++i) {
        obs = "Page text";
        watch_browser_call(d, {{"operation", "Read"}}, obs);
    }
    EXPECT_EQ(d.unchanged_streak(), 5u);
    EXPECT_NE(obs.find("Page text\n\n[loop-watch] Heads up: you have repeated a similar action 6 times"),
              std::string::npos)
        << obs;
    EXPECT_NE(obs.find("\n\nThe page content has not changed across 5 consecutive actions."), std::string::npos);

    // A click records no page; only reads of the page count.
    ActionLoopDetector clicks;
    for (int i = 0; i < 6; ++i) {
        obs = "same";
        watch_browser_call(clicks, {{"operation", "click"}, {"target", "2"}}, obs);
    }
    EXPECT_EQ(clicks.unchanged_streak(), 0u);
    // The six clicks still count as repeated actions although their equal output was ignored.
    EXPECT_EQ(clicks.max_repeats(), 6u);
}

}  // namespace
}  // namespace pelunox::browser_agent
