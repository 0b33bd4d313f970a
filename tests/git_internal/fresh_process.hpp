// For the tests of what loads libgit2: whether this process has it mapped,
// and the same test asked again of a new process of this program, whose
// start has not loaded it.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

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

// What `work` answers when run in a child of this process, so that what it
// loads stays the child's; empty when the child ended without answering.
inline std::string answer_of_a_child(const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string said = work();
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : std::string();
}

}  // namespace pelunox::git_internal::testing
