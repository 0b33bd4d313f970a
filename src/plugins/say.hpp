#pragma once
// The plugin manager's own lines, each written whole with its line end.
// Both progress and trouble go to standard error: standard output belongs
// to what a command produces (the terminal front end runs plugins in its
// own process, and scripts read its output).

#include <string_view>

namespace pelunox::plugins {

void say_out(std::string_view line);
void say_err(std::string_view line);

}  // namespace pelunox::plugins
