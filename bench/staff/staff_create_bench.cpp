// Creating staff through the API under load: 1,000 members created by 50
// clients at once (one connection per request), then the next 1,000 the same
// way (goal: the second thousand no slower than the first).
//
// The reference is the store alone: the same creates straight into a staff
// store of its own. Both go in slices of 100, a slice of the store's just
// before each slice of the API's, so that both meet the disk as it is at
// that moment; and the whole is run several times over, each time from
// empty folders. A run's figure is the median of its slices (per create),
// so that a slice slowed down by someone else's work on the machine does
// not make it; the figures printed last are the medians of the runs' own.
// Beside the times: each API slice over the store's just before it, and the
// CPU time per create of the server's threads and of the store alone.
//
// The clients send their request and read the answer's bytes into a buffer
// of their own without parsing it: what grows with the answer on their side
// is only the bytes the kernel hands over, so the time is the server's.
//
// Where a write's time goes at a thousand members and at two, each part
// alone: the catalogue's answer text as a write answer takes it, and one
// client's changes of a member's title (PUT /api/staff/{name}: a durable
// write and a whole answer) one after another, with the time to the
// answer's first bytes and the whole time again for a client whose receive
// buffer takes the answer at once, beside the same changes straight into the
// store. These are measured once every timed thousand is done: a change
// replaces the member's files and so frees their old inodes, and the file
// system passes over recently freed inodes (for minutes) each time it looks
// for a free one, which would slow down the creates timed after them. The
// figures at two thousand come from each run's folders; those at one
// thousand from folders filled to that size for them alone. Last, creates
// answered by the route's handler called in this process: the work of making
// an answer, apart from sending its bytes, which grow with the staff by the
// contract of the answer.
//
// Beside each slice through the API, as many answers of the size of its
// last create's from a route that only copies a text that large: the
// server's cost of sending such an answer, which the contract of the answer
// makes grow with the staff; a create's CPU time less that is its own work.
//
// The server's data folder and the store's are both made in TMPDIR.
//
//   staff_bench staff_create [members per thousand, default 1000] [runs, default 3]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/staff_catalogue.hpp"
#include "api/staff_routes.hpp"
#include "api/state.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "staff/staff.hpp"
#include "staff/staff_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

constexpr int kClients = 50;
constexpr int kSlice = 100;

// CPU time in milliseconds, user and system: of the calling thread, and of
// the whole process.
double thread_cpu_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double process_cpu_ms()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// ---- the client ----

struct Answer {
    unsigned status = 0;
    size_t body_bytes = 0;
    double first_byte_ms = 0;  // from the request sent to the answer's first bytes
};

size_t content_length(std::string_view head)
{
    constexpr std::string_view kName = "content-length:";
    for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2, kName.size());
        if (line.size() == kName.size() && std::equal(line.begin(), line.end(), kName.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
            }))
            return std::strtoull(head.data() + at + 2 + kName.size(), nullptr, 10);
    }
    return 0;
}

// One request on a connection of its own. The answer is read into `buffer`,
// which is reused from call to call; only its head is looked at. A
// `receive_buffer` (bytes) set before connecting lets the server send a
// large answer without waiting for the client's window to open.
Answer http_request(unsigned short port, std::string_view method, std::string_view target, std::string_view body,
                    std::vector<char>& buffer, int receive_buffer = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(fmt::format("connect failed: {}", std::strerror(errno)));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                            "Content-Length: {}\r\n\r\n{}",
                                            method, target, port, body.size(), body);
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        sent += static_cast<size_t>(n);
    }
    Answer out;
    const auto sent_at = std::chrono::steady_clock::now();
    size_t have = 0;
    size_t head_end = std::string_view::npos;
    size_t body_left = 0;
    for (;;) {
        if (head_end != std::string_view::npos && body_left == 0)
            return out;
        // The head stays at the start of the buffer; the body's bytes are
        // read over each other after it.
        size_t at = head_end == std::string_view::npos ? have : head_end;
        ssize_t n = ::recv(fd, buffer.data() + at, buffer.size() - at, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the answer ended early");
        if (have == 0 && head_end == std::string_view::npos)
            out.first_byte_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent_at).count();
        if (head_end != std::string_view::npos) {
            size_t got = std::min(static_cast<size_t>(n), body_left);
            body_left -= got;
            out.body_bytes += got;
            continue;
        }
        have += static_cast<size_t>(n);
        std::string_view text(buffer.data(), have);
        auto end = text.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            if (have == buffer.size())
                throw std::runtime_error("the answer's head is too long");
            continue;
        }
        head_end = end + 4;
        std::string_view head = text.substr(0, head_end);
        if (head.size() > 12)
            out.status = static_cast<unsigned>(std::atoi(head.data() + 9));
        const size_t length = content_length(head);
        const size_t already = std::min(length, have - head_end);
        out.body_bytes = already;
        body_left = length - already;
    }
}

