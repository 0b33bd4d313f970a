#pragma once
// The plugin manager's own lines: progress on standard output, trouble on
// standard error, each written whole with its line end.

#include <string_view>

namespace pelunox::plugins {

void say_out(std::string_view line);
void say_err(std::string_view line);

}  // namespace pelunox::plugins
