#pragma once
// How the guard tells the user about a policy it could not take as written:
// a "[guard] ..." line on standard error and the backend error record.

#include <string_view>

namespace pelunox::guard {

void report_problem(std::string_view message);

}  // namespace pelunox::guard
