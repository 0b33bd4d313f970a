#pragma once
// The stdio transport: the server runs as a child process (its own session
// and process group, argv without a shell, the inherited environment plus
// the configured variables, standard error inherited) and speaks one
// JSON-RPC message per line on its standard input and output. Writes are
// serialised so two messages never share a line; output lines that are not
// JSON are logged and skipped; a line over 16 MiB ends the session. When the
// child exits it is reaped at once (with what is left of its tree) and the
// transport ends. Closing closes the child's input, gives it
// a moment, sends SIGTERM to its group, and then kills and reaps what is
// left of its tree, off the event loop.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "mcp/transport.hpp"
#include "mcp/types.hpp"
#include "platform/process.hpp"

namespace pelunox::mcp {

class StdioTransport : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    static constexpr size_t kLineLimit = 16u << 20;
    static constexpr std::chrono::milliseconds kGrace{2000};

    // Starts the configured command; the error names the server and the
    // system's reason.
    static Result<std::shared_ptr<StdioTransport>> spawn(Executor executor, const McpServerConfig& config);
    ~StdioTransport() override;

    pid_t pid() const { return pid_; }

    void start(TransportSink sink) override;
    Awaitable<Result<void>> send(Json message) override;
    Awaitable<void> close() override;

private:
    StdioTransport(Executor executor, std::string server_name, platform::Process process);
    Awaitable<void> read_output();
    Awaitable<void> watch_exit();
    void report_closed(Error error);
    void handle_line(std::string_view line);
    void release_process();

    Executor executor_;
    std::string server_name_;
    pid_t pid_ = -1;
    std::optional<platform::Process> process_;
    boost::asio::posix::stream_descriptor input_;
    boost::asio::posix::stream_descriptor output_;
    boost::asio::posix::stream_descriptor exit_;
    AsyncMutex write_turn_;
    std::mutex mu_;
    TransportSink sink_;
    bool reported_ = false;
    bool closed_ = false;
};

}  // namespace pelunox::mcp
