/*
 * Finds processes by text in their /proc/<pid>/cmdline, waits for them to end or kills them, and
 * runs a function in a forked child whose answer comes back over a pipe. Files are read through
 * read_proc_file(), which turns a vanished process into an empty string, so callers test for empty
 * instead of catching errors. Waiting is polling in steps of 20 ms. No state is kept between
 * calls.
 */
#include "support/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace pelunox::test {

std::string read_proc_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    try {
        // The iterators read the stream's buffer directly, so a failing read surfaces as an
        // exception; a file that never opened just gives no characters.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

std::vector<std::string> running_command_lines()
{
    std::vector<std::string> out;
    std::error_code ec;
    // Entries that are not processes have no cmdline file and zombies have an empty one, so both
    // drop out below.
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string cmd = read_proc_file(e.path() / "cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (!cmd.empty())
            out.push_back(std::move(cmd));
    }
    return out;
}

bool process_gone(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        // The program name in parentheses may itself hold a ')', so the last one is the anchor: in
        // "42 (a) b) Z 1" the state stands two characters after it.
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool process_running(std::initializer_list<std::string_view> parts)
{
    for (const auto& line : running_command_lines())
        if (std::all_of(parts.begin(), parts.end(),
                        [&](std::string_view p) { return line.find(p) != std::string::npos; }))
            return true;
    return false;
}

bool processes_gone(std::initializer_list<std::string_view> parts, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (process_running(parts)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool kill_processes_with(std::string_view part, std::chrono::milliseconds limit)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Keeps names such as "4711"; "self" would lead back to this process and make stol throw.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::string cmd = read_proc_file(e.path() / "cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(part) != std::string::npos)
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
    // A zombie's command line is empty, so it counts as gone; when nothing matched, this is true
    // at once.
    return processes_gone({part}, limit);
}

namespace {

// The parent's pid from /proc/<pid>/stat, or 0 when the process is gone.
pid_t parent_of(const std::filesystem::path& proc)
{
    const std::string stat = read_proc_file(proc / "stat");
    size_t close = stat.rfind(')');
    // In ") S 17 ..." the parent's pid starts four characters after the ')'.
    if (close == std::string::npos || close + 4 >= stat.size())
        return 0;
    // ") S <ppid> ..."
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

}  // namespace

bool kill_children_with(std::string_view part, std::chrono::milliseconds limit)
{
    const pid_t self = ::getpid();
    std::vector<pid_t> killed;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (parent_of(e.path()) != self)
            continue;
        std::string cmd = read_proc_file(e.path() / "cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(part) == std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (::kill(pid, SIGKILL) == 0)
            killed.push_back(pid);
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    // Nothing is reaped here, since process_gone() accepts zombies. It polls for about two seconds
    // before the limit is looked at, so the wait can outlast the limit by one such round.
    for (pid_t pid : killed)
        while (!process_gone(pid))
            if (std::chrono::steady_clock::now() >= until)
                return false;
    return !killed.empty();
}

std::string answer_of_a_child(const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither runs the exit handlers it inherited nor
    // flushes its copies of this process's stdio buffers.
    if (child == 0) {
        ::close(fds[0]);
        const std::string said = work();
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[256];
    // Read to the end before waitpid: a child whose answer is larger than the pipe holds would
    // otherwise block in write while this process waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Bytes already read are dropped when the child crashed or left with another status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : std::string();
}

}  // namespace pelunox::test
