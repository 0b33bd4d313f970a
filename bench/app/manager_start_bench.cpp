// Start to healthy: the time from exec of `pelunox manager` to its first
// 200 answer on GET /api/health, and the resident memory of the idle
// manager two seconds later.
//
//   manager_start_bench [runs=10]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/probe.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

// CPU time (user + system) the process has used so far, in milliseconds.
double cpu_ms(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string skip;
    for (int i = 3; i <= 13; ++i)
        rest >> skip;
    unsigned long long ut = 0, st = 0;
    rest >> ut >> st;
    return static_cast<double>(ut + st) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<double> start_ms;
    std::vector<long> rss;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        char tmpl[] = "/tmp/pelunox-startbench-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(tmpl);
        std::uint16_t port = test::free_port();
        auto t0 = Clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("PELUNOX_DATA_DIR", dir.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::string p = std::to_string(port);
            ::execl(PELUNOX_BIN, PELUNOX_BIN, "manager", "--port", p.c_str(), nullptr);
            ::_exit(127);
        }
        bool up = false;
        while (Clock::now() - t0 < std::chrono::seconds(10)) {
            if (app::is_manager_up_on("127.0.0.1", port)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (up) {
            start_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.push_back(cpu_ms(pid));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            rss.push_back(rss_kib(pid));
        }
        app::post_shutdown_on("127.0.0.1", port);
        int status = 0;
        for (int w = 0; w < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, WNOHANG);
        std::filesystem::remove_all(dir);
    }
    // The floor: exec of the same executable that only prints its help
    // (loading and linking the program, no manager work).
    std::vector<double> help_ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            ::execl(PELUNOX_BIN, PELUNOX_BIN, "--help", nullptr);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
        help_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(help_ms.begin(), help_ms.end());
    std::printf("exec of `pelunox --help` (load and link only): median %.1f ms\n", help_ms[help_ms.size() / 2]);
    if (start_ms.empty()) {
        std::printf("the manager never became healthy\n");
        return 1;
    }
    std::sort(start_ms.begin(), start_ms.end());
    std::sort(rss.begin(), rss.end());
    std::printf("start to healthy over %zu runs: median %.1f ms, best %.1f ms, worst %.1f ms\n", start_ms.size(),
                start_ms[start_ms.size() / 2], start_ms.front(), start_ms.back());
    std::sort(cpu.begin(), cpu.end());
    std::printf("CPU time used by the manager up to its first answer: median %.0f ms (clock tick %ld/s)\n",
                cpu[cpu.size() / 2], ::sysconf(_SC_CLK_TCK));
    std::printf("idle manager resident memory: median %.1f MB (min %.1f, max %.1f)\n",
                static_cast<double>(rss[rss.size() / 2]) / 1024.0, static_cast<double>(rss.front()) / 1024.0,
                static_cast<double>(rss.back()) / 1024.0);
    return 0;
}
