// Health throughput under load, side by side in one run: `pelunox manager`
// and the bare Beast server (bare_health_server with as many threads as it
// has cores), each pinned to the same `cores` processors, answer GET
// /api/health on kept connections from the same load client, which runs on
// `client` processors of its own; every other processor of this process's
// set is kept busy by a spinning process, as on a loaded machine. Rounds are
// interleaved, the order turned each round (bare, manager; then manager,
// bare), and each prints both rates and their ratio; then the medians.
//
// The client is the same for both: `connections` kept connections spread
// over its threads, each thread an epoll loop that writes a request on a
// connection, reads the answer to the end of its Content-Length and writes
// the next; a second of warm-up, then `seconds` counted. Beside each rate,
// the CPU time (user and system) the server spent per answer in the round,
// which the load of other processes changes less than the rates (it still
// grows with contention for caches and memory).
//
//   health_load_bench [rounds=3] [cores=7] [seconds=3] [connections=64] [client=4] [load=1] [pelunox binary]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/probe.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

void pin(pid_t pid, const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    ::sched_setaffinity(pid, sizeof set, &set);
}

std::string cpu_list(const std::vector<int>& cpus)
{
    std::string out;
    for (int c : cpus)
        out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// A child on `cpus` running argv, its output dropped; it dies with us.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<int>& cpus,
            const std::filesystem::path& data_dir = {})
{
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pin(0, cpus);
        if (!data_dir.empty())
            ::setenv("PELUNOX_DATA_DIR", data_dir.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// A process that spins on one processor until killed.
pid_t spinner(int cpu)
{
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pin(0, {cpu});
        volatile unsigned long n = 0;
        for (;;)
            n = n + 1;
    }
    return pid;
}

bool wait_healthy(std::uint16_t port)
{
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (app::is_manager_up_on("127.0.0.1", port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int w = 0; w < 100; ++w) {
        if (::waitpid(pid, &status, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// One kept connection of the client: what came of the answer so far.
struct Conn {
    int fd = -1;
    std::string in;
};

// Where the answer at the start of `in` ends (past its body); 0 while it is
// not whole, -1 when it is no answer with a length.
long answer_end(const std::string& in)
{
    auto head = in.find("\r\n\r\n");
    if (head == std::string::npos)
        return 0;
    long length = -1;
    for (size_t at = in.find("\r\n"); at < head; at = in.find("\r\n", at + 2)) {
        static constexpr char kName[] = "content-length:";
        if (strncasecmp(in.c_str() + at + 2, kName, sizeof kName - 1) == 0) {
            length = std::strtol(in.c_str() + at + 2 + sizeof kName - 1, nullptr, 10);
            break;
        }
    }
    if (length < 0)
        return -1;
    long whole = static_cast<long>(head + 4) + length;
    return static_cast<long>(in.size()) >= whole ? whole : 0;
}

// Answers per second on `port` over the counted `seconds`; -1 when the
// server broke a connection or answered what is not a 200.
double load(std::uint16_t port, int connections, double seconds, const std::vector<int>& cpus, long* all)
{
    const std::string request = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    std::atomic<long> answered{0};
    std::atomic<bool> stop{false}, failed{false};
    std::vector<std::thread> threads;
    const int nthreads = static_cast<int>(cpus.size());
    for (int t = 0; t < nthreads; ++t) {
        int mine = connections / nthreads + (t < connections % nthreads ? 1 : 0);
        threads.emplace_back([&, t, mine] {
            pin(0, {cpus[static_cast<size_t>(t)]});
            int ep = ::epoll_create1(EPOLL_CLOEXEC);
            std::vector<Conn> conns(static_cast<size_t>(mine));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (size_t i = 0; i < conns.size(); ++i) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    failed = true;
                    ::close(fd);
                    continue;
                }
                conns[i].fd = fd;
                epoll_event ev{.events = EPOLLIN, .data = {.u64 = i}};
                ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                (void)::write(fd, request.data(), request.size());
            }
            long count = 0;
            epoll_event events[64];
            char chunk[16384];
            while (!stop && !failed) {
                int n = ::epoll_wait(ep, events, 64, 100);
                for (int e = 0; e < n; ++e) {
                    Conn& c = conns[events[e].data.u64];
                    ssize_t got = ::read(c.fd, chunk, sizeof chunk);
                    if (got <= 0) {
                        failed = true;
                        break;
                    }
                    c.in.append(chunk, static_cast<size_t>(got));
                    long whole = answer_end(c.in);
                    if (whole < 0 || (whole > 0 && c.in.compare(0, 12, "HTTP/1.1 200") != 0)) {
                        failed = true;
                        break;
                    }
                    if (whole == 0)
                        continue;
                    c.in.erase(0, static_cast<size_t>(whole));
                    ++count;
                    if ((count & 63) == 0)
                        answered.fetch_add(64, std::memory_order_relaxed);
                    (void)::write(c.fd, request.data(), request.size());
                }
            }
            answered.fetch_add(count & 63, std::memory_order_relaxed);
            for (auto& c : conns)
                if (c.fd >= 0)
                    ::close(c.fd);
            ::close(ep);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    long first = answered.load();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long last = answered.load();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& t : threads)
        t.join();
    *all = answered.load();
    return failed ? -1 : static_cast<double>(last - first) / elapsed;
}

// CPU time (user + system) the process has used so far, in microseconds.
double cpu_us(pid_t pid)
{
    FILE* f = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
    if (!f)
        return -1;
    char line[4096];
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    const char* rest = std::strrchr(line, ')');
    if (!rest)
        return -1;
    unsigned long long ut = 0, st = 0;
    // Fields 3 to 13 skipped, then utime and stime.
    if (std::sscanf(rest + 2, "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &ut, &st) != 2)
        return -1;
    return static_cast<double>(ut + st) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Rate {
    double per_second = -1;
    double cpu_us = 0;  // the server's CPU time per answer
};

// The rate on `port` and the CPU time `server` spent per answer meanwhile
// (warm-up included in both counts, so that they match).
Rate measure(pid_t server, std::uint16_t port, int connections, double seconds, const std::vector<int>& cpus)
{
    double before = cpu_us(server);
    long answers = 0;
    Rate r;
    r.per_second = load(port, connections, seconds, cpus, &answers);
    if (answers > 0)
        r.cpu_us = (cpu_us(server) - before) / static_cast<double>(answers);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int cores = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    const int connections = argc > 4 ? std::max(1, std::atoi(argv[4])) : 64;
    const int client_cores = argc > 5 ? std::max(1, std::atoi(argv[5])) : 4;
    const bool loaded = argc > 6 ? std::atoi(argv[6]) != 0 : true;
    const std::string pelunox = argc > 7 ? argv[7] : PELUNOX_BIN;

    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    auto cpus = allowed_cpus();
    if (static_cast<int>(cpus.size()) < cores + client_cores) {
        // A smaller machine is not a failure of the manager: nothing to measure.
        std::printf("health_load_bench: %d processors for the servers and %d for the client, %zu allowed: not "
                    "measured\n",
                    cores, client_cores, cpus.size());
        return 0;
    }
    std::vector<int> server(cpus.begin(), cpus.begin() + cores);
    std::vector<int> client(cpus.begin() + cores, cpus.begin() + cores + client_cores);
    std::vector<int> rest(cpus.begin() + cores + client_cores, cpus.end());
    std::vector<pid_t> spinners;
    if (loaded)
        for (int c : rest)
            spinners.push_back(spinner(c));
    std::printf("servers on processors %s, the client on %s, %s\n", cpu_list(server).c_str(), cpu_list(client).c_str(),
                rest.empty() || !loaded ? "no other load" : ("spinning processes on " + cpu_list(rest)).c_str());

    char tmpl[] = "/tmp/pelunox-healthload-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::uint16_t manager_port = test::free_port();
    const std::uint16_t bare_port = test::free_port();
    pid_t manager = spawn({pelunox, "manager", "--port", std::to_string(manager_port)}, server, dir);
    pid_t bare = spawn({BARE_SERVER_BIN, std::to_string(bare_port), std::to_string(cores)}, server);
    int rc = 0;
    if (!wait_healthy(manager_port) || !wait_healthy(bare_port)) {
        std::fprintf(stderr, "health_load_bench: a server did not answer its health check\n");
        rc = 1;
    }
    std::vector<double> ours, bares, ratios, our_cpu, bare_cpu;
    for (int r = 0; r < rounds && rc == 0; ++r) {
        Rate mr, br;
        if (r % 2 == 0) {
            br = measure(bare, bare_port, connections, seconds, client);
            mr = measure(manager, manager_port, connections, seconds, client);
        } else {
            mr = measure(manager, manager_port, connections, seconds, client);
            br = measure(bare, bare_port, connections, seconds, client);
        }
        const double m = mr.per_second, b = br.per_second;
        if (m < 0 || b < 0) {
            std::fprintf(stderr, "health_load_bench: a connection broke or an answer was not 200 (%s)\n",
                         m < 0 ? "manager" : "bare server");
            rc = 1;
            break;
        }
        ours.push_back(m);
        bares.push_back(b);
        ratios.push_back(m / b);
        our_cpu.push_back(mr.cpu_us);
        bare_cpu.push_back(br.cpu_us);
        std::printf(
            "  round %d (%s first): manager %.0f req/s (%.1f us CPU an answer), bare Beast %.0f req/s (%.1f us), "
            "ratio %.2f\n",
            r + 1, r % 2 == 0 ? "bare" : "manager", m, mr.cpu_us, b, br.cpu_us, m / b);
        std::fflush(stdout);
    }
    if (rc == 0)
        std::printf(
            "GET /api/health on %d cores, %d connections: manager %.0f req/s (%.1f us CPU an answer); bare Beast "
            "%.0f req/s (%.1f us); ratio %.2f (median of %d rounds of %.1f s)\n",
            cores, connections, median(ours), median(our_cpu), median(bares), median(bare_cpu), median(ratios), rounds,
            seconds);
    end(manager);
    end(bare);
    for (pid_t s : spinners) {
        ::kill(s, SIGKILL);
        ::waitpid(s, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return rc;
}