std::string create_body(int number)
{
    Json body{{"name", fmt::format("member-{:05}", number)}, {"title", fmt::format("Member {}", number)}};
    return body.dump();
}

// ---- the slices ----

struct Slice {
    double ms_per_create = 0;
    double cpu_ms_per_create = 0;      // the server's, or the store's
    std::vector<double> latencies_ms;  // of each create, from the client
    size_t answer_bytes = 0;           // of the last answer
    int failed = 0;
};

// Creates the members numbered [first, first + count) through the API, each
// by whichever of the clients is free.
// `target` is POSTed to; each body creates a member named by its number.
Slice api_slice(unsigned short port, int first, int count, std::string_view target = "/api/staff")
{
    std::vector<std::vector<double>> times(kClients);
    std::atomic<int> next = 0;
    std::atomic<int> failed = 0;
    std::atomic<size_t> last_bytes = 0;
    std::vector<double> client_cpu(kClients);
    // The clients' buffers are made once for every slice: a megabyte filled
    // with zeros for each client of each slice cost the machine half a
    // megabyte of writing per create, beside the server it measures.
    static std::vector<std::vector<char>> buffers(kClients, std::vector<char>(1 << 20));
    const double cpu0 = process_cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const double own0 = thread_cpu_ms();
            std::vector<char>& buffer = buffers[c];
            for (int i = next++; i < count; i = next++) {
                const std::string body = create_body(first + i);
                Answer res;
                try {
                    times[c].push_back(bench::time_ms([&] { res = http_request(port, "POST", target, body, buffer); }));
                } catch (const std::exception&) {
                    res.status = 0;
                }
                if (res.status != 200)
                    ++failed;
                last_bytes = res.body_bytes;
            }
            client_cpu[c] = thread_cpu_ms() - own0;
        });
    }
    for (auto& t : clients)
        t.join();
    Slice s;
    s.ms_per_create = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / count;
    // The process's time less the clients' own: the server's threads, and
    // the starting and joining of the clients.
    double server_cpu = process_cpu_ms() - cpu0;
    for (double c : client_cpu)
        server_cpu -= c;
    s.cpu_ms_per_create = server_cpu / count;
    for (auto& v : times)
        s.latencies_ms.insert(s.latencies_ms.end(), v.begin(), v.end());
    s.failed = failed;
    s.answer_bytes = last_bytes;
    return s;
}

Slice store_slice(staff::StaffStore& store, int first, int count)
{
    Slice s;
    const double cpu0 = thread_cpu_ms();
    s.ms_per_create = bench::time_ms([&] {
                          for (int i = 0; i < count; ++i) {
                              staff::StaffWriteRequest req;
                              req.name = fmt::format("member-{:05}", first + i);
                              req.title = fmt::format("Member {}", first + i);
                              if (!store.create(req))
                                  ++s.failed;
                          }
                      }) /
                      count;
    s.cpu_ms_per_create = (thread_cpu_ms() - cpu0) / count;
    return s;
}

