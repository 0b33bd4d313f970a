#include "plugins/say.hpp"

#include "core/log_file.hpp"

namespace pelunox::plugins {

// Log lines with their time and level where standard error is a log (the
// manager's), as they stand on the terminal front end's.
void say_out(std::string_view line) { log::message_line(line, log::Level::Info, false); }
void say_err(std::string_view line) { log::message_line(line, log::Level::Warn, false); }

}  // namespace pelunox::plugins
