#pragma once
// The agent's computer tool: thirteen operations that look at and drive the
// desktop. Every operation first passes the gate (the turn's interrupt, the
// user's consent, asked once per turn through Tools::questions, then a
// "computer_mode" start event), runs its blocking work on a worker thread
// under a time limit and ends with the matching end event. Coordinates are
// screenshot pixels, mapped to screen pixels by the latest screenshot's
// scale.
//
//   std::string answer = co_await computer::run(tools, "click", args, stop_turn);

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools::computer {

inline constexpr std::string_view kOperations =
    "screenshot,click,move,drag,scroll,type,key,windows,ui_tree,click_element,type_element,set_value,read_element";

// The operation (already lower-cased by the caller) with the tool call's
// argument object. `stop_turn`, when set, is what the stop chord does while
// the turn holds consent.
Awaitable<std::string> run(Tools tools, std::string operation, Json args, std::function<void()> stop_turn = {});

// A screenshot point as a screen point by the latest screenshot's scale.
struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
Result<ScreenPoint> map_shot_coords(const Tools& tools, double x, double y);

// Runs a blocking job on the worker pool for at most `limit`: its text, or
// nothing when the limit ran out. At the limit `job_stop` is set, so a job
// that reads it (typing, keys, drags) ends at its next step; its result is
// dropped.
Awaitable<std::optional<Result<std::string>>> run_within(std::function<Result<std::string>()> job,
                                                         std::chrono::milliseconds limit,
                                                         std::shared_ptr<std::atomic<bool>> job_stop,
                                                         std::string join_word);

}  // namespace pelunox::tools::computer
