#pragma once
// A numbered plan for a step-by-step browser agent, with its current item,
// rendered as a checklist. Moving the current item forward marks the items
// passed as done; only a new plan replaces done and skipped items.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::browser_agent::plan_tracker {

enum class PlanItemStatus { pending, current, done, skipped };

// "[ ]", "[>]", "[x]" or "[-]".
const char* marker(PlanItemStatus status);

struct PlanItem {
    std::string text;
    PlanItemStatus status = PlanItemStatus::pending;
};

struct PlanTracker {
    std::optional<std::vector<PlanItem>> items;
    size_t current = 0;
    std::optional<size_t> plan_set_at_step;

    void update_plan(const std::vector<std::string>& texts, size_t step_number);
    void set_current_item(size_t index);
    // One line per item, "[marker] index: text"; nothing before a plan.
    std::optional<std::string> render() const;
};

}  // namespace pelunox::browser_agent::plan_tracker
