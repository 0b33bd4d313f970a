#pragma once
// The vitest output parser: vitest's JSON report (also inside mixed output),
// else its text summary, else the text itself, capped.

#include <string_view>

#include "condense/src/parser/test_result.hpp"

namespace pelunox::condense::vitest_cmd {

struct VitestParser {
    static parser::ParseResult<parser::TestResult> parse(std::string_view output);
};

}  // namespace pelunox::condense::vitest_cmd
