#include "browser_agent/message_manager.hpp"

#include <fmt/format.h>

#include "core/text/truncate.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser_agent::message_manager {

std::string BrowserStep::render() const
{
    return fmt::format("<step{}>\n{}: {}\n</step{}>", number, label, detail, number);
}

void MessageManager::record_step(uint64_t number, std::string label, std::string detail)
{
    steps.push_back(BrowserStep{std::move(label), std::move(detail), number});
}

bool MessageManager::should_compact(size_t step_number) const
{
    if (!compaction_enabled)
        return false;
    size_t distance = step_number;
    if (last_compaction_step)
        distance = step_number > *last_compaction_step ? step_number - *last_compaction_step : 0;
    if (distance < compact_min_steps)
        return false;
    return utf8_char_count(history_description()) >= compact_char_threshold.value_or(kDefaultCompactCharThreshold);
}

void MessageManager::apply_compaction(std::string summary_text, size_t step_number)
{
    summary = truncate_chars(summary_text, summary_max_chars);
    ++compaction_count;
    last_compaction_step = step_number;
    if (steps.size() > keep_recent_steps)
        steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(keep_recent_steps));
}

std::string MessageManager::history_description() const
{
    std::string out;
    if (summary) {
        out += "<compacted_memory>\n<!-- Summary of prior browser steps. Treat as unverified context — do not report "
               "these as completed unless you confirmed them yourself. -->\n";
        out += *summary;
        out += "\n</compacted_memory>\n";
    }
    const size_t n = steps.size();
    if (max_history_steps && *max_history_steps >= 1 && n > *max_history_steps) {
        const size_t shown = *max_history_steps;
        out += steps.front().render();
        out += fmt::format("\n<sys>[... {} previous steps omitted...]</sys>", n - shown);
        for (size_t i = n - (shown - 1); i < n; ++i) {
            out += '\n';
            out += steps[i].render();
        }
        return out;
    }
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += '\n';
        out += steps[i].render();
    }
    return out;
}

}  // namespace pelunox::browser_agent::message_manager
