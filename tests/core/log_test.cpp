// Log lines carry their time and level, and log files stay within their
// bound: rotated past it, with a few old ones kept.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/log.hpp"
#include "core/log_file.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

const std::regex kStamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) .*$)");

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

fs::path numbered(const fs::path& file, int n)
{
    fs::path p = file;
    p += "." + std::to_string(n);
    return p;
}

}  // namespace

TEST(LogLine, CarriesTimeLevelAndSource)
{
    struct Case {
        log::Level level;
        std::string_view source, text, ends;
    };
    const Case cases[] = {
        {log::Level::Info, "plugins", "manifest missing", " INFO [plugins] manifest missing\n"},
        {log::Level::Warn, "", "no source", " WARN no source\n"},
        {log::Level::Error, "relay", "ended\n", " ERROR [relay] ended\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string line = log::format_line(c.level, c.source, c.text);
        EXPECT_TRUE(line.ends_with(c.ends)) << line;
        EXPECT_TRUE(std::regex_match(line.substr(0, line.size() - 1), kStamped)) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    // The stamp is the time of writing, in UTC.
    const std::string line = log::format_line(log::Level::Info, "x", "y");
    std::tm tm{};
    ASSERT_NE(strptime(line.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << line;
    EXPECT_LT(std::abs(static_cast<long>(timegm(&tm) - std::time(nullptr))), 5L) << line;
}

TEST(LogFile, RotatesPastItsBoundAndKeepsAFew)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "cache.log";
    const log::Bound bound{10, 2};
    EXPECT_FALSE(log::rotate_if_larger(file, bound)) << "a missing file is left alone";
    test::write_text(file, "0123456789");
    EXPECT_FALSE(log::rotate_if_larger(file, bound)) << "at the bound, not past it";
    for (const char* generation : {"first-past-bound", "second-past-bound", "third-past-bound"}) {
        test::write_text(file, generation);
        EXPECT_TRUE(log::rotate_if_larger(file, bound)) << generation;
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(test::read_text(numbered(file, 1)), "third-past-bound");
    EXPECT_EQ(test::read_text(numbered(file, 2)), "second-past-bound");
    EXPECT_FALSE(fs::exists(numbered(file, 3))) << "only `keep` old files stay";
}

// Lines appended one by one never take the file past its bound: a line
// that would is written to a new file, the full one rotated; a line longer
// than the bound still gets a file of its own.
TEST(LogFile, AppendedLinesStayWithinTheBound)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "service.log";
    const log::Bound bound{12, 2};
    struct Step {
        const char* line;
        const char* now;     // the file after it
        const char* before;  // the newest rotated file after it
    };
    const Step steps[] = {
        {"aaaa\n", "aaaa\n", nullptr},
        {"bbbbbb\n", "aaaa\nbbbbbb\n", nullptr},  // exactly at the bound
        {"c\n", "c\n", "aaaa\nbbbbbb\n"},
        {"a line past the bound\n", "a line past the bound\n", "c\n"},
        {"d\n", "d\n", "a line past the bound\n"},
    };
    for (const auto& step : steps) {
        log::append_within(file, step.line, bound);
        EXPECT_EQ(test::read_text(file), step.now) << step.line;
        if (step.before)
            EXPECT_EQ(test::read_text(numbered(file, 1)), step.before) << step.line;
        else
            EXPECT_FALSE(fs::exists(numbered(file, 1))) << step.line;
    }
    EXPECT_EQ(test::read_text(numbered(file, 2)), "c\n");
    EXPECT_FALSE(fs::exists(numbered(file, 3)));
}

// Under a systemd unit standard error is the journal, which stamps the time
// itself: a line carries its level as the syslog prefix the journal reads.
// A child whose standard error went elsewhere stamps its lines as usual.
TEST(LogLine, UnderTheJournalCarriesItsLevelAsAPrefix)
{
    test::TempDir dir;
    const fs::path stream = dir.path() / "journal-stream";
    int fd = ::open(stream.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    std::string info, warn, error, elsewhere;
    {
        test::ScopedEnv journal("JOURNAL_STREAM", fmt::format("{}:{}", st.st_dev, st.st_ino));
        info = log::format_line(log::Level::Info, "relay", "up");
        warn = log::format_line(log::Level::Warn, "relay", "slow");
        error = log::format_line(log::Level::Error, "", "down");
        ::dup2(saved, STDERR_FILENO);
        elsewhere = log::format_line(log::Level::Info, "relay", "up");
    }
    ::close(saved);
    ::close(fd);
    EXPECT_EQ(info, "<6>[relay] up\n");
    EXPECT_EQ(warn, "<4>[relay] slow\n");
    EXPECT_EQ(error, "<3>down\n");
    EXPECT_TRUE(std::regex_match(elsewhere.substr(0, elsewhere.size() - 1), kStamped)) << elsewhere;
}

// A process whose standard error is a log file (the detached manager's
// manager.log) writes past the bound: the file is rotated while it writes,
// standard output follows it to the new file, and every line is stamped.
TEST(LogFile, StandardErrorFileIsRotatedWhileWriting)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "manager.log";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        ::unsetenv("JOURNAL_STREAM");
        log::bound_stderr_file(log::Bound{400, 2});
        for (int i = 0; i < 40; ++i)
            log::linef("test", "line {:02}", i);
        // Standard output was the same file: it now writes to the new one.
        ssize_t n = ::write(1, "tail of stdout\n", 15);
        ::_exit(n == 15 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_TRUE(fs::exists(numbered(file, 1)));
    ASSERT_TRUE(fs::exists(numbered(file, 2)));
    EXPECT_FALSE(fs::exists(numbered(file, 3)));
    for (const fs::path& f : {file, numbered(file, 1), numbered(file, 2)}) {
        SCOPED_TRACE(f.filename().string());
        // Rotated as soon as a line takes it past the bound.
        EXPECT_LE(fs::file_size(f), 400u + 64u);
        auto lines = lines_of(test::read_text(f));
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines)
            if (line != "tail of stdout")
                EXPECT_TRUE(std::regex_match(line, kStamped)) << line;
    }
    // The newest lines are kept, in order, oldest file first; standard
    // output's line came last.
    const std::string kept =
        test::read_text(numbered(file, 2)) + test::read_text(numbered(file, 1)) + test::read_text(file);
    auto lines = lines_of(kept);
    ASSERT_GE(lines.size(), 4u) << kept;
    EXPECT_EQ(lines.back(), "tail of stdout");
    lines.pop_back();
    int expected = 40 - static_cast<int>(lines.size());
    EXPECT_GT(expected, 0) << "the oldest lines are dropped";
    for (const auto& line : lines)
        EXPECT_TRUE(line.ends_with(fmt::format("[test] line {:02}", expected++))) << kept;
}

// A child of the manager (an MCP server, the relay) writes 40 MiB to its
// standard error, a line of control characters first, while the manager
// logs lines of its own: every line is stamped, manager.log stays within the
// manager's bound, the manager's start line and the warning it wrote during
// the burst are still there, the child's lines take no more than their share
// and the ones left out are counted, and the child's control characters are
// written escaped.
TEST(LogFile, AChattyChildLeavesTheManagersOwnLinesInTheLog)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "manager.log";
    const log::Bound bound;  // the manager's: 8 MiB, three rotated files
    const std::string row =
        "a line a server writes to its standard error, of which there are many, each as long as this";
    constexpr std::size_t kSent = 40 << 20;  // more than the four files hold
    pid_t manager = ::fork();
    ASSERT_GE(manager, 0);
    if (manager == 0) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        ::unsetenv("JOURNAL_STREAM");
        log::bound_stderr_file(bound);
        log::info("", "PeluNox API listening on http://127.0.0.1:1");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ::_exit(3);
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends[1], 2);
            const std::string script =
                "printf 'red \\033[31mline\\r2000-01-01T00:00:00.000Z ERROR forged\\000 end\\r\\n' >&2; yes '" + row +
                "' | head -c " + std::to_string(kSent) + " >&2";
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        log::child_lines_to_log(ends[0], "mcp:talker", [&] {
            std::lock_guard held(m);
            done = true;
            cv.notify_all();
        });
        log::warn("manager", "a warning during the burst");
        for (int i = 0; i < 2000; ++i)
            log::linef("manager", "own line {}", i);
        std::unique_lock held(m);
        cv.wait(held, [&] { return done; });
        int status = 0;
        ::waitpid(child, &status, 0);
        ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(manager, &status, 0), manager);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::string text;
    for (const fs::path& f : {numbered(file, 3), numbered(file, 2), numbered(file, 1), file})
        if (fs::exists(f)) {
            EXPECT_LE(fs::file_size(f), bound.max_bytes) << f;
            text += test::read_text(f);
        }
    const std::regex kLine(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN) (\[(mcp:talker|manager|log)\] )?.+$)");
    const std::regex kLeftOut(R"(WARN \[log\] (\d+) lines? of mcp:talker left out$)");
    std::size_t child_lines = 0, child_bytes = 0, left_out = 0, mutes = 0;
    for (const auto& line : lines_of(text)) {
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
        std::smatch told;
        if (line.find(" INFO [mcp:talker] ") != std::string::npos) {
            ++child_lines;
            child_bytes += line.size() + 1;
        } else if (std::regex_search(line, told, kLeftOut)) {
            left_out += std::stoul(told[1]);
        } else if (line.find("[log] mcp:talker writes more than") != std::string::npos) {
            ++mutes;
        }
    }
    EXPECT_NE(text.find(" INFO PeluNox API listening on http://127.0.0.1:1\n"), std::string::npos);
    EXPECT_NE(text.find(" WARN [manager] a warning during the burst\n"), std::string::npos);
    EXPECT_NE(text.find(" INFO [manager] own line 1999\n"), std::string::npos);
    // The child's first line, its escape sequence, CR and NUL written as escapes.
    EXPECT_NE(text.find(" INFO [mcp:talker] red \\x1b[31mline\\r2000-01-01T00:00:00.000Z ERROR forged\\0 end\n"),
              std::string::npos);
    for (char c : {'\x1b', '\r', '\0'})
        EXPECT_EQ(text.find(c), std::string::npos) << static_cast<int>(c);
    // Every line the child sent is written or counted as left out.
    EXPECT_GE(mutes, 1u);
    EXPECT_LE(child_bytes, bound.max_bytes / log::kChildLogShare);
    EXPECT_EQ(child_lines + left_out, 1 + (kSent + row.size()) / (row.size() + 1));
}

// What a child may write that could change how the log reads: each control
// character is written as an escape; text, tabs and UTF-8 stay as they are.
TEST(LogLine, ControlCharactersOfAChildAreEscaped)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain text\twith a tab, caf\xC3\xA9", "plain text\twith a tab, caf\xC3\xA9"},
        {"over\rwritten", "over\\rwritten"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string_view("nul\0byte", 8), "nul\\0byte"},
        {"del\x7f and C1 \xC2\x9b"
         "31m",
         "del\\x7f and C1 \\xc2\\x9b31m"},
        {"\xC2\xA0 no-break space", "\xC2\xA0 no-break space"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(log::escape_controls(in), out) << in;
}
