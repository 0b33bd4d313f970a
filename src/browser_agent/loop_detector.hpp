#pragma once
// Notices when the agent keeps doing the same thing in the browser without
// effect: how often one (normalised) action recurs among the last twenty,
// and how many page reads in a row returned the same page. The note it
// gives is advice appended to the observation; it never blocks an action.
// One detector belongs to one turn; its owner serialises access.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::browser_agent {

namespace loop_detector {

// The text an action is hashed by: click, input, scroll, search and
// navigate take their own short forms, any other action is its name and
// its non-null arguments as compact JSON sorted by key.
std::string normalize_action_for_hash(std::string_view action, const Json& params);

// First 12 lowercase hex digits of the SHA-256 of the normalised text.
std::string compute_action_hash(std::string_view action, const Json& params);

}  // namespace loop_detector

struct PageFingerprint {
    std::string url;
    // First 16 lowercase hex digits of the SHA-256 of the page content.
    std::string content_hash;
    std::size_t element_count = 0;

    static PageFingerprint from_browser_state(std::string_view url, std::string_view content,
                                              std::size_t element_count);
    bool operator==(const PageFingerprint&) const = default;
};

class ActionLoopDetector {
public:
    static constexpr std::size_t kPagesKept = 5;

    void record_action(std::string_view action, const Json& params);
    void record_page_state(std::string_view url, std::string_view content, std::size_t element_count);
    std::optional<std::string> get_nudge_message() const;
    bool has_nudge() const { return get_nudge_message().has_value(); }

    std::size_t max_repeats() const { return max_repeats_; }
    std::size_t unchanged_streak() const { return unchanged_streak_; }
    std::size_t window() const { return window_; }

private:
    std::deque<std::string> recent_actions_;
    std::deque<PageFingerprint> recent_pages_;
    std::size_t window_ = 20;
    std::size_t max_repeats_ = 0;
    std::size_t unchanged_streak_ = 0;
};

// What the turn does after a native `browser` call produced its
// observation: records the call (not a handoff), records the page for
// read, open, tab_new and snapshot, and appends "[loop-watch]" with the
// note when there is one.
void watch_browser_call(ActionLoopDetector& detector, const Json& args, std::string& observation);

}  // namespace pelunox::browser_agent
