#pragma once
// The static table of command families the condenser knows (86 rows), its
// two compiled forms, and the single-purpose patterns that normalise a
// command before it is matched. Everything is compiled once, on first use,
// and shared read-only.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "condense/src/core/regex.hpp"

namespace pelunox::condense::rules {

enum class CondenseStatus { Existing, Passthrough, NotSupported };

struct CondenseRule {
    std::string_view pattern;
    std::string_view condense_cmd;
    std::vector<std::string> rewrite_prefixes;
    std::string_view category;
    std::vector<std::pair<std::string_view, double>> subcmd_savings;
    std::vector<std::pair<std::string_view, CondenseStatus>> subcmd_status;
    double savings_pct;
    bool allow_as_pipe_final;
};

// RULES, rows 0 to 85.
const std::vector<CondenseRule>& table();
// COMPILED: the row patterns compiled one by one, in row order.
const std::vector<Regex>& compiled();
// PATTERN_SET: the numbers of all rows whose pattern matches, ascending.
std::vector<size_t> matching_rows(std::string_view command);

const Regex& line_continuation_re();
const Regex& env_prefix_re();
const Regex& git_global_opt_re();
const Regex& head_n_re();
const Regex& head_lines_re();
const Regex& tail_n_re();
const Regex& tail_n_space_re();
const Regex& tail_lines_eq_re();
const Regex& tail_lines_space_re();

// The 15 runner forms of a tool word ("tsc", "npx tsc", "pnpm run tsc", ...),
// in ascending byte order.
std::vector<std::string> runner_forms(std::string_view word);

}  // namespace pelunox::condense::rules