// What a run writes into, kept until every run is done: removing thousands
// of member folders frees their inodes, and the file system passes over
// recently freed inodes when it looks for a free one, which would slow the
// next run's creates down.
//
// Both data folders are made in the same temporary folder (TMPDIR), so that
// the server and the store alone meet the same file system.
struct Setup {
    test::TempDir ref_dir;
    staff::StaffStore store{ref_dir.path()};
    test::TempDir api_dir;
    test::ScopedEnv data_dir_env{"PELUNOX_DATA_DIR", api_dir.path().string()};
    boost::asio::io_context state_io;
    std::shared_ptr<app::AppState> app = test::plugged_app(api_dir.path());
    api::ApiState state = api::ApiState::create(app, state_io.get_executor());
    // The size of the answers of kSameSize: that of the last create's.
    // Before the server, so that it outlives the server's threads.
    std::atomic<size_t> same_size = 0;
    static constexpr std::string_view kSameSize = "/bench/same-size";
    std::unique_ptr<test::TestServer> server;

    Setup()
    {
        auto r = api::router(state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        // A route that only copies a text as large as a create's answer into
        // its own: what sending such an answer costs the server, without a
        // create.
        auto added = r->add(api::RouteMethod::Post, kSameSize, api::SyncHandler([this](api::Request&) {
                                static const std::string text(8 << 20, ' ');
                                api::Response res;
                                res.headers.add("content-type", "application/json");
                                res.body.assign(text.data(), std::min(same_size.load(), text.size()));
                                return res;
                            }));
        if (!added)
            throw std::runtime_error(added.error().to_string());
        server = std::make_unique<test::TestServer>(std::move(*r));
    }
    ~Setup() { events::end_streams(app->events); }
    unsigned short port() const { return server->port; }
};

// ---- the parts at one size ----

struct Parts {
    double answer_ms = 0;     // the catalogue's answer text, copied out
    double put_ms = 0;        // one client's PUT, answer read
    double put_first_ms = 0;  // the same PUT's first bytes of answer
    double put_wide_ms = 0;   // the same PUT by a client with a 4 MB receive buffer
    double store_put_ms = 0;  // the same change straight into the store
    // A create answered by the route's handler called in this process, no
    // connection: the work of making the answer, without sending it.
    double handler_ms = 0;
    double handler_cpu_ms = 0;
};

Parts parts(Setup& setup, int round)
{
    constexpr int kTimes = 50;
    Parts p;
    auto catalogue = api::staff_routes::staff_catalogue(setup.state);
    staff::StaffStore& store = setup.store;
    std::vector<double> answers, puts, firsts, wide_puts, store_puts;
    std::vector<char> buffer(1 << 20);
    for (int i = 0; i < kTimes; ++i)
        answers.push_back(bench::time_ms([&] { (void)catalogue->answer().joined(); }));
    for (int i = 0; i < kTimes; ++i) {
        const std::string name = fmt::format("member-{:05}", i);
        const std::string title = fmt::format("Member {} after round {}", i, round);
        const std::string body = Json{{"name", name}, {"title", title}}.dump();
        Answer res;
        puts.push_back(
            bench::time_ms([&] { res = http_request(setup.port(), "PUT", "/api/staff/" + name, body, buffer); }));
        firsts.push_back(res.first_byte_ms);
        wide_puts.push_back(bench::time_ms(
            [&] { (void)http_request(setup.port(), "PUT", "/api/staff/" + name, body, buffer, 4 << 20); }));
        staff::StaffWriteRequest req;
        req.title = title;
        store_puts.push_back(bench::time_ms([&] { (void)store.update(name, req); }));
    }
    // The handler's creates come last: they add members, and their answers
    // grow by one entry each, as the timed ones do.
    std::vector<double> handler_walls, handler_cpus;
    for (int i = 0; i < kTimes; ++i) {
        api::Request req;
        req.method = api::Method::Post;
        req.method_text = "POST";
        req.target = req.path = "/api/staff";
        req.headers.add("content-type", "application/json");
        req.body = Json{{"name", fmt::format("handler-{}-{:03}", round, i)}, {"title", "By the handler"}}.dump();
        const double cpu0 = thread_cpu_ms();
        api::Response res;
        handler_walls.push_back(bench::time_ms([&] { res = api::staff_routes::create_staff(setup.state, req); }));
        handler_cpus.push_back(thread_cpu_ms() - cpu0);
        if (res.status != 200)
            throw std::runtime_error("a create by the handler failed: " + res.body);
    }
    p.handler_ms = bench::median(handler_walls);
    p.handler_cpu_ms = bench::median(handler_cpus);
    p.answer_ms = bench::median(answers);
    p.put_ms = bench::median(puts);
    p.put_first_ms = bench::median(firsts);
    p.put_wide_ms = bench::median(wide_puts);
    p.store_put_ms = bench::median(store_puts);
    return p;
}

// ---- one run, from empty folders ----

struct Thousand {
    std::vector<double> api_ms, store_ms;          // per create, of each slice
    std::vector<double> api_cpu_ms, store_cpu_ms;  // CPU time per create, of each slice
    // The server's CPU time per answer of the same size as a create's, just
    // after each slice, and each slice's per create less it.
    std::vector<double> same_size_cpu_ms, net_cpu_ms;
    std::vector<double> over_store;                // each slice's time over the store's just before
    std::vector<double> latencies_ms;
    size_t answer_bytes = 0;
    int failed = 0;

