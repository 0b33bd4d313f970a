// A real manager to which MCP servers are added whose program is gone before
// the manager has written to it: one that exits at once, and one that shuts
// its input as soon as it has read the first request (so the manager's next
// write meets a pipe without a reader). Every request is answered, those
// adds and the ones that run meanwhile on kept connections, and the manager
// stays up; the servers it starts still have SIGPIPE's default.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/manager_exe.hpp"
#include "api/test_http_client.hpp"
#include "core/json/json.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp_servers_exit {
namespace {

namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

// Reads the initialize request, shuts its input, answers it with its own id
// and stays a moment: the manager's next line goes to a pipe nobody reads.
constexpr const char* kShutsItsInput =
    "read -r line; exec 0<&-; "
    "id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\\([0-9]*\\).*/\\1/p'); "
    "printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},"
    "\"serverInfo\":{\"name\":\"shut\",\"version\":\"1\"}}}\\n' \"${id:-1}\"; sleep 2";

// Requests one after another on one kept connection, until `stop`; what
// went wrong is added to `problems`.
void keep_asking(unsigned short port, const std::string& token, const std::atomic<bool>& stop,
                 std::vector<std::string>& problems, std::mutex& m)
{
    namespace http = boost::beast::http;
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        problems.push_back(std::move(what));
    };
    try {
        boost::asio::io_context io;
        tcp::socket sock(io);
        sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        test::set_socket_timeout(sock.native_handle(), std::chrono::seconds(30));
        boost::beast::flat_buffer buf;
        for (size_t n = 0; !stop; ++n) {
            const std::string target = n % 2 ? "/api/mcp-configs" : "/api/sessions";
            http::request<http::empty_body> req{http::verb::get, target, 11};
            req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
            req.set(http::field::authorization, "Bearer " + token);
            req.keep_alive(true);
            http::write(sock, req);
            http::response<http::string_body> res;
            boost::system::error_code ec;
            do
                http::read(sock, buf, res, ec);
            while (ec == boost::asio::error::interrupted);
            if (ec)
                return note(fmt::format("GET {} on a kept connection, after {} answers: {}", target, n, ec.message()));
            if (res.result_int() != 200)
                return note(fmt::format("GET {}: {} {}", target, res.result_int(), res.body()));
        }
    } catch (const std::exception& e) {
        note(std::string("a kept connection: ") + e.what());
    }
}

TEST(McpServersThatExit, EveryRequestIsAnsweredAndTheManagerStaysUp)
{
    test::TempDir home;
    const fs::path data = home.path() / "data";
    const unsigned short port = test::free_port();
    const std::string log = (home.path() / "manager.log").string();
    const pid_t pid = test::start_manager(home.path(), data, port, log);
    ASSERT_GT(pid, 0);
    test::ManagerStop stop_manager{pid};
    ASSERT_TRUE(test::eventually([&] { return test::health_ok(port); }, std::chrono::seconds(60)))
        << test::read_text(log);
    const auto token = test::api_token_of(port);
    ASSERT_TRUE(token);

    std::mutex m;
    std::vector<std::string> problems;
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] { keep_asking(port, *token, stop, problems, m); });

    struct Kind {
        std::string name;
        Json body;
    };
    const std::vector<Kind> kinds = {
        {"exits", Json{{"command", "/bin/true"}}},
        {"shuts", Json{{"command", "sh"}, {"args", Json::array({"-c", kShutsItsInput})}}},
    };
    // Added four at a time, each on a connection of its own.
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> adds;
        for (const auto& kind : kinds)
            for (int j = 0; j < 2; ++j)
                adds.emplace_back([&, kind, name = fmt::format("{}-{}-{}", kind.name, round, j)] {
                    Json body = kind.body;
                    body["name"] = name;
                    try {
                        auto r = test::http_call(port, "POST", "/api/mcp-configs",
                                                 {{"Content-Type", "application/json"}}, body.dump());
                        if (r.status != 200 || r.body.find("\"ok\":true") == std::string::npos) {
                            std::lock_guard lock(m);
                            problems.push_back(fmt::format("POST {}: {} {}", name, r.status, r.body));
                        }
                    } catch (const std::exception& e) {
                        std::lock_guard lock(m);
                        problems.push_back(fmt::format("POST {}: {}", name, e.what()));
                    }
                });
        for (auto& t : adds)
            t.join();
    }
    stop = true;
    for (auto& t : askers)
        t.join();

    EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "\n")) << "\n--- manager log:\n"
                                  << test::read_text(log);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, 0) << "the manager ended: "
                               << (ended.si_code == CLD_EXITED ? "by itself" : strsignal(ended.si_status));
    EXPECT_TRUE(test::health_ok(port));
    // Every server added is listed, none lost to a failed add.
    auto listed = test::http_call(port, "GET", "/api/mcp-configs");
    ASSERT_EQ(listed.status, 200u);
    EXPECT_EQ(Json::parse(listed.body)["configs"].size(), kinds.size() * 2 * kRounds) << listed.body;

    // What the manager ignores, its servers do not: a server in a pipeline
    // still ends on SIGPIPE as it would from a shell.
    const fs::path mask = home.path() / "server.sigign";
    Json recorder = {{"name", "records-its-signals"},
                     {"command", "sh"},
                     {"args", Json::array({"-c", "grep SigIgn /proc/self/status > '" + mask.string() + "'"})}};
    EXPECT_EQ(test::http_call(port, "POST", "/api/mcp-configs", {{"Content-Type", "application/json"}}, recorder.dump())
                  .status,
              200u);
    ASSERT_TRUE(test::eventually([&] { return test::read_text(mask).ends_with("\n"); }, std::chrono::seconds(30)));
    const std::string line = test::read_text(mask);
    const unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
    test::forget_api_token(port);
}

}  // namespace
}  // namespace pelunox::mcp_servers_exit
