// Start to healthy, side by side in one run: the time from exec to the first
// 200 answer on GET /api/health of `pelunox manager` (on a fresh data folder,
// then again on the folder it made) and of a bare Beast server
// (bare_health_server, the yardstick), taken in turns, with the resident
// memory of each two seconds later; then one more manager left idle for
// `idle` seconds: its resident memory, where it goes (anonymous against
// file-backed pages, threads, the largest mappings) and which shared
// libraries it maps (the UI toolkit should be none of them until something
// browses). With `idle_minutes`, that manager stays idle that long and its
// resident and anonymous memory are sampled at one minute and every five
// after. Then a room's cost: another manager, a room without members that
// is sent `room_messages` posts of 2 KB and read back once as the page
// reads it, and its memory half a minute later (the manager gives freed heap
// back on a half-minute beat) against its own idle memory before.
//
// With `extra_sockets`, that many TCP sockets (loopback connections, both
// ends) are held open by the benchmark all along, as on a busy machine
// whose socket tables are long.
//
//   manager_start_bench [runs=10] [pelunox binary] [idle=10] [room_messages=8000] [idle_minutes=0]
//                       [extra_sockets=0]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// One value (kB) of /proc/PID/status, e.g. "VmRSS:"; -1 when absent.
long status_value(pid_t pid, std::string_view key)
{
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key))
            return std::stol(line.substr(key.size()));
    return -1;
}

// CPU time (user + system) the process has used so far, in milliseconds.
double cpu_ms(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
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

// Resident kB per mapping name ("[anon]" for unnamed memory), from smaps.
std::map<std::string, long> rss_by_mapping(pid_t pid)
{
    std::map<std::string, long> out;
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.starts_with("Rss:")) {
            out[current] += std::stol(line.substr(4));
            continue;
        }
        // A mapping header: "start-end perms offset dev inode [name]".
        if (line.find('-') < line.find(' ') && line.find(':') != std::string::npos && !line.ends_with(" kB")) {
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode, name;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header, name);
            name.erase(0, name.find_first_not_of(' '));
            current = name.empty() ? "[anon]" : std::filesystem::path(name).filename().string();
            if (name.starts_with("["))
                current = name;
        }
    }
    return out;
}

// The shared libraries a process maps, by file name, from /proc/PID/maps.
std::set<std::string> mapped_libraries(pid_t pid)
{
    std::set<std::string> out;
    std::ifstream in(fmt::format("/proc/{}/maps", pid));
    std::string line;
    while (std::getline(in, line)) {
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        auto name = std::filesystem::path(line.substr(slash)).filename().string();
        if (name.find(".so") != std::string::npos)
            out.insert(name);
    }
    return out;
}

// The libraries of the UI toolkit, its web engine, media and speech.
bool is_toolkit(const std::string& name)
{
    for (const char* prefix : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libgst", "libspeech", "libespeak",
                               "libpelunox-ui", "libcairo", "libpango", "libX11"})
        if (name.starts_with(prefix))
            return true;
    return false;
}

// One request over its own connection; the answer's status code, 0 when
// there was none.
int request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body)
{
    auto answer =
        app::raw_exchange("127.0.0.1", port,
                          fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                      method, target, port, body.size(), body),
                          30000);
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

struct Started {
    pid_t pid = -1;
    double ms = -1;  // negative: never healthy
};

Started start(const std::vector<std::string>& argv, const std::filesystem::path& data_dir, std::uint16_t port)
{
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("PELUNOX_DATA_DIR", data_dir.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    while (Clock::now() - t0 < std::chrono::seconds(10)) {
        if (app::is_manager_up_on("127.0.0.1", port))
            return {pid, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return {pid, -1};
}

void stop(pid_t pid, std::uint16_t port)
{
    app::post_shutdown_on("127.0.0.1", port);
    int status = 0;
    for (int w = 0; w < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, WNOHANG);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `count` open TCP sockets in this process: loopback connections to a
// listener of its own, both ends held; fewer when the descriptor limit is
// reached.
void hold_sockets(int count)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    for (int held = 1; held + 1 < count; held += 2) {
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) < 0)
            return;
    }
}

// Processes that hold `count` open TCP sockets between them (a process's
// descriptors are limited), until the benchmark ends; they report on the
// pipe once their sockets are open.
std::vector<pid_t> open_sockets(int count)
{
    std::vector<pid_t> holders;
    constexpr int kPerProcess = 10000;
    for (int left = count; left > 0; left -= kPerProcess) {
        int ready[2];
        if (::pipe(ready) != 0)
            break;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            hold_sockets(std::min(left, kPerProcess));
            char done = 1;
            (void)::write(ready[1], &done, 1);
            while (true)
                ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        (void)::read(ready[0], &done, 1);
        ::close(ready[0]);
        if (pid > 0)
            holders.push_back(pid);
    }
    return holders;
}

// The lines of the kernel's TCP tables, as a reader of them sees them.
long tcp_table_lines()
{
    long lines = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line))
            ++lines;
    }
    return lines;
}