    // The medians of the slices.
    double api() const { return bench::median(api_ms); }
    double store() const { return bench::median(store_ms); }
};

std::vector<Thousand> run(Setup& setup, int per_thousand)
{
    staff::StaffStore& store = setup.store;
    std::vector<Thousand> out(2);
    for (int t = 0; t < 2; ++t) {
        Thousand& th = out[t];
        for (int done = 0; done < per_thousand; done += kSlice) {
            const int first = t * per_thousand + done;
            const int count = std::min(kSlice, per_thousand - done);
            Slice ref = store_slice(store, first, count);
            Slice s = api_slice(setup.port(), first, count);
            th.store_ms.push_back(ref.ms_per_create);
            th.api_ms.push_back(s.ms_per_create);
            th.store_cpu_ms.push_back(ref.cpu_ms_per_create);
            th.api_cpu_ms.push_back(s.cpu_ms_per_create);
            setup.same_size = s.answer_bytes;
            Slice same = api_slice(setup.port(), first, count, Setup::kSameSize);
            th.same_size_cpu_ms.push_back(same.cpu_ms_per_create);
            th.net_cpu_ms.push_back(s.cpu_ms_per_create - same.cpu_ms_per_create);
            th.failed += same.failed;
            th.over_store.push_back(s.ms_per_create / ref.ms_per_create);
            th.latencies_ms.insert(th.latencies_ms.end(), s.latencies_ms.begin(), s.latencies_ms.end());
            th.answer_bytes = s.answer_bytes;
            th.failed += s.failed + ref.failed;
        }
    }
    return out;
}

// Fills a new setup to `members` through the API and the store alone, untimed.
int fill(Setup& setup, int members)
{
    int failed = 0;
    for (int done = 0; done < members; done += kSlice) {
        const int count = std::min(kSlice, members - done);
        failed += store_slice(setup.store, done, count).failed + api_slice(setup.port(), done, count).failed;
    }
    return failed;
}

template <typename F>
double median_over_runs(const std::vector<std::vector<Thousand>>& runs, F&& value)
{
    std::vector<double> all;
    for (const auto& r : runs)
        all.push_back(value(r));
    return bench::median(all);
}

}  // namespace

