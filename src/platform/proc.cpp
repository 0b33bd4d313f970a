#include "platform/proc.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

namespace pelunox::platform {

namespace fs = std::filesystem;

namespace {

struct StatLine {
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
    unsigned long long start_ticks = 0;
};

std::optional<StatLine> read_stat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name sits in parentheses and may hold spaces.
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    StatLine s;
    std::string skip;
    rest >> s.state >> s.ppid >> s.pgrp;
    // Fields 6..21, then starttime (field 22).
    for (int i = 6; i <= 21; ++i)
        rest >> skip;
    rest >> s.start_ticks;
    if (!rest)
        return std::nullopt;
    return s;
}

std::optional<long long> boot_time()
{
    std::ifstream in("/proc/stat");
    std::string key;
    long long value;
    while (in >> key) {
        if (key == "btime" && (in >> value))
            return value;
        std::string rest;
        std::getline(in, rest);
    }
    return std::nullopt;
}

}  // namespace

bool pid_running(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    auto s = read_stat(pid);
    return s && s->state != 'Z' && s->state != 'X';
}

bool runs_same_executable(pid_t pid)
{
    struct stat mine {}, theirs {};
    if (::stat("/proc/self/exe", &mine) != 0)
        return false;
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) != 0)
        return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::optional<std::int64_t> process_start_time(pid_t pid)
{
    auto s = read_stat(pid);
    auto bt = boot_time();
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (!s || !bt || ticks <= 0)
        return std::nullopt;
    return *bt + static_cast<std::int64_t>(s->start_ticks / static_cast<unsigned long long>(ticks));
}

std::vector<pid_t> descendants(pid_t root)
{
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto s = read_stat(pid))
            children[s->ppid].push_back(pid);
    }
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

void kill_tree(pid_t pid, std::chrono::milliseconds grace)
{
    if (pid <= 1)
        return;
    // The tree is taken before anything dies: once the root is gone its
    // children are re-parented and can no longer be found through it.
    std::vector<pid_t> tree = descendants(pid);
    bool leads_group = false;
    if (auto s = read_stat(pid))
        leads_group = s->pgrp == pid;
    auto signal_all = [&](int sig) {
        for (pid_t d : tree)
            ::kill(d, sig);
        if (leads_group)
            ::kill(-pid, sig);
        ::kill(pid, sig);
    };
    auto any_running = [&] {
        bool any = pid_running(pid);
        for (pid_t d : tree)
            any = any || pid_running(d);
        return any;
    };
    auto wait_gone = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (any_running()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    signal_all(SIGTERM);
    if (wait_gone(grace))
        return;
    if (pid_running(pid))
        for (pid_t d : descendants(pid))
            tree.push_back(d);
    signal_all(SIGKILL);
    // A killed process still runs until the kernel has torn it down, which
    // takes a while for a large one or on a busy machine; the caller goes on
    // to reuse what it held (its port, its place), so this returns once the
    // tree is gone.
    (void)wait_gone(kKilledTreeWait);
}

}  // namespace pelunox::platform
