#include "agent/compact/compact_memory.hpp"

#include <algorithm>
#include <span>

#include "agent/agent_text.hpp"
#include "agent/repetition_control.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::agent::compaction {

namespace {

size_t step_size(const MemoryStep& step)
{
    return loop_control::history_text_chars(step);
}

uint64_t step_number(const MemoryStep& step)
{
    if (const auto* a = step.get_if<MemoryStep::Action>())
        return a->step;
    if (const auto* c = step.get_if<MemoryStep::ToolCalls>())
        return c->step;
    if (const auto* b = step.get_if<MemoryStep::ProviderBlocks>())
        return b->step;
    return 0;
}

}  // namespace

bool due(uint64_t tokens, uint64_t window)
{
    return window != 0 && static_cast<double>(window) * 0.7 <= static_cast<double>(tokens);
}

std::optional<Plan> plan(const MemorySteps& steps)
{
    size_t t = steps.size();
    for (size_t i = steps.size(); i-- > 0;)
        if (steps[i].is<MemoryStep::Task>()) {
            t = i;
            break;
        }
    if (t == steps.size())
        return std::nullopt;

    // One reading of the steps before the task gives both what they hold
    // (a summary left out) and the size of their whole text, which is what
    // would be summarised when the cut falls at the task.
    size_t earlier = 0;
    loop_control::HistorySize before_task;
    for (size_t i = 0; i < t; ++i) {
        const loop_control::HistorySize size = loop_control::history_text_size(steps[i]);
        before_task.chars += size.chars;
        before_task.lines += size.lines;
        if (!steps[i].is<MemoryStep::Summary>() && size.lines != 0)
            earlier += size.chars + size.lines - 1;
    }

    Plan p;
    p.task_index = t;
    p.in_turn = t == 0 || earlier < kInTurnEarlierLimit;
    if (p.in_turn) {
        // At least two steps after the task, and at least one of them before
        // the cut.
        if (steps.size() < t + 3)
            return std::nullopt;
        size_t cut = steps.size() - 1;
        size_t total = step_size(steps[cut]);
        for (size_t i = steps.size() - 1; i-- > t + 1;) {
            total += step_size(steps[i]);
            if (total > kKeepBudget)
                break;
            cut = i;
        }
        if (cut <= t + 1)
            return std::nullopt;
        p.cut = cut;
        p.prefix_end = cut;
    } else {
        p.cut = t;
        p.prefix_end = t;
    }

    // Read in place: of a long prefix only the newest steps are copied.
    const std::span<const MemoryStep> prefix(steps.data(), p.prefix_end);
    for (size_t i = prefix.size(); i-- > 0;)
        if (const auto* s = prefix[i].get_if<MemoryStep::Summary>()) {
            p.previous_summary = s->text;
            break;
        }
    const size_t whole_before_task = before_task.lines == 0 ? 0 : before_task.chars + before_task.lines - 1;
    const size_t prefix_chars = p.prefix_end == t ? whole_before_task : loop_control::history_text_chars(prefix);
    if (prefix_chars > kPrefixLimit)
        p.sent = loop_control::keep_recent_steps(prefix, kSendBudget);
    else
        p.sent.assign(prefix.begin(), prefix.end());
    return p;
}

std::optional<Applied> apply(MemorySteps& steps, const Plan& plan, const std::string& summary)
{
    const size_t t = plan.task_index;
    if (t >= steps.size() || !steps[t].is<MemoryStep::Task>())
        return std::nullopt;
    if (plan.in_turn && steps.size() < plan.cut)
        return std::nullopt;

    Applied applied;
    MemorySteps next;
    next.emplace_back(MemoryStep::Summary{summary});
    if (plan.in_turn) {
        for (size_t i = t + 1; i < plan.cut; ++i) {
            const MemoryStep& s = steps[i];
            if (s.is<MemoryStep::Action>() || s.is<MemoryStep::ToolCalls>() || s.is<MemoryStep::ProviderBlocks>())
                if (uint64_t n = step_number(s); n != 0 && std::find(applied.summarized_steps.begin(),
                                                                      applied.summarized_steps.end(),
                                                                      n) == applied.summarized_steps.end())
                    applied.summarized_steps.push_back(n);
        }
        next.emplace_back(MemoryStep::Task{steps[t].get_if<MemoryStep::Task>()->task, {}});
        for (size_t i = plan.cut; i < steps.size(); ++i)
            next.push_back(std::move(steps[i]));
    } else {
        for (size_t i = t; i < steps.size(); ++i)
            next.push_back(std::move(steps[i]));
    }
    steps = std::move(next);
    return applied;
}

}  // namespace pelunox::agent::compaction