struct Series {
    std::vector<double> start_ms, cpu_ms, rss_mb;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string pelunox = argc > 2 ? argv[2] : PELUNOX_BIN;
    int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    int room_messages = argc > 4 ? std::atoi(argv[4]) : 8000;
    int idle_minutes = argc > 5 ? std::atoi(argv[5]) : 0;
    const int extra_sockets = argc > 6 ? std::atoi(argv[6]) : 0;
    const auto crowd = open_sockets(extra_sockets);
    if (!crowd.empty())
        std::printf("%d extra TCP sockets open in %zu processes: %ld lines in /proc/net/tcp and tcp6\n", extra_sockets,
                    crowd.size(), tcp_table_lines());
    std::fflush(stdout);
    Series manager, bare, warm;
    for (int i = 0; i < runs; ++i) {
        for (bool is_manager : {false, true}) {
            char tmpl[] = "/tmp/pelunox-startbench-XXXXXX";
            std::filesystem::path dir = ::mkdtemp(tmpl);
            std::uint16_t port = test::free_port();
            auto p = std::to_string(port);
            auto argv_run = is_manager ? std::vector<std::string>{pelunox, "manager", "--port", p}
                                       : std::vector<std::string>{BARE_SERVER_BIN, p};
            auto started = start(argv_run, dir, port);
            auto& series = is_manager ? manager : bare;
            if (started.ms >= 0) {
                series.start_ms.push_back(started.ms);
                series.cpu_ms.push_back(cpu_ms(started.pid));
                std::this_thread::sleep_for(std::chrono::seconds(2));
                series.rss_mb.push_back(static_cast<double>(status_value(started.pid, "VmRSS:")) / 1024.0);
            }
            stop(started.pid, port);
            if (is_manager) {
                // Again on the data folder the first start made: the usual
                // start, without the first one's files to write.
                auto again = start(argv_run, dir, port);
                if (again.ms >= 0)
                    warm.start_ms.push_back(again.ms);
                stop(again.pid, port);
            }
            std::filesystem::remove_all(dir);
        }
    }
    // One manager left idle, on a data folder it made at its start.
    std::map<std::string, long> last_mappings;
    std::set<std::string> libraries;
    long idle_kb = -1, anon_kb = 0, file_kb = 0, threads = 0;
    {
        char tmpl[] = "/tmp/pelunox-startbench-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(tmpl);
        std::uint16_t port = test::free_port();
        auto idle = start({pelunox, "manager", "--port", std::to_string(port)}, dir, port);
        if (idle.ms >= 0) {
            std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
            if (idle_minutes > 0) {
                const auto began = Clock::now();
                for (int minute = 1; minute <= idle_minutes; minute = minute == 1 ? 5 : minute + 5) {
                    std::this_thread::sleep_until(began + std::chrono::minutes(minute));
                    std::printf("idle manager at %d min: %.1f MB resident, %.1f MB anonymous\n", minute,
                                static_cast<double>(status_value(idle.pid, "VmRSS:")) / 1024.0,
                                static_cast<double>(status_value(idle.pid, "RssAnon:")) / 1024.0);
                    std::fflush(stdout);
                }
            }
            idle_kb = status_value(idle.pid, "VmRSS:");
            last_mappings = rss_by_mapping(idle.pid);
            libraries = mapped_libraries(idle.pid);
            anon_kb = status_value(idle.pid, "RssAnon:");
            file_kb = status_value(idle.pid, "RssFile:");
            threads = status_value(idle.pid, "Threads:");
        }
        stop(idle.pid, port);
        std::filesystem::remove_all(dir);
    }
    // A room's cost: posts into a room without members (so no turn runs),
    // one reading of its log, then half a minute for the heap to be handed
    // back.
    long room_idle_kb = -1, room_posted_kb = -1, room_read_kb = -1, room_settled_kb = -1;
    int room_failures = 0;
    if (room_messages > 0) {
        char tmpl[] = "/tmp/pelunox-startbench-XXXXXX";
        std::filesystem::path dir = ::mkdtemp(tmpl);
        std::uint16_t port = test::free_port();
        auto room = start({pelunox, "manager", "--port", std::to_string(port)}, dir, port);
        if (room.ms >= 0) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            room_idle_kb = status_value(room.pid, "VmRSS:");
            if (request(port, "POST", "/api/groups", R"({"id":"bench-room","title":"Bench room"})") != 200)
                ++room_failures;
            const std::string text(2048 - 64, 'x');
            for (int i = 0; i < room_messages; ++i)
                if (request(port, "POST", "/api/groups/bench-room/messages",
                            fmt::format(R"({{"content":"message {:05} {}"}})", i, text)) != 200)
                    ++room_failures;
            room_posted_kb = status_value(room.pid, "VmRSS:");
            if (request(port, "GET", "/api/groups/bench-room/messages", "") != 200)
                ++room_failures;
            room_read_kb = status_value(room.pid, "VmRSS:");
            std::this_thread::sleep_for(std::chrono::seconds(35));
            room_settled_kb = status_value(room.pid, "VmRSS:");
        }
        stop(room.pid, port);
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
            ::execl(pelunox.c_str(), pelunox.c_str(), "--help", nullptr);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
        help_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("binary: %s\n", pelunox.c_str());
    std::printf("exec of `pelunox --help` (load and link only): median %.1f ms\n", median(help_ms));
    if (manager.start_ms.empty() || bare.start_ms.empty()) {
        std::printf("a server never became healthy (manager %zu, bare %zu of %d runs)\n", manager.start_ms.size(),
                    bare.start_ms.size(), runs);
        return 1;
    }
    for (auto [name, s] : {std::pair{"bare Beast server", &bare}, std::pair{"pelunox manager", &manager}}) {
        auto sorted = s->start_ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-18s exec to healthy over %zu runs: median %.1f ms (best %.1f, worst %.1f); CPU to first "
                    "answer %.0f ms; idle RSS %.1f MB\n",
                    name, sorted.size(), median(sorted), sorted.front(), sorted.back(), median(s->cpu_ms),
                    median(s->rss_mb));
    }
    std::printf("ratio manager / bare (medians): %.1fx\n", median(manager.start_ms) / median(bare.start_ms));
    if (!warm.start_ms.empty())
        std::printf("pelunox manager again on its data folder: median %.1f ms over %zu runs, %.1fx the bare server\n",
                    median(warm.start_ms), warm.start_ms.size(), median(warm.start_ms) / median(bare.start_ms));
    std::printf("idle manager after %d s: %.1f MB resident (%.1f MB anonymous, %.1f MB file-backed), %ld threads; "
                "largest mappings:\n",
                idle_seconds, static_cast<double>(idle_kb) / 1024.0, static_cast<double>(anon_kb) / 1024.0,
                static_cast<double>(file_kb) / 1024.0, threads);
    std::vector<std::pair<long, std::string>> top;
    for (auto& [name, kb] : last_mappings)
        top.emplace_back(kb, name);
    std::sort(top.rbegin(), top.rend());
    for (std::size_t i = 0; i < top.size() && i < 12; ++i)
        std::printf("  %7.1f MB  %s\n", static_cast<double>(top[i].first) / 1024.0, top[i].second.c_str());
    std::printf("  (%zu mappings in all)\n", top.size());
    std::string toolkit;
    for (const auto& name : libraries)
        if (is_toolkit(name))
            toolkit += " " + name;
    std::printf("idle manager maps %zu shared libraries; of the UI toolkit, web engine, media and speech:%s\n",
                libraries.size(), toolkit.empty() ? " none" : toolkit.c_str());
    if (room_messages > 0) {
        auto mb = [](long kb) { return static_cast<double>(kb) / 1024.0; };
        std::printf("a room of %d messages of 2 KB (%d failed requests): idle %.1f MB, after the posts %.1f MB, "
                    "after reading the log %.1f MB, 35 s later %.1f MB: %+.1f MB over the idle manager\n",
                    room_messages, room_failures, mb(room_idle_kb), mb(room_posted_kb), mb(room_read_kb),
                    mb(room_settled_kb), mb(room_settled_kb - room_idle_kb));
    }
    for (pid_t holder : crowd) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    return 0;
}
