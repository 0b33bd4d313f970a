// GET /api/groups and GET /api/office/today over an office of 200 rooms
// with 500 task cards each, measured through the API server on a real
// socket, beside two references taken in the same run: reading and parsing
// every room's task file once, and the floor: a route that answers a ready
// text as long as the briefing. Goal: 20 ms per request.
//
//   api_bench rooms [rooms=200] [cards=500] [rounds=5]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "bench_timing.hpp"
#include "groups/group_store.hpp"
#include "groups/office/today.hpp"
#include "stores/ids.hpp"

using namespace pelunox;

namespace {

// A GET over a plain socket that reads the whole answer into one buffer in
// large reads, to tell the server's share of a request from the share of
// the test client's parser. Answers the number of bytes received.
size_t bare_get(unsigned short port, const std::string& target)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", target, port);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        std::perror("send");
        std::exit(1);
    }
    static std::vector<char> buffer(std::size_t(64) << 20);
    size_t have = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || have + static_cast<size_t>(n) == buffer.size())
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    return have;
}

// A peer on 127.0.0.1 that answers every connection with `text` and closes
// it: sending the briefing's bytes with no HTTP at all, the last floor.
class RawSender {
public:
    explicit RawSender(const std::string& text) : text_(text)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("raw sender");
            std::exit(1);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                char request[512];
                (void)::recv(c, request, sizeof request, 0);
                for (size_t done = 0; done < text_.size();) {
                    ssize_t n = ::send(c, text_.data() + done, text_.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                ::close(c);
            }
        });
    }
    ~RawSender()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    const std::string& text_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
};

// The process's resident memory in MiB, 0 when it cannot be read.
double resident_mib()
{
    double kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %lf", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib / 1024;
}

}  // namespace

