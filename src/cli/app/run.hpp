#pragma once
// The entry of the full-screen chat: checks for a terminal, prepares the
// widget terminal and runs the event loop, or continues in the fallback
// screen when the widget terminal cannot be prepared (for one, a terminal
// that reports no size).

#include <string>

#include "chat/runtime.hpp"
#include "cli/model_config.hpp"

namespace pelunox::cli::term {
class Terminal;
}

namespace pelunox::cli::app {

class App;

int run(chat::ChatRuntime state, ModelConfig config, std::string cwd, std::string guard);

// Builds the App over the prepared widget terminal and runs the loop;
// (fall back, exit status) as event_loop returns them.
std::pair<bool, int> run_with_widgets(const chat::ChatRuntime& state, const ModelConfig& config, const std::string& cwd,
                                      const std::string& guard, term::Terminal& terminal);

// Runs the loop until the user quits (false, status) or drawing or waiting
// fails (true: fall back).
std::pair<bool, int> event_loop(term::Terminal& terminal, App& app);

}  // namespace pelunox::cli::app
