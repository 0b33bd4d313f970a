#pragma once
// The task controller: a short second model call that judges whether the
// agent is still on course toward the turn's goal, the verdict it gives
// (Review), and repetition control, which decides after every continuing
// action step whether the model is steered, stopped or left alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/agent_memory.hpp"
#include "agent/repetition_control.hpp"
#include "core/awaitable.hpp"

namespace pelunox::agent {

class AgentRun;

struct Review {
    struct Complete {
        bool operator==(const Complete&) const = default;
    };
    struct Continue {
        bool operator==(const Continue&) const = default;
    };
    struct Steer {
        std::string instruction;
        bool operator==(const Steer&) const = default;
    };
    struct Stop {
        std::string reason;
        bool operator==(const Stop&) const = default;
    };
    std::variant<Complete, Continue, Steer, Stop> value = Continue{};

    Review() = default;
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Review>)
    Review(T v) : value(std::move(v))
    {
    }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* get_if() const { return std::get_if<T>(&value); }
    bool operator==(const Review&) const = default;
};

// Whole time a controller (or goal-inference) call may take.
inline constexpr std::chrono::seconds kAdvisoryCallLimit{20};

// Reads the controller's answer as a verdict. A verdict word at the start of
// the trimmed answer decides ("COMPLETE", "CONTINUE", "STOP:" + reason,
// "STEER" + instruction; leading list markers skipped). Otherwise the words
// are looked for anywhere, "COMPLETE" only as a word of its own that is not
// negated ("INCOMPLETE", "NOT COMPLETE" and "not COMPLETE" do not count),
// then "STOP:", then "STEER". Anything else is Continue. Empty reasons and
// instructions get "no progress toward the goal" and "Get back on track
// toward the goal.".
Review parse_review(std::string_view answer);

// The text injected into the next step for a verdict, or nothing; Complete
// and Stop set `wrap_up` (never cleared).
std::optional<std::string> apply_review(Review review, uint64_t step, bool& wrap_up);

// The controller prompt (fixed text around the goal, the step count, the
// recent steps cut to 1500 characters and the latest action cut to 1200).
std::string controller_prompt(std::string_view goal, uint64_t step, std::string_view recent_steps,
                              std::string_view latest_action);

// Asks the controller. Continue without a call before step 2 or with an
// empty goal; Continue for every failure and after kAdvisoryCallLimit.
// Ollama providers get the prompt alone, non-streamed; every other provider
// gets it after the turn's full request context and tool list, streamed,
// with thinking off. Records nothing.
Awaitable<Review> review_step(AgentRun& run, std::string latest_action, std::string recent_steps, uint64_t step);

// Repetition control of one continuing action step: steers the model off a
// signature seen three times in the last six steps (stops it when it goes on
// with the steered one), else asks the controller and counts its Steer
// verdicts (the fourth in a row stops). Writes `stall_reason` when it stops.
Awaitable<Review> control_step(AgentRun& run, const MemoryStep& step, std::string action_summary, LoopTracker& tracker,
                               uint64_t& steer_count, std::optional<std::string>& stall_reason, uint64_t step_number);

}  // namespace pelunox::agent
