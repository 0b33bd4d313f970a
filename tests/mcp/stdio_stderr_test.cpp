// What a stdio server writes to its standard error reaches the manager's
// log as stamped lines of its own source, never the log file unstamped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "harness.hpp"
#include "mcp/stdio_transport.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

using namespace std::chrono_literals;
using test::Loop;

// This process's standard error pointed at a file while it lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : saved_(::dup(STDERR_FILENO))
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

private:
    int saved_;
};

TEST(StdioStderr, AServersStandardErrorIsLoggedAsStampedLines)
{
    Loop loop;
    pelunox::test::TempDir dir;
    const auto log = dir.path() / "manager.log";
    std::string text;
    {
        StderrToFile redirected(log);
        McpServerConfig c;
        c.name = "noisy";
        c.command = "/bin/sh";
        c.args = {"-c", "printf 'starting up\\nready, partly' >&2; exec cat > /dev/null"};
        auto transport = StdioTransport::spawn(loop.executor(), c);
        ASSERT_TRUE(transport) << transport.error().message();
        EXPECT_TRUE(pelunox::test::eventually(
            [&] { return pelunox::test::read_text(log).find("starting up") != std::string::npos; }, 10s));
        loop.run((*transport)->close());
        // The line without its end is written once the server is gone.
        EXPECT_TRUE(pelunox::test::eventually(
            [&] { return pelunox::test::read_text(log).find("ready, partly") != std::string::npos; }, 10s));
        text = pelunox::test::read_text(log);
    }
    const std::regex stamped(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO \[mcp:noisy\] (starting up|ready, partly)\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), stamped), std::sregex_iterator()), 2)
        << text;
}

}  // namespace
}  // namespace pelunox::mcp
