#pragma once
// The two deciding nodes: route.time (weekdays and a time-of-day window on
// the local clock) and route.condition (a context variable tested against a
// regular expression). Each answers "in" or "out" and never fails.

#include <ctime>
#include <string>

#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"

namespace pelunox::workflow_engine {

// `local` is the current local time (Clock::local_time).
std::string time_route(const models::Node& node, const std::tm& local);
std::string condition_route(const models::Node& node, const ContextBag& context);

}  // namespace pelunox::workflow_engine
