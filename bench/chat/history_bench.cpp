// What a stored history costs the manager, in one run against the empty
// folder as the reference: data folders of sessions x messages, every file
// cloned from the records a real turn (against the scripted provider) left,
// each opened by a `pelunox manager` of its own:
//   - start to healthy, the first GET /api/sessions after healthy, resident
//     memory 10 s after healthy;
//   - opening one session whole and its latest page of 100 messages.
// Then one folder with sessions of 100, 10,000 and 50,000 messages: the
// latest page of each, a whole GET of each, six whole GETs of the big one
// two seconds apart with the resident memory after each, and one more turn
// on the smallest and on the biggest (against the scripted provider), also
// on one of 50,000 whose last turns follow a compaction.
// Then, on a fresh folder: 1,000 turns, every session deleted, and the
// resident memory a minute later against the idle figure before; and 50,
// then 200 turns at once while three clients read /api/events: how long
// they take, and whether each client gets every "session.idle" or a reload
// notice.
//
// Apart from those (only when asked): "turn", one more turn on sessions of
// 100 and 50,000 messages in one folder and on another 50,000 whose last
// turns follow a compaction, a few times each, with the
// manager's CPU time and the benchmark's own (the scripted provider reading
// and answering the request) beside the wall time, the first turn on each
// from its file and the others from memory.
//
// Apart from those (only when asked): "compacting", the turn on a session of
// 50,000 messages that compacts it first, against a turn on 100, three times,
// after the first whole GET of each session (its time beside them).
//
// Apart from those (only when asked): "list", the session list at 10, 1,000
// and 100,000 sessions: its first page right after a restart and warm, and
// the whole list read page by page as the page reads it; "stall", the list
// and a small session's latest page while another client (a process of
// its own) reads a session of 50,000 messages whole, against the same
// requests on a quiet manager;
// "unindexed", eight starts of each program in turn on 200,000 messages in
// files no index describes: the whole list right after healthy (to its
// first byte and whole, and whether it is the list answered once the folder
// is loaded), a page of it and the latest page of a 50,000-message session.
//
// "past", the same on a folder past the early read: an index of 2,500
// sessions of 16 messages and four of 40,000 it does not describe, the
// whole list to its first byte and whole.
//
//   history_bench [pelunox binary] [folders|long|turns|turn|compacting|list|stall|unindexed|past|"" [reference binary]]
//   (every part but "turn" and "compacting" by default, also when the part
//   is empty); with a reference binary, every part but "folders" runs it
//   first, each program on a folder of its own ("unindexed" takes the
//   programs in turn, start by start).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/test_http_client.hpp"
#include "app/probe.hpp"
#include "core/json/json.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// One figure (kB) of /proc/PID/status, e.g. "VmRSS:"; -1 when absent.
long status_kb(pid_t pid, std::string_view key)
{
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key))
            return std::stol(line.substr(key.size()));
    return -1;
}

long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS:"); }
// The anonymous share (the heap): what the program holds rather than the
// pages of its own code and libraries that its work touched.
long anon_kb(pid_t pid) { return status_kb(pid, "RssAnon:"); }

// The resident memory and its anonymous and file-backed shares (kB).
struct Resident {
    long rss = -1, anon = -1, file = -1;
    std::string text() const
    {
        return fmt::format("{:.1f} ({:.1f}, {:.1f}) MB", rss / 1024.0, anon / 1024.0, file / 1024.0);
    }
};

Resident resident(pid_t pid) { return {rss_kb(pid), anon_kb(pid), status_kb(pid, "RssFile:")}; }

