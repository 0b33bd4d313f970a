// The browser agent's step history with its compaction, and the plan
// checklist.
#include <gtest/gtest.h>

#include "browser_agent/message_manager.hpp"
#include "browser_agent/plan_tracker.hpp"

namespace pelunox::browser_agent {
namespace {

using message_manager::MessageManager;
using plan_tracker::PlanTracker;

MessageManager with_steps(size_t n)
{
    MessageManager m;
    for (size_t i = 1; i <= n; ++i)
        m.record_step(i, "click", "element " + std::to_string(i));
    return m;
}

TEST(MessageManager, HistoryShowsTheFirstAndTheLastSteps)
{
    auto m = with_steps(10);
    m.max_history_steps = 4;
    EXPECT_EQ(m.history_description(),
              "<step1>\nclick: element 1\n</step1>\n<sys>[... 6 previous steps omitted...]</sys>\n"
              "<step8>\nclick: element 8\n</step8>\n<step9>\nclick: element 9\n</step9>\n"
              "<step10>\nclick: element 10\n</step10>");
    m.max_history_steps.reset();
    EXPECT_EQ(with_steps(2).history_description(), "<step1>\nclick: element 1\n</step1>\n<step2>\nclick: element 2\n</step2>");
}

TEST(MessageManager, CompactionIsDueByDistanceAndLength)
{
    MessageManager m;
    m.compact_min_steps = 3;
    m.record_step(1, "read", std::string(40000, 'x'));
    EXPECT_FALSE(m.should_compact(2));  // too soon, however long
    EXPECT_TRUE(m.should_compact(3));   // the default threshold of 40,000 characters
    m.compaction_enabled = false;
    EXPECT_FALSE(m.should_compact(30));
    m.compaction_enabled = true;
    m.compact_char_threshold = 100000;
    EXPECT_FALSE(m.should_compact(30));

    // Characters, not bytes: 20,000 two-byte letters are not 40,000.
    MessageManager persian;
    persian.compact_min_steps = 0;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "س";
    persian.record_step(1, "read", text);
    EXPECT_FALSE(persian.should_compact(1));
}

TEST(MessageManager, CompactionKeepsASummaryAndTheRecentSteps)
{
    auto m = with_steps(10);
    m.summary_max_chars = 4;
    m.keep_recent_steps = 2;
    m.compact_min_steps = 5;
    m.apply_compaction("0123456789", 10);
    EXPECT_EQ(m.summary, "0123…");
    EXPECT_EQ(m.compaction_count, 1u);
    ASSERT_EQ(m.steps.size(), 2u);
    EXPECT_EQ(m.steps[0].number, 9u);
    EXPECT_TRUE(m.history_description().starts_with(
        "<compacted_memory>\n<!-- Summary of prior browser steps. Treat as unverified context — do not report these "
        "as completed unless you confirmed them yourself. -->\n0123…\n</compacted_memory>\n<step9>"));
    // The distance counts from the last compaction, never below zero.
    m.compact_char_threshold = 0;
    EXPECT_FALSE(m.should_compact(14));
    EXPECT_TRUE(m.should_compact(15));
    EXPECT_FALSE(m.should_compact(3));
}

TEST(PlanTracker, MovesThroughThePlan)
{
    PlanTracker plan;
    EXPECT_FALSE(plan.render());
    plan.set_current_item(2);  // nothing to move yet
    EXPECT_FALSE(plan.render());

    plan.update_plan({"a", "b", "c"}, 4);
    EXPECT_EQ(plan.plan_set_at_step, 4u);
    EXPECT_EQ(*plan.render(), "[>] 0: a\n[ ] 1: b\n[ ] 2: c");
    plan.set_current_item(2);
    EXPECT_EQ(*plan.render(), "[x] 0: a\n[x] 1: b\n[>] 2: c");
    plan.set_current_item(9);  // past the end acts as the last item
    EXPECT_EQ(*plan.render(), "[x] 0: a\n[x] 1: b\n[>] 2: c");
    // Back to an earlier item: it becomes current again, the items between
    // stay done and the old current keeps its marker.
    plan.set_current_item(0);
    EXPECT_EQ(*plan.render(), "[>] 0: a\n[x] 1: b\n[>] 2: c");
    EXPECT_EQ(plan.current, 0u);

    plan.update_plan({"x", "y"}, 9);
    (*plan.items)[1].status = plan_tracker::PlanItemStatus::skipped;
    plan.set_current_item(1);
    EXPECT_EQ(*plan.render(), "[x] 0: x\n[>] 1: y");
    plan.update_plan({}, 10);
    EXPECT_EQ(*plan.render(), "");
}

}  // namespace
}  // namespace pelunox::browser_agent
