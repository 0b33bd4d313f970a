// A program started apart: it gets only the environment it is given, its
// output goes to the file, no descriptor but 0-2 reaches it, it runs in a
// session of its own, and a program that cannot start is an error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/apart.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pf = pelunox::platform;
using namespace std::chrono_literals;
using pelunox::test::read_text;
using pelunox::test::TempDir;

namespace {

// What the shell script wrote once it wrote its last line.
std::string finished_output(const std::string& path)
{
    std::string out;
    pelunox::test::eventually(
        [&] {
            out = read_text(path);
            return out.find("end\n") != std::string::npos;
        },
        60s);
    return out;
}

}  // namespace

TEST(StartApart, TheProgramGetsItsEnvironmentOutputAndSessionOnly)
{
    TempDir t;
    const std::string log = (t.path() / "out.log").string();
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A descriptor of this process without close-on-exec must not reach it.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const std::string script = "echo \"given=$GIVEN home=${HOME-unset}\"; ls /proc/self/fd | sort -n | tr '\\n' ' ';"
                               " echo; [ \"$(cut -d' ' -f6 /proc/$$/stat)\" != \"$OURS\" ] && echo own-session;"
                               " read -r line; echo \"stdin=${line-none}\"; echo end >&2";
    auto started =
        pf::start_apart({.program = "sh",
                         .argv = {"sh", "-c", script},
                         .environment = {"GIVEN=yes", "PATH=/usr/bin:/bin", "OURS=" + std::to_string(::getsid(0))},
                         .output_fd = fd});
    ::close(fd);
    ::close(stray);
    ASSERT_TRUE(started) << started.error().message();
    const std::string out = finished_output(log);
    EXPECT_NE(out.find("given=yes home=unset\n"), std::string::npos) << out;
    // 0-2, and the descriptor `ls` opens to read the folder.
    EXPECT_NE(out.find("\n0 1 2 3 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("own-session\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stdin=\n"), std::string::npos) << out;
}

TEST(StartApart, AProgramThatCannotStartIsAnError)
{
    TempDir t;
    const std::string not_executable = (t.path() / "plain.txt").string();
    pelunox::test::write_text(not_executable, "#!/bin/sh\n");
    struct Case {
        std::string program;
        std::string reason;
    } cases[] = {
        {"pelunox-no-such-program", "No such file or directory"},
        {(t.path() / "missing").string(), "No such file or directory"},
        {not_executable, "Permission denied"},
    };
    for (const auto& c : cases) {
        auto started = pf::start_apart({.program = c.program, .argv = {c.program}});
        ASSERT_FALSE(started) << c.program;
        EXPECT_NE(started.error().message().find(c.reason), std::string::npos) << started.error().message();
    }
}