// With HISTORY_BENCH_SMAPS set to a folder, the manager's mappings at a
// moment of the run, kept there as <moment>.smaps for a look at what each
// library and heap holds (bench/chat/smaps_table.py sets two of them side by
// side).
void keep_smaps(pid_t pid, std::string_view moment)
{
    const char* dir = std::getenv("HISTORY_BENCH_SMAPS");
    if (!dir || !*dir)
        return;
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    std::ofstream(fs::path(dir) / fmt::format("{}.smaps", moment)) << in.rdbuf();
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The credential line of a manager's requests: every manager of the run
// keeps its credential in the run's own config folder (XDG_CONFIG_HOME).
std::string auth(std::uint16_t port)
{
    auto token = test::api_token_of(port);
    return token ? "Authorization: Bearer " + *token + "\r\n" : std::string();
}

// One GET over its own connection; the time it took and the answer's size.
struct Got {
    double ms = -1;
    size_t bytes = 0;
    int status = 0;
};

Got get(std::uint16_t port, const std::string& target)
{
    auto t0 = Clock::now();
    auto answer = app::raw_exchange(
        "127.0.0.1", port,
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: close\r\n\r\n", target, port, auth(port)),
        60000);
    Got g;
    g.ms = ms_since(t0);
    g.bytes = answer.size();
    g.status = answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
    return g;
}

// One GET over its own connection, timed to the answer's first byte and to
// its end; the body as it came (after the head).
struct Streamed {
    double first_ms = -1, ms = -1;
    int status = 0;
    std::string body;
};

Streamed timed_get(std::uint16_t port, const std::string& target)
{
    Streamed t;
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: close\r\n\r\n", target, port, auth(port));
    auto t0 = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return t;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (answer.empty())
                t.first_ms = ms_since(t0);
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    t.ms = ms_since(t0);
    ::close(fd);
    t.status = answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
    const size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return t;
    t.body = answer.substr(head_end + 4);
    std::string head = answer.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.find("\r\ntransfer-encoding: chunked") == std::string::npos)
        return t;
    // A body sent in parts: their texts, and no status unless it ended
    // with its last (empty) part.
    std::string whole;
    for (size_t at = 0;;) {
        const size_t line_end = t.body.find("\r\n", at);
        if (line_end == std::string::npos) {
            t.status = 0;
            break;
        }
        const size_t size = std::strtoul(t.body.c_str() + at, nullptr, 16);
        if (size == 0)
            break;
        whole += t.body.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    t.body = std::move(whole);
    return t;
}

struct Manager {
    pid_t pid = -1;
    std::uint16_t port = 0;
    double healthy_ms = -1;
};

Manager start(const std::string& bin, const fs::path& data_dir)
{
    Manager m;
    m.port = test::free_port();
    test::remember_api_token_file(m.port, test::api_token_file());
    std::fflush(stdout);
    auto t0 = Clock::now();
    m.pid = ::fork();
    if (m.pid == 0) {
        ::setenv("PELUNOX_DATA_DIR", data_dir.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::string port = std::to_string(m.port);
        ::execl(bin.c_str(), bin.c_str(), "manager", "--port", port.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    while (ms_since(t0) < 20000) {
        if (app::is_manager_up_on("127.0.0.1", m.port)) {
            m.healthy_ms = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return m;
}

void stop(const Manager& m)
{
    app::post_shutdown_on("127.0.0.1", m.port);
    int status = 0;
    for (int w = 0; w < 200 && ::waitpid(m.pid, &status, WNOHANG) == 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(m.pid, SIGKILL);
    ::waitpid(m.pid, &status, 0);
}

// The session record and messages one real turn stored.
struct Records {
    Json session;
    std::vector<Json> messages;
};

Records one_turn()
{
    test::ChatApi api;
    test::ChatProvider model("openai");
    std::string pid = model.register_with(*api.app);
    std::string sid = api.call_json("POST", "/api/sessions", "{}")["id"];
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    model.script({"final_answer",
                  {{"answer", "The files are in place; the build passes and the three tests "
                              "that failed before now pass as well."}}});
    api.call("POST", "/api/chat",
             Json{{"session_id", sid},
                  {"content", "Put the files in place and run the tests, please."},
                  {"provider_id", pid},
                  {"model_id", "test-model"},
                  {"enabled_memory", false}}
                 .dump());
    while (auto f = events.next(std::chrono::seconds(30)))
        if (f->event == "session.idle")
            break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Json file = *parse_json([&] {
        std::ifstream in(api.dir.path / "activity" / "sessions" / (sid + ".json"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    Records r;
    r.session = file["session"];
    for (auto& m : file["messages"])
        r.messages.push_back(m);
    return r;
}

// A session file of `count` messages cloned from the records; with
// `compacted`, the last assistant message but one carries a compaction of
// everything before its turn, as a session of that length has after its
// compactions (no model takes 50,000 messages at once).
std::string clone_session(const Records& r, const std::string& sid, size_t count, int n, bool compacted = false)
{
    Json s = r.session;
    s["id"] = sid;
    s["title"] = fmt::format("Session {}", n);
    s["message_count"] = count;
    s["state"] = "idle";
    std::string when = fmt::format("2026-0{}-{:02}T{:02}:{:02}:00+00:00", 1 + n % 9, 1 + n % 28, n % 24, n % 60);
    s["created_at"] = when;
    s["updated_at"] = when;
    Json messages = Json::array();
    double cost = 0;
    for (size_t i = 0; i < count; ++i) {
        Json m = r.messages[i % r.messages.size()];
        m["id"] = stores::new_id();
        m["session_id"] = sid;
        cost += m.value("cost", 0.0);
        messages.push_back(std::move(m));
    }
    // As the store keeps it: the cost of every message.
    s["cost"] = cost;
    if (compacted)
        for (size_t i = messages.size(), seen = 0; i-- > 0;)
            if (messages[i].value("role", "") == "assistant" && ++seen == 2) {
                // Its kept tail starts at the turn's own request, as the
                // chat's compaction keeps the latest messages.
                messages[i]["parts"].push_back(Json{{"type", "compaction"},
                                                    {"summary", "The files were put in place and the tests run; "
                                                                "they pass."},
                                                    {"tail_start_id", messages[i > 0 ? i - 1 : i]["id"]}});
                break;
            }
    Json doc = Json::object();
    doc["session"] = std::move(s);
    doc["messages"] = std::move(messages);
    doc["todos"] = Json::array();
    return to_pretty_json(doc);
}

// A data folder of sessions of the given sizes (the ones named in
// `compacted` with a compaction near their end); answers the ids.
std::vector<std::string> make_folder(const Records& r, const fs::path& data, const std::vector<size_t>& sizes,
                                     const std::set<size_t>& compacted = {})
{
    fs::path dir = data / "activity" / "sessions";
    fs::create_directories(dir);
    std::vector<std::string> ids;
    for (size_t n = 0; n < sizes.size(); ++n) {
        std::string sid = stores::new_id();
        std::ofstream(dir / (sid + ".json"))
            << clone_session(r, sid, sizes[n], static_cast<int>(n), compacted.contains(n));
        ids.push_back(sid);
    }
    return ids;
}

// One request with a JSON body; the answer's status.
int send(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body)
{
    auto answer =
        app::raw_exchange("127.0.0.1", port,
                          fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\n"
                                      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                      method, target, port, auth(port), body.size(), body),
                          60000);
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

// A new session's id.
std::string new_session(std::uint16_t port)
{
    auto answer = app::raw_exchange(
        "127.0.0.1", port,
        fmt::format("POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\n"
                    "Content-Length: 2\r\nConnection: close\r\n\r\n{{}}",
                    port, auth(port)),
        60000);
    auto created = parse_json(answer.substr(answer.find("\r\n\r\n") + 4));
    return (*created)["id"];
}

// The JSON body of a GET.
Json get_json(std::uint16_t port, const std::string& target)
{
    auto answer = app::raw_exchange(
        "127.0.0.1", port,
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Connection: close\r\n\r\n", target, port, auth(port)),
        60000);
    auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos)
        return Json();
    auto parsed = parse_json(answer.substr(body + 4));
    return parsed ? *parsed : Json();
}

// The median and the largest of some times (ms).
struct Spread {
    double p50 = 0, max = 0;
    std::string text() const { return fmt::format("p50 {:.2f} ms, max {:.2f} ms", p50, max); }
};

Spread spread(std::vector<double> ms)
{
    if (ms.empty())
        return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
            out += c;
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

// Registers the scripted provider in the folder's provider store; answers
// its id.
std::string register_provider(test::ChatProvider& model, const fs::path& data)
{
    stores::ProviderStore store(data / "config");
    auto p = store.create_provider("openai", model.server.url("/v1"), "sk-test");
    (void)store.add_model(p->id, "test-model", "Test model");
    return p->id;
}

std::string chat_body(const std::string& sid, const std::string& provider)
{
    return Json{{"session_id", sid},
                {"content", "go on"},
                {"provider_id", provider},
                {"model_id", "test-model"},
                {"enabled_memory", false}}
        .dump();
}

// One turn on the session: from the POST to its "session.idle".
double turn_ms(const Manager& m, const std::string& sid, const std::string& provider)
{
    test::SseClient events(m.port, "/api/sessions/" + sid + "/events");
    (void)events.next();
    auto t0 = Clock::now();
    send(m.port, "POST", "/api/chat", chat_body(sid, provider));
    while (auto f = events.next(std::chrono::seconds(60)))
        if (f->event == "session.idle")
            break;
    return ms_since(t0);
}

// CPU time of every thread of the process so far (ns), from the
// scheduler's own count.
int64_t cpu_ns(pid_t pid)
{
    int64_t total = 0;
    std::error_code ec;
    for (auto& t : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in(t.path() / "schedstat");
        int64_t ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

// CPU time of this process so far (ns): the scripted provider's threads and
// the event stream's reader.
int64_t own_cpu_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Timed {
    double wall_ms = 0;
    double manager_ms = 0;
    double provider_ms = 0;
    // From the POST to the provider's answer (the manager's work before the
    // request, its transfer and the provider's reading of it), and from
    // there to "session.idle".
    double to_answer_ms = 0;
    double after_answer_ms = 0;
    double request_mb = 0;
    // Requests of the turn that asked for a summary of its history.
    int summaries = 0;
};

Timed timed_turn(const Manager& m, test::ChatProvider& model, const std::string& sid, const std::string& provider)
{
    const size_t seen = model.server.request_count();
    int64_t manager0 = cpu_ns(m.pid), own0 = own_cpu_ns();
    auto t0 = Clock::now();
    Timed t;
    t.wall_ms = turn_ms(m, sid, provider);
    t.manager_ms = static_cast<double>(cpu_ns(m.pid) - manager0) / 1e6;
    t.provider_ms = static_cast<double>(own_cpu_ns() - own0) / 1e6;
    const int64_t start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    t.to_answer_ms = static_cast<double>(model.last_answer_ns.load() - start_ns) / 1e6;
    t.after_answer_ms = t.wall_ms - t.to_answer_ms;
    // The largest request of the turn: its step.
    auto requests = model.server.requests();
    for (size_t i = seen; i < requests.size(); ++i) {
        t.request_mb = std::max(t.request_mb, static_cast<double>(requests[i].body.size()) / 1e6);
        t.summaries +=
            requests[i].body.find("You are an anchored context summarization assistant") != std::string::npos;
    }
    return t;
}

double folder_mb(const fs::path& dir)
{
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file(ec))
            bytes += e.file_size(ec);
    return static_cast<double>(bytes) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string bin = argc > 1 && argv[1][0] ? argv[1] : PELUNOX_BIN;
    const std::string only = argc > 2 ? argv[2] : "";
    auto part = [&](std::string_view name) {
        static const std::set<std::string_view> asked = {"turn", "compacting", "list", "stall", "unindexed", "past"};
        return only.empty() ? !asked.contains(name) : only == name;
    };
    char tmpl[] = "/tmp/history-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    // The managers of the run (and this program's calls to them) keep their
    // credential here, not in the user's own config folder.
    fs::create_directories(root / "config-home");
    ::setenv("XDG_CONFIG_HOME", (root / "config-home").c_str(), 1);
    Records r = one_turn();
    if (r.messages.empty()) {
        fmt::print(stderr, "the turn stored no messages\n");
        fs::remove_all(root);
        return 1;
    }
    fmt::print("records of one turn: {} messages\n\n", r.messages.size());

    struct Folder {
        const char* name;
        size_t sessions, messages;
    };
    const std::vector<Folder> folders = {{"empty", 0, 0},
                                         {"100 x 200 (20k)", 100, 200},
                                         {"200 x 1,000 (200k)", 200, 1000},
                                         {"400 x 1,000 (400k)", 400, 1000}};
    if (part("folders"))
        fmt::print("{:<20} {:>8} | {:>8} {:>10} {:>12} | {:>12} {:>12}\n", "sessions x messages", "files", "healthy",
                   "first list", "RSS at 10 s", "open whole", "latest 100");
    long empty_rss = -1;
    for (size_t f = 0; f < folders.size() && part("folders"); ++f) {
        const auto& folder = folders[f];
        fs::path data = root / fmt::format("f{}", f);
        auto ids = make_folder(r, data, std::vector<size_t>(folder.sessions, folder.messages));
        // Once so that the index exists, as after any earlier run.
        {
            Manager first = start(bin, data);
            (void)get(first.port, "/api/sessions");
            stop(first);
        }
        Manager m = start(bin, data);
        Got list = get(m.port, "/api/sessions");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long rss = rss_kb(m.pid);
        if (f == 0)
            empty_rss = rss;
        Got whole, page;
        if (!ids.empty()) {
            whole = get(m.port, "/api/sessions/" + ids[ids.size() / 2]);
            page = get(m.port, "/api/sessions/" + ids[ids.size() / 3] + "?limit=100");
        }
        fmt::print("{:<20} {:>6.0f}MB | {:>6.1f}ms {:>8.1f}ms {:>7.1f} MB{} | {:>10.1f}ms {:>10.1f}ms\n", folder.name,
                   folder_mb(data), m.healthy_ms, list.ms, rss / 1024.0,
                   f == 0 ? "     " : fmt::format(" {:+.1f}", (rss - empty_rss) / 1024.0), whole.ms, page.ms);
        stop(m);
        fs::remove_all(data);
    }

    // Long sessions.
    fs::path data = root / "long";
    test::ChatProvider model("openai");
    // A turn whose history nears the model's window asks for a summary of
    // it first: answered as a model would, with a short one.
    model.answer_side("You are an anchored context summarization assistant", [](const std::string&) {
        return std::string("## Objective\n- put the files in place and run the tests\n\n## Work State\n"
                           "### Completed\n- the files are in place; the tests pass");
    });
    std::string provider;
    Manager m;
    Clock::time_point t0;
    // The sessions of these sizes made in `data`, the provider registered
    // there, and `m` a manager on it, started once before so that the index
    // exists, as after any earlier run. Answers the sessions' ids.
    auto open_folder = [&](const std::string& program, const std::vector<size_t>& sizes,
                           const std::set<size_t>& compacted = {}) {
        auto ids = make_folder(r, data, sizes, compacted);
        provider = register_provider(model, data);
        {
            Manager first = start(program, data);
            stop(first);
        }
        m = start(program, data);
        return ids;
    };
    // With a reference program (the same work by an earlier build), its
    // figures come first, each program on a folder of its own.
    std::vector<std::string> programs = {bin};
    if (argc > 3)
        programs.insert(programs.begin(), argv[3]);
    for (const auto& program : programs) {
        if (!part("long"))
            break;
        fmt::print("\nsessions of 100, 10,000 and 50,000 messages in one folder, {}\n", program);
        auto ids = open_folder(program, {100, 10000, 50000, 50000}, {3});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        fmt::print("RSS after start: {:.1f} MB\n", rss_kb(m.pid) / 1024.0);
        const char* names[] = {"100", "10,000", "50,000"};
        for (int i = 0; i < 3; ++i) {
            Got cold = get(m.port, "/api/sessions/" + ids[i] + "?limit=100");
            Got warm = get(m.port, "/api/sessions/" + ids[i] + "?limit=100");
            Got whole = get(m.port, "/api/sessions/" + ids[i]);
            fmt::print("{:>7} messages: latest page {:.1f} ms (first read {:.1f} ms), whole {:.1f} ms / {:.1f} MB\n",
                       names[i], warm.ms, cold.ms, whole.ms, whole.bytes / 1e6);
        }
        std::vector<long> after;
        for (int i = 0; i < 6; ++i) {
            (void)get(m.port, "/api/sessions/" + ids[2]);
            after.push_back(rss_kb(m.pid));
            if (i < 5)
                std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        fmt::print("RSS after each of six whole GETs of the 50,000-message session, 2 s apart:");
        for (long kb : after)
            fmt::print(" {:.0f}", kb / 1024.0);
        fmt::print(" MB (last / first {:.2f}x)\n",
                   static_cast<double>(after.back()) / static_cast<double>(after.front()));
        double small = turn_ms(m, ids[0], provider);
        double big = turn_ms(m, ids[2], provider);
        fmt::print("one more turn: 100 messages {:.1f} ms, 50,000 messages {:.1f} ms ({:.2f}x)\n", small, big,
                   big / small);
        // The same on a 50,000-message session whose last turns follow a
        // compaction, opened as the other was: the model is sent what
        // follows it.
        (void)get(m.port, "/api/sessions/" + ids[3]);
        double small_again = turn_ms(m, ids[0], provider);
        double compacted = turn_ms(m, ids[3], provider);
        fmt::print("one more turn after a compaction: 100 messages {:.1f} ms, 50,000 messages {:.1f} ms ({:.2f}x)\n",
                   small_again, compacted, compacted / small_again);
        // Where the memory goes once nobody looks: every 15 s for a minute
        // and a half, with the state the list shows for the big session.
        fmt::print("after the turns, RSS (anonymous) MB every 15 s:");
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(15));
            std::string state;
            for (const auto& s : get_json(m.port, "/api/sessions"))
                if (s.value("id", "") == ids[2])
                    state = s.value("state", "");
            fmt::print(" {:.0f} ({:.0f}, {})", rss_kb(m.pid) / 1024.0, anon_kb(m.pid) / 1024.0, state);
        }
        fmt::print("\n");
        stop(m);
        fs::remove_all(data);
    }
    for (const auto& program : programs) {
        if (!part("turn"))
            break;
        fmt::print("\none more turn on sessions of 100 and 50,000 messages (CPU: manager, benchmark's provider), {}\n",
                   program);
        data = root / "turn";
        // The third is the 50,000 again with a compaction near its end.
        auto ids = open_folder(program, {100, 50000, 50000}, {2});
        fmt::print("manager pid {}\n", m.pid);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        constexpr int kRounds = 5;
        const char* names[] = {"100", "50,000", "50,000 compacted"};
        std::vector<Timed> runs[3];
        for (int round = 0; round <= kRounds; ++round)
            for (int i = 0; i < 3; ++i) {
                Timed t = timed_turn(m, model, ids[i], provider);
                fmt::print("{:>16} messages{}: {:7.1f} ms wall ({:6.1f} to the answer, {:6.1f} after), manager CPU "
                           "{:6.1f} ms, provider CPU {:6.1f} ms, request {:.2f} MB{}\n",
                           names[i], round == 0 ? " (from its file)" : "                ", t.wall_ms, t.to_answer_ms,
                           t.after_answer_ms, t.manager_ms, t.provider_ms, t.request_mb,
                           t.summaries ? fmt::format(", {} summary request(s)", t.summaries) : std::string());
                std::fflush(stdout);
                if (round > 0)
                    runs[i].push_back(t);
            }
        auto median = [](std::vector<Timed> v, double Timed::*f) {
            std::sort(v.begin(), v.end(), [f](const Timed& a, const Timed& b) { return a.*f < b.*f; });
            return v[v.size() / 2].*f;
        };
        fmt::print("medians of {} turns from memory, 100 / 50,000 messages: wall {:.1f} / {:.1f} ms ({:.2f}x); to the "
                   "answer {:.1f} / {:.1f} ms, after it {:.1f} / {:.1f} ms; manager CPU {:.1f} / {:.1f} ms ({:.2f}x); "
                   "provider CPU {:.1f} / {:.1f} ms\n",
                   kRounds, median(runs[0], &Timed::wall_ms), median(runs[1], &Timed::wall_ms),
                   median(runs[1], &Timed::wall_ms) / median(runs[0], &Timed::wall_ms),
                   median(runs[0], &Timed::to_answer_ms), median(runs[1], &Timed::to_answer_ms),
                   median(runs[0], &Timed::after_answer_ms), median(runs[1], &Timed::after_answer_ms),
                   median(runs[0], &Timed::manager_ms), median(runs[1], &Timed::manager_ms),
                   median(runs[1], &Timed::manager_ms) / median(runs[0], &Timed::manager_ms),
                   median(runs[0], &Timed::provider_ms), median(runs[1], &Timed::provider_ms));
        fmt::print("after a compaction, 100 / 50,000 messages: wall {:.1f} / {:.1f} ms ({:.2f}x); manager CPU "
                   "{:.1f} / {:.1f} ms ({:.2f}x); request {:.3f} MB\n",
                   median(runs[0], &Timed::wall_ms), median(runs[2], &Timed::wall_ms),
                   median(runs[2], &Timed::wall_ms) / median(runs[0], &Timed::wall_ms),
                   median(runs[0], &Timed::manager_ms), median(runs[2], &Timed::manager_ms),
                   median(runs[2], &Timed::manager_ms) / median(runs[0], &Timed::manager_ms),
                   median(runs[2], &Timed::request_mb));
        // What the scripted provider's own reading of the big request costs:
        // the parse of its body that every answer starts with.
        {
            auto requests = model.server.requests();
            auto biggest = std::max_element(requests.begin(), requests.end(),
                                            [](const auto& a, const auto& b) { return a.body.size() < b.body.size(); });
            if (biggest != requests.end()) {
                auto p0 = Clock::now();
                Json parsed = Json::parse(biggest->body, nullptr, false);
                fmt::print("the provider's parse of the {:.2f} MB request: {:.1f} ms\n", biggest->body.size() / 1e6,
                           ms_since(p0));
            }
        }
        stop(m);
        fs::remove_all(data);
    }
    // The compacting turn alone (only when asked): three sessions of 50,000
    // messages with no compaction yet and one of 100, each read whole first
    // as a client opening it would; then a turn on the small one and one on
    // each big one, whose history the model cannot take and which asks for a
    // summary first. With a reference binary its figures come first.
    for (const auto& program : programs) {
        if (!part("compacting"))
            break;
        fmt::print("\nthe compacting turn on sessions of 50,000 messages against a turn on 100, {}\n", program);
        data = root / "compacting";
        auto ids = open_folder(program, {100, 50000, 50000, 50000});
        fmt::print("manager pid {}\n", m.pid);
        std::fflush(stdout);
        // The first whole GET reads each session from its file (and
        // measures its messages, where the program keeps their sizes).
        fmt::print("opened whole from its file:");
        for (size_t i = 0; i < ids.size(); ++i) {
            Got whole = get(m.port, "/api/sessions/" + ids[i]);
            fmt::print(" {} messages {:.1f} ms{}", i == 0 ? "100" : "50,000", whole.ms,
                       i + 1 < ids.size() ? "," : "\n");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (const char* wait = std::getenv("HISTORY_BENCH_WAIT"))
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(wait)));
        for (size_t i = 1; i < ids.size(); ++i) {
            Timed small = timed_turn(m, model, ids[0], provider);
            Timed big = timed_turn(m, model, ids[i], provider);
            fmt::print("100 messages {:.1f} ms (manager CPU {:.1f} ms); 50,000 messages {:.1f} ms ({:.1f} to the "
                       "answer, {:.1f} after; manager CPU {:.1f} ms; {} summary request(s)): {:.2f}x\n",
                       small.wall_ms, small.manager_ms, big.wall_ms, big.to_answer_ms, big.after_answer_ms,
                       big.manager_ms, big.summaries, big.wall_ms / small.wall_ms);
            std::fflush(stdout);
        }
        stop(m);
        fs::remove_all(data);
    }
    for (size_t count : {size_t(10), size_t(1000), size_t(100000)}) {
        if (!part("list"))
            break;
        if (count == 10)
            fmt::print("\nthe session list by pages of 50, {}\n", bin);
        data = root / fmt::format("list-{}", count);
        (void)make_folder(r, data, std::vector<size_t>(count, 2));
        // Once so that the index exists, as after any earlier run.
        {
            Manager first = start(bin, data);
            (void)get(first.port, "/api/sessions?limit=50");
            stop(first);
        }
        m = start(bin, data);
        Got first = get(m.port, "/api/sessions?limit=50");
        // Once the folder is loaded: the first page warm, then every page.
        std::this_thread::sleep_for(std::chrono::seconds(count >= 100000 ? 5 : 1));
        std::vector<double> warm;
        for (int i = 0; i < 30; ++i)
            warm.push_back(get(m.port, "/api/sessions?limit=50").ms);
        auto w0 = Clock::now();
        size_t pages = 0, listed = 0;
        std::vector<double> page_ms;
        std::string cursor;
        for (;;) {
            auto p0 = Clock::now();
            Json page =
                get_json(m.port, "/api/sessions?limit=50" + (cursor.empty() ? "" : "&cursor=" + escaped(cursor)));
            page_ms.push_back(ms_since(p0));
            ++pages;
            listed += page["sessions"].size();
            if (!page["next_cursor"].is_string())
                break;
            cursor = page["next_cursor"];
        }
        const double whole_ms = ms_since(w0);
        const auto pages_spread = spread(page_ms);
        fmt::print("{:>7} sessions: first page {:.1f} ms after a restart (healthy {:.1f} ms); warm {}; "
                   "the whole list {} pages ({} sessions) in {:.1f} ms, a page {}\n",
                   count, first.ms, m.healthy_ms, spread(warm).text(), pages, listed, whole_ms, pages_spread.text());
        std::fflush(stdout);
        stop(m);
        fs::remove_all(data);
    }
    for (const auto& program : programs) {
        if (!part("stall"))
            break;
        fmt::print("\nthe list and a small session's latest page while another client reads 50,000 messages "
                   "whole, {}\n",
                   program);
        std::vector<size_t> sizes(200, 2);
        sizes.push_back(100);
        sizes.push_back(50000);
        auto ids = open_folder(program, sizes);
        const std::string small = ids[200], big = ids[201];
        (void)get(m.port, "/api/sessions/" + big);  // read in once, as an open session is
        auto measure = [&](std::vector<double>& list, std::vector<double>& latest) {
            for (int i = 0; i < 60; ++i) {
                list.push_back(get(m.port, "/api/sessions?limit=50").ms);
                latest.push_back(get(m.port, "/api/sessions/" + small + "?limit=100").ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        std::vector<double> quiet_list, quiet_latest, busy_list, busy_latest;
        measure(quiet_list, quiet_latest);
        // The whole reads come from a process of their own, as another
        // client's would: a thread of this one would share its memory map,
        // and its answers of tens of MB, mapped and unmapped, would hold up
        // the page faults of the requests measured here. The reader tells
        // each whole read it finished with a byte on the pipe.
        int told[2];
        if (::pipe(told) != 0) {
            fmt::print(stderr, "no pipe for the reader\n");
            return 1;
        }
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::close(told[0]);
            // Stops when told, when this program ends, or when a read fails
            // (the manager gone).
            static volatile sig_atomic_t stop = 0;
            ::signal(SIGTERM, [](int) { stop = 1; });
            (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
            while (!stop && get(m.port, "/api/sessions/" + big).status == 200)
                (void)!::write(told[1], "w", 1);
            ::_exit(0);
        }
        ::close(told[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first whole read under way
        measure(busy_list, busy_latest);
        ::kill(reader, SIGTERM);
        ::waitpid(reader, nullptr, 0);
        int wholes = 0;
        for (char c[64]; const auto n = ::read(told[0], c, sizeof c);)
            if (n > 0)
                wholes += static_cast<int>(n);
            else
                break;
        ::close(told[0]);
        const auto ql = spread(quiet_list), qp = spread(quiet_latest), bl = spread(busy_list), bp = spread(busy_latest);
        fmt::print("list: quiet {}; beside the whole reads {} ({:.2f}x, {:.2f}x)\n", ql.text(), bl.text(),
                   bl.p50 / ql.p50, bl.max / ql.max);
        fmt::print("latest page of 100 messages: quiet {}; beside the whole reads {} ({:.2f}x, {:.2f}x); {} whole "
                   "reads meanwhile\n",
                   qp.text(), bp.text(), bp.p50 / qp.p50, bp.max / qp.max, wholes);
        std::fflush(stdout);
        stop(m);
        fs::remove_all(data);
    }
    if (part("unindexed")) {
        // Every start on a fresh copy of the same folder (a start writes the
        // index once it has read the files), the programs in turn start by
        // start. The whole list first, then a page of it, then the latest
        // page of a long session; the whole list again once the folder is
        // loaded, which must be the same answer.
        const int starts = 8;
        fmt::print("\na start on 200,000 messages in files no index describes, {} starts of each program in turn\n",
                   starts);
        const fs::path made = root / "unindexed-made";
        auto ids = make_folder(r, made, {50000, 50000, 50000, 50000});
        struct Figures {
            int within = 0, differing = 0;
            std::vector<double> whole_first, whole, pages, latests;
        };
        std::vector<Figures> figures(programs.size());
        for (int run = 0; run < starts; ++run)
            for (size_t p = 0; p < programs.size(); ++p) {
                Figures& f = figures[p];
                data = root / "unindexed";
                fs::copy(made, data, fs::copy_options::recursive);
                m = start(programs[p], data);
                Streamed whole = timed_get(m.port, "/api/sessions");
                Got list = get(m.port, "/api/sessions?limit=50");
                Got latest = get(m.port, "/api/sessions/" + ids[1] + "?limit=100");
                std::this_thread::sleep_for(std::chrono::seconds(run == 0 ? 4 : 3));
                Streamed again = timed_get(m.port, "/api/sessions");
                const bool same = whole.status == 200 && again.status == 200 && whole.body == again.body;
                fmt::print("{}: healthy {:.1f} ms; then the whole list {:.1f} ms to its first byte, {:.1f} ms whole "
                           "({} bytes, {}), a page of 50 {:.1f} ms, the latest page of 50,000 messages {:.1f} ms "
                           "(status {}, {}, {})\n",
                           programs[p], m.healthy_ms, whole.first_ms, whole.ms, whole.body.size(),
                           same ? "as after the load" : "NOT AS AFTER THE LOAD", list.ms, latest.ms, whole.status,
                           list.status, latest.status);
                if (whole.status == 200 && list.status == 200 && latest.status == 200 && whole.ms <= 50 &&
                    list.ms <= 50 && latest.ms <= 50)
                    ++f.within;
                f.differing += !same;
                f.whole_first.push_back(whole.first_ms);
                f.whole.push_back(whole.ms);
                f.pages.push_back(list.ms);
                f.latests.push_back(latest.ms);
                std::fflush(stdout);
                stop(m);
                fs::remove_all(data);
            }
        for (size_t p = 0; p < programs.size(); ++p) {
            const Figures& f = figures[p];
            fmt::print(
                "{}: the whole list: first byte {}, whole {}; a page {}; the latest page {}; all within 50 ms in "
                "{} of {} starts; {} whole lists not as after the load\n",
                programs[p], spread(f.whole_first).text(), spread(f.whole).text(), spread(f.pages).text(),
                spread(f.latests).text(), f.within, starts, f.differing);
        }
        fs::remove_all(made);
    }
    if (part("past")) {
        // A folder past the early read: 2,500 sessions of 80 messages, an
        // index of them written by a first start (its head of 500 is all the
        // early read takes), the same folder started again and again, the
        // programs in turn (a start leaves the folder and its index as it
        // found them). The whole list right after healthy, to its first byte
        // and whole, against the list once the folder is loaded.
        // Then four sessions of 40,000 messages put in beside that index,
        // older than every other, which the load reads whole: the index is
        // put back as the first start wrote it before each start (a start
        // writes it anew once loaded).
        const int starts = 8;
        fmt::print("\na start past the early read: an index of 2,500 sessions of 16 messages and four sessions of "
                   "40,000 it does not describe (200,000 messages), {} starts of each program in turn\n",
                   starts);
        data = root / "past";
        (void)make_folder(r, data, std::vector<size_t>(2500, 16));
        const fs::path sessions = data / "activity" / "sessions";
        const fs::path index = sessions / "sessions.index";
        m = start(programs.back(), data);
        for (int waited = 0; !fs::exists(index) && waited < 600; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)timed_get(m.port, "/api/sessions");
        stop(m);
        std::string index_text;
        {
            std::ifstream in(index, std::ios::binary);
            index_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (int n = 0; n < 4; ++n) {
            // Stamped 2026-01-01T00:00, the oldest stamp clone_session gives.
            const std::string sid = stores::new_id();
            std::ofstream(sessions / (sid + ".json")) << clone_session(r, sid, 40000, 0);
        }
        struct Figures {
            int within = 0, differing = 0;
            std::vector<double> whole_first, whole;
        };
        std::vector<Figures> figures(programs.size());
        for (int run = 0; run < starts; ++run)
            for (size_t p = 0; p < programs.size(); ++p) {
                Figures& f = figures[p];
                std::ofstream(index, std::ios::trunc) << index_text;
                m = start(programs[p], data);
                Streamed whole = timed_get(m.port, "/api/sessions");
                std::this_thread::sleep_for(std::chrono::seconds(run == 0 ? 4 : 3));
                Streamed again = timed_get(m.port, "/api/sessions");
                const bool same = whole.status == 200 && again.status == 200 && whole.body == again.body;
                fmt::print("{}: healthy {:.1f} ms; then the whole list {:.1f} ms to its first byte, {:.1f} ms whole "
                           "({} bytes, {}, status {})\n",
                           programs[p], m.healthy_ms, whole.first_ms, whole.ms, whole.body.size(),
                           same ? "as after the load" : "NOT AS AFTER THE LOAD", whole.status);
                f.within += whole.status == 200 && whole.first_ms <= 50;
                f.differing += !same;
                f.whole_first.push_back(whole.first_ms);
                f.whole.push_back(whole.ms);
                std::fflush(stdout);
                stop(m);
            }
        for (size_t p = 0; p < programs.size(); ++p) {
            const Figures& f = figures[p];
            fmt::print("{}: the whole list: first byte {}, whole {}; its first byte within 50 ms in {} of {} starts; "
                       "{} whole lists not as after the load\n",
                       programs[p], spread(f.whole_first).text(), spread(f.whole).text(), f.within, starts,
                       f.differing);
        }
        fs::remove_all(data);
    }
    // "kept" (only when asked): the same 1,000 turns, one on each of 1,000
    // sessions that are kept, against the idle a minute after the first.
    const bool kept = only == "kept";
    if (!part("turns") && !kept) {
        fs::remove_all(root);
        return 0;
    }

    for (size_t run = 0; run < programs.size(); ++run) {
        const auto& program = programs[run];
        // The reference's moments are "1-idle" and so on, then the program's.
        auto moment = [&](std::string_view name) { return fmt::format("{}-{}", run + 1, name); };
        // Many turns, then nothing left.
        const int session_count = kept ? 1000 : 100, turns_each = kept ? 1 : 10;
        fmt::print("\n1,000 turns on a fresh folder ({}), {}\n",
                   kept ? "1,000 sessions x 1, every session kept" : "100 sessions x 10, then every session deleted",
                   program);
        data = root / "turns";
        fs::create_directories(data);
        provider = register_provider(model, data);
        m = start(program, data);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const Resident idle = resident(m.pid);
        keep_smaps(m.pid, moment("idle"));
        long first_turn_anon = -1;
        std::vector<std::string> sessions;
        t0 = Clock::now();
        const int64_t turns_cpu0 = cpu_ns(m.pid);
        for (int s = 0; s < session_count; ++s) {
            std::string sid = new_session(m.port);
            sessions.push_back(sid);
            for (int t = 0; t < turns_each; ++t) {
                (void)turn_ms(m, sid, provider);
                if (s == 0 && t == 0) {
                    // What the first turn leaves for good (the code and tables
                    // the turn path sets up once), apart from what the work adds.
                    std::this_thread::sleep_for(std::chrono::seconds(30));
                    first_turn_anon = anon_kb(m.pid);
                    keep_smaps(m.pid, moment("first-turn"));
                }
            }
        }
        double turns_s = ms_since(t0) / 1000.0;
        const double turn_cpu_ms = static_cast<double>(cpu_ns(m.pid) - turns_cpu0) / 1e6 / 1000;
        const Resident after_turns = resident(m.pid);
        keep_smaps(m.pid, moment("after-turns"));
        if (!kept)
            for (const auto& sid : sessions)
                send(m.port, "DELETE", "/api/sessions/" + sid, "");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const Resident later = resident(m.pid);
        keep_smaps(m.pid, moment("a-minute-later"));
        fmt::print("RSS (anonymous, file-backed): idle {}; after 1,000 turns ({:.1f} s) {}; {}, a "
                   "minute later {}: {:+.1f} ({:+.1f}, {:+.1f}) MB against idle\n",
                   idle.text(), turns_s, after_turns.text(), kept ? "every session kept" : "every session deleted",
                   later.text(), (later.rss - idle.rss) / 1024.0, (later.anon - idle.anon) / 1024.0,
                   (later.file - idle.file) / 1024.0);
        fmt::print("healthy {:.1f} ms after the start; a turn {:.1f} ms on average (the first one's wait left out), "
                   "the manager's CPU {:.2f} ms a turn\n",
                   m.healthy_ms, (turns_s - 30.0) * 1000.0 / 1000, turn_cpu_ms);
        fmt::print(
            "anonymous 30 s after the first turn {:.1f} MB: the minute after the last turn is {:+.1f} MB against it\n",
            first_turn_anon / 1024.0, (later.anon - first_turn_anon) / 1024.0);
        if (kept) {
            stop(m);
            fs::remove_all(data);
            continue;
        }

        // Turns at once, with listeners of the global stream: 50, then 200.
        for (const int at_once : {50, 200}) {
            std::vector<std::string> many;
            for (int i = 0; i < at_once; ++i)
                many.push_back(new_session(m.port));
            struct Listener {
                std::set<std::string> idle;
                bool reload = false;
            };
            std::vector<Listener> listeners(3);
            std::atomic<bool> done{false};
            std::vector<std::thread> readers;
            for (auto& l : listeners)
                readers.emplace_back([&, lp = &l] {
                    test::SseClient c(m.port, "/api/events");
                    while (!done.load()) {
                        auto f = c.next(std::chrono::milliseconds(500));
                        if (!f)
                            continue;
                        if (f->event == "session.reload")
                            lp->reload = true;
                        else if (f->event == "session.idle")
                            if (auto d = parse_json(f->data); d && d->contains("id"))
                                lp->idle.insert((*d)["id"].get<std::string>());
                    }
                });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::vector<std::thread> posts;
            t0 = Clock::now();
            for (int i = 0; i < at_once; ++i)
                posts.emplace_back([&, i] { send(m.port, "POST", "/api/chat", chat_body(many[i], provider)); });
            for (auto& t : posts)
                t.join();
            // Until every session is idle again.
            for (int w = 0; w < 600; ++w) {
                Json list = get_json(m.port, "/api/sessions");
                int working = 0;
                for (const auto& s : list)
                    working += s.value("state", "") == "working";
                if (working == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            double at_once_ms = ms_since(t0);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            done = true;
            for (auto& t : readers)
                t.join();
            fmt::print("{} turns at once: {:.0f} ms;", at_once, at_once_ms);
            for (size_t i = 0; i < listeners.size(); ++i)
                fmt::print(" listener {}: {} of {} session.idle{}", i + 1, listeners[i].idle.size(), at_once,
                           listeners[i].reload ? " and a reload" : "");
            bool told = true;
            for (const auto& l : listeners)
                told = told && (l.idle.size() == static_cast<size_t>(at_once) || l.reload);
            fmt::print(" -> {}\n",
                       told ? "every listener got every idle or a reload" : "A LISTENER MISSED EVENTS UNTOLD");
        }
        stop(m);
        fs::remove_all(data);
    }
    fs::remove_all(root);
    return 0;
}
