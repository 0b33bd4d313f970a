#pragma once
// The turn's watch over its browser calls (AgentRunContext::loop_detector),
// kept by the browser agent's action loop detector. The run loop serialises
// the calls under its own per-turn mutex.

#include <memory>

#include "agent/run_tools.hpp"

namespace pelunox::agent {

std::shared_ptr<ActionLoopWatch> make_browser_loop_watch();

}  // namespace pelunox::agent