int staff_create_bench_main(int argc, char** argv)
{
    const int per_thousand = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (per_thousand <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: staff_bench staff_create [members per thousand] [runs]\n");
        return 2;
    }
    std::printf("load average %.2f\n", bench::load_average());

    std::vector<std::vector<Thousand>> all;
    std::vector<std::unique_ptr<Setup>> setups;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
        setups.push_back(std::make_unique<Setup>());
        all.push_back(run(*setups.back(), per_thousand));
        const Thousand& first = all.back()[0];
        const Thousand& second = all.back()[1];
        failed += first.failed + second.failed;
        std::printf("run %d: POST /api/staff, %d clients, medians per create: %.2f then %.2f ms (%.2f); the store "
                    "alone: %.2f then %.2f ms (%.2f); a slice over the store's just before it: %.2f then %.2f; "
                    "the server's CPU time per create %.3f then %.3f ms (%.2f); last answer %zu bytes; load average "
                    "%.2f\n",
                    r + 1, kClients, first.api(), second.api(), second.api() / first.api(), first.store(),
                    second.store(), second.store() / first.store(), bench::median(first.over_store),
                    bench::median(second.over_store), bench::median(first.api_cpu_ms), bench::median(second.api_cpu_ms),
                    bench::median(second.api_cpu_ms) / bench::median(first.api_cpu_ms), second.answer_bytes,
                    bench::load_average());
    }

    // The parts at each size, after every timed create (see the top).
    std::vector<Parts> parts_at[2];
    for (auto& setup : setups)
        parts_at[1].push_back(parts(*setup, 2));
    for (int r = 0; r < runs; ++r) {
        // Kept until the end too, as the runs' own are (see Setup).
        setups.push_back(std::make_unique<Setup>());
        failed += fill(*setups.back(), per_thousand);
        parts_at[0].push_back(parts(*setups.back(), 1));
    }

    // Each figure is the median of the runs' own: the disk may be much
    // faster in one run than in another, and slices of different runs are
    // not to be mixed.
    auto over_runs = [&](int t, auto&& value) {
        return median_over_runs(all, [&](const auto& r) { return value(r[t]); });
    };
    auto ratio = [&](auto&& value) {
        return median_over_runs(all, [&](const auto& r) { return value(r[1]) / value(r[0]); });
    };
    auto api = [](const Thousand& th) { return th.api(); };
    auto store = [](const Thousand& th) { return th.store(); };
    auto wait = [](const Thousand& th) { return bench::median(th.latencies_ms); };
    auto over = [](const Thousand& th) { return bench::median(th.over_store); };
    auto cpu = [](const Thousand& th) { return bench::median(th.api_cpu_ms); };
    auto same_cpu = [](const Thousand& th) { return bench::median(th.same_size_cpu_ms); };
    auto net_cpu = [](const Thousand& th) { return bench::median(th.net_cpu_ms); };
    auto store_cpu = [](const Thousand& th) { return bench::median(th.store_cpu_ms); };
    std::printf("medians of %d runs, per create: POST /api/staff first %d: %.2f ms, next %d: %.2f ms (one client's "
                "wait %.1f then %.1f ms); the store alone: %.2f then %.2f ms\n",
                runs, per_thousand, over_runs(0, api), per_thousand, over_runs(1, api), over_runs(0, wait),
                over_runs(1, wait), over_runs(0, store), over_runs(1, store));
    std::printf("a slice through the API over the store's slice just before it: %.2f then %.2f\n", over_runs(0, over),
                over_runs(1, over));
    std::printf("CPU time per create: the server %.3f then %.3f ms; the store alone %.3f then %.3f ms\n",
                over_runs(0, cpu), over_runs(1, cpu), over_runs(0, store_cpu), over_runs(1, store_cpu));
    std::printf("CPU time of the server per answer of a create's size from a route that only copies it: %.3f then "
                "%.3f ms; a create's less that: %.3f then %.3f ms (%.2f)\n",
                over_runs(0, same_cpu), over_runs(1, same_cpu), over_runs(0, net_cpu), over_runs(1, net_cpu),
                ratio(net_cpu));
    for (int t = 0; t < 2; ++t) {
        auto part = [&](double Parts::*field) {
            std::vector<double> all;
            for (const Parts& p : parts_at[t])
                all.push_back(p.*field);
            return bench::median(all);
        };
        std::printf("at %d members: catalogue answer text %.3f ms; one client's PUT %.2f ms (first bytes of the "
                    "answer at %.2f ms; %.2f ms with a 4 MB receive buffer), the store's own update %.2f ms; a create "
                    "by the handler in process %.3f ms (CPU %.3f ms)\n",
                    (t + 1) * per_thousand, part(&Parts::answer_ms), part(&Parts::put_ms), part(&Parts::put_first_ms),
                    part(&Parts::put_wide_ms), part(&Parts::store_put_ms), part(&Parts::handler_ms),
                    part(&Parts::handler_cpu_ms));
    }
    std::printf("second / first: %.2f (goal <= 1); the store alone: %.2f; a slice over the store's: %.2f; the "
                "server's CPU time: %.2f\n",
                ratio(api), ratio(store), ratio(over), ratio(cpu));
    if (failed)
        std::printf("%d creates failed\n", failed);
    return failed == 0 ? 0 : 1;
}
