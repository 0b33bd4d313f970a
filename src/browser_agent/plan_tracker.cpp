#include "browser_agent/plan_tracker.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pelunox::browser_agent::plan_tracker {

const char* marker(PlanItemStatus status)
{
    switch (status) {
    case PlanItemStatus::pending:
        return "[ ]";
    case PlanItemStatus::current:
        return "[>]";
    case PlanItemStatus::done:
        return "[x]";
    case PlanItemStatus::skipped:
        return "[-]";
    }
    return "[ ]";
}

void PlanTracker::update_plan(const std::vector<std::string>& texts, size_t step_number)
{
    std::vector<PlanItem> plan;
    for (const auto& text : texts)
        plan.push_back(PlanItem{text, PlanItemStatus::pending});
    if (!plan.empty())
        plan.front().status = PlanItemStatus::current;
    items = std::move(plan);
    current = 0;
    plan_set_at_step = step_number;
}

void PlanTracker::set_current_item(size_t index)
{
    if (!items)
        return;
    auto& plan = *items;
    index = plan.empty() ? 0 : std::min(index, plan.size() - 1);
    for (size_t i = current; i < index && i < plan.size(); ++i)
        if (plan[i].status == PlanItemStatus::pending || plan[i].status == PlanItemStatus::current)
            plan[i].status = PlanItemStatus::done;
    if (index < plan.size())
        plan[index].status = PlanItemStatus::current;
    current = index;
}

std::optional<std::string> PlanTracker::render() const
{
    if (!items)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < items->size(); ++i) {
        if (i > 0)
            out += '\n';
        out += fmt::format("{} {}: {}", marker((*items)[i].status), i, (*items)[i].text);
    }
    return out;
}

}  // namespace pelunox::browser_agent::plan_tracker
