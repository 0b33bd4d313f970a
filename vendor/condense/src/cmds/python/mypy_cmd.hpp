#pragma once
// Condenses mypy's output: one short line per diagnostic, grouped by file
// (files with the most diagnostics first), note lines attached to the
// diagnostic they explain, the most frequent error codes named.

#include <string>
#include <string_view>

namespace pelunox::condense::mypy_cmd {

std::string filter_mypy_output(std::string_view output);

}  // namespace pelunox::condense::mypy_cmd
