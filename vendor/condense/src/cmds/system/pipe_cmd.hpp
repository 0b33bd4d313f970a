#pragma once
// Chooses a condensing filter from the shape of a command's output alone
// (its first 1024 bytes), and the small filters that have no module of their
// own: grep-style match lists, path lists, the vitest and go test adapters
// and the identity filter.

#include <string>
#include <string_view>

namespace pelunox::condense::pipe_cmd {

// A filter: the whole output text in, the condensed text out. Never fails.
using Filter = std::string (*)(std::string_view);

Filter auto_detect_filter(std::string_view output);

std::string grep_wrapper(std::string_view output);
std::string find_wrapper(std::string_view output);
std::string vitest_wrapper(std::string_view output);
std::string go_test_wrapper(std::string_view output);
std::string identity_filter(std::string_view output);

// The PHPUnit banner credit that rule 3 of the detection looks for.
inline constexpr std::string_view kPhpunitCredit = "by Sebastian Bergmann and contributors";

}  // namespace pelunox::condense::pipe_cmd
