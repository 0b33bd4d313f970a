#pragma once
// What the mcp tests share: an event loop on two threads that runs one
// coroutine to its end, the configurations of the peers (the scripted stdio
// server, the npm servers) and the node test server of tests/support/mcp.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/types.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"

namespace pelunox::mcp::test {

using namespace std::chrono_literals;

inline const std::string kPeers = MCP_PEERS_DIR;

// The answers of calls made from several threads at once, each checked
// against the text it should be; a wrong one is kept with what came
// instead.
struct AnswerChecks {
    std::atomic<int> wrong{0};
    std::mutex mu;
    std::vector<std::string> failures;

    void check(const Result<std::string>& got, const std::string& want)
    {
        if (got && *got == want)
            return;
        ++wrong;
        std::lock_guard lock(mu);
        failures.push_back(want + " got " + (got ? *got : got.error().message()));
    }
};

class Loop {
public:
    boost::asio::any_io_executor executor() { return runtime_.executor(); }

    // Runs the coroutine on the loop and waits for its value.
    template <typename T>
    T run(boost::asio::awaitable<T> work, std::chrono::seconds limit = 60s)
    {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        boost::asio::co_spawn(runtime_.executor(), std::move(work), [promise](std::exception_ptr e, T value) {
            if (e)
                promise->set_exception(e);
            else
                promise->set_value(std::move(value));
        });
        if (future.wait_for(limit) != std::future_status::ready)
            throw std::runtime_error("the coroutine did not finish in time");
        return future.get();
    }

    void run(boost::asio::awaitable<void> work, std::chrono::seconds limit = 60s)
    {
        auto wrapped = [](boost::asio::awaitable<void> w) -> boost::asio::awaitable<bool> {
            co_await std::move(w);
            co_return true;
        };
        (void)run(wrapped(std::move(work)), limit);  // the value only says it finished
    }

private:
    platform::Runtime runtime_{2};
};

// The scripted stdio server with a JSON script (see scripted_stdio.py);
// every line it receives is appended to `record` when given.
inline McpServerConfig scripted_config(const Json& script, const std::string& record = "")
{
    McpServerConfig c;
    c.name = "scripted";
    c.command = "/usr/bin/python3";
    c.args = {kPeers + "/scripted_stdio.py", to_compact_json(script)};
    if (!record.empty())
        c.args.push_back(record);
    return c;
}

// One of the npm servers, run by node.
inline McpServerConfig npm_server_config(const std::string& name, const std::string& bin,
                                         std::vector<std::string> extra = {})
{
    McpServerConfig c;
    c.name = name;
    c.command = "node";
    c.args = {kPeers + "/node_modules/.bin/" + bin};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    return c;
}

// The node test server on a free port, stopped with its tree at the end.
class NodeTestServer {
public:
    NodeTestServer() { start(0); }
    std::string url(std::string_view path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Waits up to `limit`, or until `cancel` asks to stop, for the server
    // to print `line`, skipping other lines (a call of its slow tool prints
    // "slow <text>" as it starts); whether it came.
    bool wait_for_line(std::string_view line, std::chrono::milliseconds limit, std::stop_token cancel = {});
    // Stops the server and starts a fresh one (no sessions) on the same port.
    void restart()
    {
        stop();
        start(port_);
    }

private:
    void start(int port);
    // Ends the server as a restarted service ends: asked to (it stops
    // listening before its connections close), killed if it does not.
    void stop();
    std::optional<platform::Process> process_;
    int port_ = 0;
};

// One of the node peers of tests/support/mcp (a script that prints
// "listening <port>" when ready), stopped with its tree at the end.
class NodePeer {
public:
    NodePeer(const std::string& script, std::vector<std::string> args = {});
    std::string url(std::string_view path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    std::optional<platform::Process> process_;
    int port_ = 0;
};

// Lines of a recording file, each parsed.
std::vector<Json> recorded(const std::string& path);

// Waits until no running process has `needle` in its command line.
bool wait_gone(const std::string& needle, std::chrono::milliseconds limit);

// The pid of the running process whose command line holds `needle` (the
// record file of a scripted server, say); none when there is none.
std::optional<pid_t> pid_with(const std::string& needle);

// A headless user's browser: opens the address with curl, following its
// redirects to the sign-in's callback; whether curl ran.
bool follow_like_a_browser(const std::string& url);

// The data of the next event of `type` a receiver of the event bus gets
// within `limit` (a later one of the type wins over an earlier one already
// queued); null when none comes.
template <typename Receiver>
Json next_event(Receiver& events, std::string_view type, std::chrono::milliseconds limit = 30s)
{
    Json found;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!found.is_object() && std::chrono::steady_clock::now() < deadline) {
        while (auto e = events.try_next())
            if (e->type == type)
                found = e->data;
        if (!found.is_object())
            std::this_thread::sleep_for(20ms);
    }
    return found;
}

}  // namespace pelunox::mcp::test
