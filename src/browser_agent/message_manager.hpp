#pragma once
// The history of a step-by-step browser agent as the model sees it: the
// steps taken, with older steps folded into a summary once the history
// grows too long. The summary is presented as unverified memory; writing it
// (for example with a model call) is the caller's business.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::browser_agent::message_manager {

struct BrowserStep {
    std::string label;
    std::string detail;
    uint64_t number = 0;

    // "<stepN>\nlabel: detail\n</stepN>"
    std::string render() const;
};

// A history this long (in characters) is due for compaction unless the
// manager says otherwise.
inline constexpr size_t kDefaultCompactCharThreshold = 40000;

struct MessageManager {
    bool compaction_enabled = true;
    size_t compact_min_steps = 10;
    std::optional<size_t> compact_char_threshold;
    size_t summary_max_chars = 6000;
    size_t keep_recent_steps = 6;
    std::optional<size_t> max_history_steps;
    std::vector<BrowserStep> steps;
    std::optional<std::string> summary;
    std::optional<size_t> last_compaction_step;
    uint64_t compaction_count = 0;

    void record_step(uint64_t number, std::string label, std::string detail);
    // Whether enough steps passed since the last compaction and the history
    // text reached the threshold.
    bool should_compact(size_t step_number) const;
    // Keeps the summary (cut to summary_max_chars) and only the newest
    // keep_recent_steps steps.
    void apply_compaction(std::string summary_text, size_t step_number);
    std::string history_description() const;
};

}  // namespace pelunox::browser_agent::message_manager
