#pragma once
// Condenses pytest's console output: one count line, the expected-failure
// outcomes and a short numbered list of failures and errors with a few
// telling lines each. Errors (collection errors, fixture errors) are counted
// and listed: a run with errors never reads as a pass.

#include <string>
#include <string_view>

namespace pelunox::condense::pytest_cmd {

std::string filter_pytest_output(std::string_view output);

}  // namespace pelunox::condense::pytest_cmd
