#include "harness.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/processes.hpp"

namespace pelunox::mcp::test {

void NodeTestServer::start(int port)
{
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {kPeers + "/test_server.mjs", std::to_string(port)};
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Inherit;
    auto p = platform::Process::spawn(o);
    if (!p)
        throw std::runtime_error(p.error().message());
    process_.emplace(std::move(*p));
    std::string line;
    char c;
    while (::read(process_->stdout_fd(), &c, 1) == 1 && c != '\n')
        line += c;
    if (!line.starts_with("listening "))
        throw std::runtime_error("the node test server did not start: " + line);
    port_ = std::stoi(line.substr(10));
}

bool NodeTestServer::wait_for_line(std::string_view wanted, std::chrono::milliseconds limit, std::stop_token cancel)
{
    constexpr auto kSlice = std::chrono::milliseconds(50);  // how soon a stop is seen
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancel.stop_requested())
            return false;
        pollfd p{process_->stdout_fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char c;
        if (::read(process_->stdout_fd(), &c, 1) != 1)
            return false;  // the server is gone
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == wanted)
            return true;
        line.clear();
    }
}

void NodeTestServer::stop()
{
    process_->terminate_tree();
    (void)process_->wait_exit(std::chrono::milliseconds(10'000));
    process_.reset();
}

NodePeer::NodePeer(const std::string& script, std::vector<std::string> args)
{
    platform::SpawnOptions o;
    o.program = "node";
    o.args = {kPeers + "/" + script};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.stdout_mode = platform::Stdio::Pipe;
    o.stderr_mode = platform::Stdio::Inherit;
    auto p = platform::Process::spawn(o);
    if (!p)
        throw std::runtime_error(p.error().message());
    process_.emplace(std::move(*p));
    std::string line;
    char c;
    while (::read(process_->stdout_fd(), &c, 1) == 1 && c != '\n')
        line += c;
    if (!line.starts_with("listening "))
        throw std::runtime_error(script + " did not start: " + line);
    port_ = std::stoi(line.substr(10));
}

std::vector<Json> recorded(const std::string& path)
{
    std::vector<Json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(Json::parse(line));
    return out;
}

std::optional<pid_t> pid_with(const std::string& needle)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (pelunox::test::read_proc_file(entry.path() / "cmdline").find(needle) != std::string::npos)
            return std::stoi(name);
    }
    return std::nullopt;
}

bool follow_like_a_browser(const std::string& url)
{
    platform::SpawnOptions curl;
    curl.program = "curl";
    curl.args = {"-s", "-L", "-o", "/dev/null", url};
    auto ran = platform::run_captured(curl, {.timeout = std::chrono::seconds(60)});
    return ran && ran->status;
}

bool wait_gone(const std::string& needle, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool found = false;
        for (const auto& cmd : pelunox::test::running_command_lines())
            if (cmd.find(needle) != std::string::npos)
                found = true;
        if (!found)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace pelunox::mcp::test
