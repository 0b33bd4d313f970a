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
//
// The child's output has one reader at a time: the event loop's, woken when
// output arrives, or a thread waiting for the answer to a request it sent
// (see waiting_reader.hpp), which the server's write wakes directly. While
// such a thread stands in, the output is out of the event loop's sight (the
// loop is not woken by the answers the thread reads) and the loop's reader
// leaves it to the thread; the last one to stand down puts it back in sight
// and starts the loop's wait again, which reads what came meanwhile. Whoever
// holds the output reads all there is, routes every whole line in order and
// leaves a partial one for the next reader; one that finds it held asks the
// holder to read once more before letting go, so output that arrives
// meanwhile is never left unread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "mcp/transport.hpp"
#include "mcp/types.hpp"
#include "mcp/waiting_reader.hpp"
#include "platform/process.hpp"

namespace pelunox::mcp {

class StdioTransport : public Transport, public ReadableInPlace, public std::enable_shared_from_this<StdioTransport> {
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

    void stand_in() override;
    bool read_in_place() override;
    int readable_fd() const override;
    void stand_down() override;

private:
    StdioTransport(Executor executor, std::string server_name, platform::Process process, platform::UniqueFd output,
                   platform::UniqueFd watch);
    // The event loop's reader: waits for output, then reads it.
    void await_output();
    // Puts the output in the event loop's sight or takes it out; under
    // read_mu_.
    void watch_output(bool watched);
    // Reads until the pipe is empty, routing whole lines; whether it read
    // anything. The end of the output, or a line over the limit, ends the
    // transport. The loop's reader leaves the output to a standing-in thread.
    bool read_available(bool by_loop);
    enum class Drained { Empty, Ended, Overlong };
    Drained drain(bool& got);
    Awaitable<void> watch_exit();
    void report_closed(Error error);
    void handle_line(std::string_view line);
    void release_process();

    Executor executor_;
    std::string server_name_;
    pid_t pid_ = -1;
    std::optional<platform::Process> process_;
    // The child's input, output and exit descriptors on the event loop
    // (stdio_transport.cpp).
    struct Pipes;
    std::unique_ptr<Pipes> pipes_;
    int output_fd_ = -1;  // read directly, by whoever holds the output
    AsyncMutex write_turn_;
    std::mutex mu_;
    TransportSink sink_;
    bool reported_ = false;
    bool closed_ = false;

    mutable std::mutex read_mu_;
    bool reading_ = false;     // a reader holds the output
    bool read_again_ = false;  // another one came meanwhile: read once more
    bool read_ended_ = false;  // the output ended: nobody reads any more
    int standing_in_ = 0;      // threads reading in place of the loop's reader
    bool parked_ = false;      // the loop's wait ended while they stood in
    // Held by the reader: what has come after the last whole line.
    std::string buffer_;
    size_t scanned_ = 0;
};

}  // namespace pelunox::mcp
