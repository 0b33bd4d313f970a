#pragma once
// Reading compiler, linter and type-checker output of the one-line form
// "file:line:col: message" into diagnostics; every other line is skipped.

#include <string_view>
#include <vector>

#include "debug/records.hpp"

namespace pelunox::debug::oracles {

std::vector<Diagnostic> parse_diagnostics(std::string_view output);

}  // namespace pelunox::debug::oracles
