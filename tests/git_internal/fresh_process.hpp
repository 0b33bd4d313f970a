// For the tests of what loads libgit2: whether this process has it mapped,
// and the same test asked again of a new process of this program, whose
// start has not loaded it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {

inline bool maps_libgit2() { return test::read_text("/proc/self/maps").find("libgit2") != std::string::npos; }

// Runs the test named (Suite.Name) alone in a new process and expects it to
// pass there; for a test that finds the library already loaded by another
// test of this process.
inline void expect_passes_in_a_fresh_process(const std::string& test)
{
    ASSERT_EQ(std::getenv("PELUNOX_TEST_FRESH_PROCESS"), nullptr) << "a new process maps the library at its start";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "PELUNOX_TEST_FRESH_PROCESS=1 '" + self + "' --gtest_filter=" + test + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run " << command << " to see why";
}

using test::answer_of_a_child;

}  // namespace pelunox::git_internal::testing
