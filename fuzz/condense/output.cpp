// The condenser's output filters on arbitrary command output. The first
// line of the input is the command, the rest its output; every filter also
// reads the output directly. A filtered output is never longer in tokens
// than the output it replaces.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "condense/src/cmds/git/git_cmd.hpp"
#include "condense/src/cmds/go/go_cmd.hpp"
#include "condense/src/cmds/php/phpunit_cmd.hpp"
#include "condense/src/cmds/python/mypy_cmd.hpp"
#include "condense/src/cmds/python/pytest_cmd.hpp"
#include "condense/src/cmds/rust/cargo_build.hpp"
#include "condense/src/cmds/rust/cargo_cmd.hpp"
#include "condense/src/cmds/system/pipe_cmd.hpp"
#include "condense/src/core/text.hpp"
#include "condense/src/gates.hpp"
#include "fuzz_input.hpp"

namespace condense = pelunox::condense;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    std::string_view command = in.until('\n');
    std::string_view output = in.rest();

    auto filtered = condense::filter_output(command, output);
    fuzz::check(condense::estimate_tokens(filtered) <= condense::estimate_tokens(output),
                "a filtered output is no longer than the output");

    (void)condense::pipe_cmd::auto_detect_filter(output);
    (void)condense::pipe_cmd::grep_wrapper(output);
    (void)condense::pipe_cmd::find_wrapper(output);
    (void)condense::pipe_cmd::vitest_wrapper(output);
    (void)condense::pipe_cmd::go_test_wrapper(output);
    (void)condense::git_cmd::compact_diff(output, 50);
    (void)condense::git_cmd::filter_log_output(output, 20, 40);
    (void)condense::go_cmd::filter_go_test_json(output);
    (void)condense::phpunit_cmd::filter_phpunit_output(output);
    (void)condense::mypy_cmd::filter_mypy_output(output);
    (void)condense::pytest_cmd::filter_pytest_output(output);
    (void)condense::cargo_cmd::filter_cargo_test(output);
    (void)condense::cargo_cmd::extract_json_diagnostics(output);
    (void)condense::cargo_cmd::filter_cargo_build_labeled(output, "cargo build", 101);
    (void)condense::utils::strip_ansi(output);
    (void)condense::utils::from_utf8_lossy(output);
    return 0;
}