int rooms_bench_main(int argc, char** argv)
{
    const int rooms = argc > 1 ? std::atoi(argv[1]) : 200;
    const int cards = argc > 2 ? std::atoi(argv[2]) : 500;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    // The floor: a route that answers a ready text of the briefing's size.
    std::string same_size;
    test::RoutedApi api([&](api::Router& r) {
        (void)r.add(api::RouteMethod::Get, "/bench/same-size", api::Handler([&](api::Request&) {
                        api::Response res;
                        res.headers.add("content-type", "application/json");
                        res.body = same_size;
                        return res;
                    }));
    });
    {
        auto store = api.app->groups().lock();
        for (int r = 0; r < rooms; ++r) {
            groups::Group g;
            g.id = fmt::format("room{:03}", r);
            g.title = fmt::format("Room {}", r);
            g.members = {"ana", "bo"};
            g.created_at = g.updated_at = stores::now_iso();
            if (!store->save(g)) {
                std::fprintf(stderr, "could not write the rooms\n");
                return 1;
            }
            std::map<std::string, groups::OfficeTask> tasks;
            for (int c = 0; c < cards; ++c) {
                groups::OfficeTask t;
                t.id = fmt::format("t{:03}{:04}", r, c);
                t.group_id = g.id;
                t.title = fmt::format("Card {} of room {}", c, r);
                t.assignee = c % 3 ? "ana" : "";
                t.status = c % 4 ? "open" : "done";
                t.priority = c % 10 ? "normal" : "urgent";
                t.due = c % 2 ? fmt::format("2026-0{}-1{}T09:00", 1 + c % 9, c % 10) : "";
                t.created_at = t.updated_at = fmt::format("2026-01-01T00:{:02}:{:02}Z", c / 60 % 60, c % 60);
                t.created_by = t.updated_by = "admin";
                tasks.emplace(t.id, std::move(t));
            }
            if (!store->save_tasks(g.id, tasks)) {
                std::fprintf(stderr, "could not write the cards\n");
                return 1;
            }
        }
    }
    auto reference = [&] {
        auto store = api.app->groups().lock();
        size_t n = 0;
        for (const auto& g : store->list())
            n += store->load_tasks(g.id).size();
        return n;
    };

    // The briefing keeps a parsed file only once it has settled; wait for
    // that, as an office that is asked for its briefing has.
    std::this_thread::sleep_for(groups::office::TodayCache::kDefaultSettle + std::chrono::milliseconds(100));
    const double before_briefing = resident_mib();
    {
        auto store = api.app->groups().lock();
        (void)store->today_cache().answer(*store);
    }
    const double kept_mib = resident_mib() - before_briefing;

    // One warm-up of each, so all read from the page cache and the briefing
    // has read every file once.
    const auto listed = Json::parse(api.call("GET", "/api/groups").body)["groups"].size();
    const auto today = api.call("GET", "/api/office/today");
    const auto tasks = Json::parse(today.body)["tasks"].size();
    const auto cards_read = reference();
    same_size = today.body;

    // Alternating, so a change of the machine's load weighs on all alike.
    RawSender raw(same_size);
    std::vector<double> list, brief, ref, floor, build, bare_brief, bare_floor, raw_floor;
    size_t bare_bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        list.push_back(bench::time_ms([&] { (void)api.call("GET", "/api/groups"); }));
        brief.push_back(bench::time_ms([&] { (void)api.call("GET", "/api/office/today"); }));
        ref.push_back(bench::time_ms([&] { (void)reference(); }));
        floor.push_back(bench::time_ms([&] { (void)api.call("GET", "/bench/same-size"); }));
        build.push_back(bench::time_ms([&] {
            auto store = api.app->groups().lock();
            (void)store->today_cache().answer(*store);
        }));
        bare_brief.push_back(bench::time_ms([&] { bare_bytes = bare_get(api.port(), "/api/office/today"); }));
        bare_floor.push_back(bench::time_ms([&] { (void)bare_get(api.port(), "/bench/same-size"); }));
        raw_floor.push_back(bench::time_ms([&] { (void)bare_get(raw.port(), "/"); }));
    }
    // One card changed: while its board file is young it is read on every
    // request (and the merged order redone); the first request after it has
    // settled keeps it.
    std::vector<double> young, settled;
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
        {
            auto store = api.app->groups().lock();
            const int r = rooms / 2;
            auto card = store->get_task(fmt::format("room{:03}", r), fmt::format("t{:03}{:04}", r, 0));
            if (!card)
                break;
            card->title = fmt::format("Card 0 of room {}, take {}", r, i);
            (void)store->save_task(*card);
        }
        young.push_back(bench::time_ms([&] { (void)bare_get(api.port(), "/api/office/today"); }));
        std::this_thread::sleep_for(groups::office::TodayCache::kDefaultSettle + std::chrono::milliseconds(100));
        settled.push_back(bench::time_ms([&] { (void)bare_get(api.port(), "/api/office/today"); }));
    }

    std::printf("rooms listed: %zu, cards in the briefing: %zu (answer %zu bytes), cards read by the reference: %zu\n",
                listed, tasks, today.body.size(), cards_read);
    std::printf("GET /api/groups                      median %9.2f ms (goal 20 ms)\n", bench::median(list));
    std::printf("GET /api/office/today                median %9.2f ms (goal 20 ms)\n", bench::median(brief));
    std::printf("reference: read every task file once median %9.2f ms\n", bench::median(ref));
    std::printf("floor: a ready answer of that size   median %9.2f ms\n", bench::median(floor));
    std::printf("the briefing's text alone, no HTTP   median %9.2f ms\n", bench::median(build));
    std::printf("over a bare socket (%zu bytes read):\n", bare_bytes);
    std::printf("  GET /api/office/today              median %9.2f ms (goal 20 ms)\n", bench::median(bare_brief));
    std::printf("  floor: the ready answer            median %9.2f ms\n", bench::median(bare_floor));
    std::printf("  floor: its bytes with no HTTP      median %9.2f ms\n", bench::median(raw_floor));
    std::printf("  right after a card changed         median %9.2f ms\n", bench::median(young));
    std::printf("  first after that file settled      median %9.2f ms\n", bench::median(settled));
    std::printf("resident memory kept by the briefing: %.0f MiB\n", kept_mib);
    std::printf("load average (1 min) at the end: %.2f\n", bench::load_average());
    return 0;
}
