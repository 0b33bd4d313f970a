#pragma once
// The cli role: `pelunox cli [subcommand] [flags]`. cli::run looks the first
// word up among the subcommands and the help and version words, else parses
// the flags of a one-shot request; dispatch_subcommand runs the words of a
// typed slash command; repl is the line REPL. Standard output carries only
// content; everything around it goes to standard error.

#include <string>
#include <vector>

#include "cli/state_source.hpp"

namespace pelunox::cli {

// `states` gives every command of the run its application state.
int run(const std::vector<std::string>& words, StateSource states);
int dispatch_subcommand(const std::vector<std::string>& words);
// True when run() answers the words with no application state and no
// manager: the help and version words, and a one-shot request that asks for
// help, names a flag the cli does not know or holds no prompt.
bool answers_alone(const std::vector<std::string>& words);
int repl();

namespace cmd {
// The full-screen chat: the widget interface, or its fallback screen.
int cmd_app(const std::vector<std::string>& words);
}  // namespace cmd

}  // namespace pelunox::cli
