#include "mcp/stdio_transport.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/json_text.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/text/ascii.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;
using namespace std::chrono_literals;

Result<std::shared_ptr<StdioTransport>> StdioTransport::spawn(asio::any_io_executor executor,
                                                              const McpServerConfig& config)
{
    if (!config.command)
        return fail(fmt::format("MCP server '{}' has no command configured", config.name));
    platform::SpawnOptions options;
    options.program = *config.command;
    options.args = config.args;
    // The model reaches the server through its tools: it gets the
    // environment the model's processes get, and the variables its
    // configuration sets, which the user chose.
    options.model_environment = true;
    for (const auto& [name, value] : config.env)
        options.env_set.emplace_back(name, value);
    options.stdin_mode = platform::Stdio::Pipe;
    options.stdout_mode = platform::Stdio::Pipe;
    // What the server writes to its standard error goes to the manager's
    // log as stamped lines, within the log's bound.
    options.stderr_mode = platform::Stdio::Pipe;
    auto process = platform::Process::spawn(options);
    if (!process)
        return fail(fmt::format("MCP server '{}': spawning stdio child process failed: {}", config.name,
                                process.error().message()));
    ::pelunox::log::child_lines_to_log(process->take_stderr().release(), "mcp:" + config.name);
    // The event loop sees the output through a set of its own (see Pipes).
    platform::UniqueFd output = process->take_stdout();
    platform::UniqueFd watch(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event seen{.events = EPOLLIN, .data = {.fd = output.get()}};
    if (!watch || ::epoll_ctl(watch.get(), EPOLL_CTL_ADD, output.get(), &seen) != 0 ||
        ::fcntl(output.get(), F_SETFL, ::fcntl(output.get(), F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        process->kill_tree();
        (void)process->reap();
        return fail(fmt::format("MCP server '{}': watching the child's output failed: {}", config.name,
                                std::generic_category().message(error)));
    }
    return std::shared_ptr<StdioTransport>(
        new StdioTransport(executor, config.name, std::move(*process), std::move(output), std::move(watch)));
}

// The child's output is read directly by whoever holds it. The event loop
// waits on it through an epoll set holding the output alone, which the loop
// watches as one descriptor: a thread that stands in takes the output out of
// that set's sight (and so out of the loop's, which no longer wakes up for
// each answer the thread reads itself) with one call, and puts it back as
// cheaply when it stands down; put back while output waits, the set is ready
// at once and wakes the loop.
struct StdioTransport::Pipes {
    Pipes(const asio::any_io_executor& ex, platform::UniqueFd out, platform::UniqueFd watch)
        : input(ex),
          output(std::move(out)),
          output_watch(ex, watch.release()),
          exit(ex)
    {}
    asio::posix::stream_descriptor input;
    platform::UniqueFd output;
    asio::posix::stream_descriptor output_watch;  // the set; goes before the output
    asio::posix::stream_descriptor exit;
};

StdioTransport::StdioTransport(asio::any_io_executor executor, std::string server_name, platform::Process process,
                               platform::UniqueFd output, platform::UniqueFd watch)
    : executor_(executor),
      server_name_(std::move(server_name)),
      pid_(process.pid()),
      pipes_(std::make_unique<Pipes>(executor, std::move(output), std::move(watch))),
      write_turn_(executor)
{
    pipes_->input.assign(process.take_stdin().release());
    // Writes that the pipe takes at once finish in the call (see send).
    boost::system::error_code ignored;
    pipes_->input.non_blocking(true, ignored);
    output_fd_ = pipes_->output.get();
    if (process.exit_fd() >= 0)
        pipes_->exit.assign(::dup(process.exit_fd()));
    process_.emplace(std::move(process));
}

StdioTransport::~StdioTransport() { release_process(); }

void StdioTransport::start(TransportSink sink)
{
    {
        std::lock_guard lock(mu_);
        sink_ = std::move(sink);
    }
    await_output();
    if (pipes_->exit.is_open()) {
        auto self = shared_from_this();
        asio::co_spawn(
            executor_, [self]() { return self->watch_exit(); }, asio::detached);
    }
}

void StdioTransport::report_closed(Error error)
{
    TransportSink sink;
    {
        std::lock_guard lock(mu_);
        if (reported_ || closed_)
            return;
        reported_ = true;
        sink = sink_;
    }
    if (sink.closed)
        sink.closed(std::move(error));
}

void StdioTransport::handle_line(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (ascii_blank(line))
        return;
    auto message = parse_json(line);
    if (!message || !(message->is_object() || message->is_array())) {
        log::raw(fmt::format("mcp: server '{}' wrote a line that is not a JSON-RPC message; skipped", server_name_));
        return;
    }
    TransportSink sink;
    {
        std::lock_guard lock(mu_);
        sink = sink_;
    }
    if (sink.message)
        sink.message(std::move(*message));
}

void StdioTransport::await_output()
{
    // The wait starts before the pipe is read, so that whatever comes after
    // that read wakes it. It holds the transport weakly: the session owns it,
    // and a wait still pending when it goes ends with the descriptor.
    std::weak_ptr<StdioTransport> weak = weak_from_this();
    pipes_->output_watch.async_wait(asio::posix::descriptor_base::wait_read, [weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        {
            std::lock_guard lock(self->read_mu_);
            if (self->read_ended_)
                return;
            // The output is read by the threads standing in: the wait starts
            // again when the last of them stands down. (Started now, it
            // would end at once for as long as output waits for them.)
            if (self->standing_in_ > 0) {
                self->parked_ = true;
                return;
            }
        }
        self->await_output();
    });
    (void)read_available(true);
}

void StdioTransport::watch_output(bool watched)
{
    // Hang-up and errors stay in sight (the kernel keeps them); new output
    // does not wake the set while it is out of sight.
    epoll_event seen{.events = watched ? uint32_t(EPOLLIN) : 0u, .data = {.fd = output_fd_}};
    (void)::epoll_ctl(pipes_->output_watch.native_handle(), EPOLL_CTL_MOD, output_fd_, &seen);
}

void StdioTransport::stand_in()
{
    std::lock_guard lock(read_mu_);
    if (standing_in_++ == 0 && !read_ended_)
        watch_output(false);
}

bool StdioTransport::read_in_place() { return read_available(false); }

int StdioTransport::readable_fd() const
{
    std::lock_guard lock(read_mu_);
    return read_ended_ ? -1 : output_fd_;
}

void StdioTransport::stand_down()
{
    bool resume = false;
    {
        std::lock_guard lock(read_mu_);
        if (--standing_in_ == 0 && !read_ended_) {
            watch_output(true);
            resume = std::exchange(parked_, false);
        }
    }
    // The loop's wait, which no other thread starts while it is parked,
    // starts again from here, and what came meanwhile is read now.
    if (resume)
        await_output();
}

bool StdioTransport::read_available(bool by_loop)
{
    {
        std::lock_guard lock(read_mu_);
        if (read_ended_)
            return false;
        if (by_loop && standing_in_ > 0)
            return false;  // theirs: the loop's wait, started, parks when it ends
        if (reading_) {
            read_again_ = true;  // the holder reads once more before it lets go
            return false;
        }
        reading_ = true;
    }
    bool got = false;
    Drained how = Drained::Empty;
    for (;;) {
        how = drain(got);
        std::lock_guard lock(read_mu_);
        if (how != Drained::Empty)
            read_ended_ = true;
        else if (read_again_) {
            read_again_ = false;
            continue;
        }
        reading_ = false;
        break;
    }
    if (how == Drained::Ended) {
        report_closed(Error(fmt::format("MCP server '{}' closed its output", server_name_)));
    } else if (how == Drained::Overlong) {
        report_closed(
            Error(fmt::format("MCP server '{}' wrote a line longer than {} bytes", server_name_, kLineLimit)));
        auto self = shared_from_this();
        asio::co_spawn(
            executor_, [self]() { return self->close(); }, asio::detached);
    }
    return got;
}

StdioTransport::Drained StdioTransport::drain(bool& got)
{
    char chunk[64 * 1024];
    for (;;) {
        ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Drained::Empty;
        if (n <= 0)
            return Drained::Ended;
        got = true;
        buffer_.append(chunk, size_t(n));
        size_t start = 0;
        bool overlong = false;
        while (!overlong) {
            size_t nl = buffer_.find('\n', scanned_);
            if (nl == std::string::npos)
                break;
            overlong = nl - start > kLineLimit;
            if (!overlong)
                handle_line(std::string_view(buffer_).substr(start, nl - start));
            start = nl + 1;
            scanned_ = start;
        }
        buffer_.erase(0, start);
        scanned_ = buffer_.size();
        if (overlong || buffer_.size() > kLineLimit)
            return Drained::Overlong;
        // A short read took all the pipe held: what comes later wakes the
        // event loop's wait, which was started before this read.
        if (size_t(n) < sizeof chunk)
            return Drained::Empty;
    }
}

asio::awaitable<void> StdioTransport::watch_exit()
{
    auto [ec] =
        co_await pipes_->exit.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return;
    std::string status = "its exit";
    std::optional<platform::Process> ended;
    {
        std::lock_guard lock(mu_);
        if (process_)
            if (auto st = process_->exit_status(); st && *st) {
                status = (*st)->signal ? fmt::format("signal {}", (*st)->signal)
                                       : fmt::format("exit status {}", (*st)->code);
                ended.swap(process_);
            }
    }
    // Reaped at once, so that no zombie waits for the client to let go;
    // whatever the child left running in its tree goes with it.
    if (ended) {
        ended->kill_tree();
        (void)ended->reap();
    }
    // Answers written just before the exit are still read first.
    asio::steady_timer settle(executor_, 300ms);
    co_await settle.async_wait(asio::as_tuple(asio::use_awaitable));
    report_closed(Error(fmt::format("MCP server '{}' process ended ({})", server_name_, status)));
}

asio::awaitable<Result<void>> StdioTransport::send(Json message)
{
    std::string line;
    json_text::append_compact(line, message);
    line += '\n';
    // A thread that waits for the answer reads it itself; it stands in
    // before the line goes, so that the loop's reader leaves the answer to it.
    if (WaitingReader* waiting = WaitingReader::current())
        waiting->join(shared_from_this());
    // A free write turn and a pipe with room take the line in the call, with
    // no trip through the event loop; the rest of a line the pipe cannot
    // take at once follows asynchronously.
    std::optional<AsyncMutex::Guard> turn = write_turn_.try_lock();
    if (!turn)
        turn.emplace(co_await write_turn_.lock());
    if (!pipes_->input.is_open())
        co_return fail(fmt::format("MCP server '{}': the transport is closed", server_name_));
    // The writes go around SIGPIPE: a server that has closed its input (one
    // that ended at once) gives EPIPE, never a signal ending this process.
    // What the pipe cannot take at once follows when it has room.
    std::string_view rest = line;
    boost::system::error_code ec;
    while (!rest.empty()) {
        ssize_t n = platform::write_no_sigpipe(pipes_->input.native_handle(), rest.data(), rest.size());
        if (n >= 0) {
            rest.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec.assign(errno, boost::system::system_category());
            break;
        }
        std::tie(ec) = co_await pipes_->input.async_wait(asio::posix::descriptor_base::wait_write,
                                                         asio::as_tuple(asio::use_awaitable));
        if (ec)
            break;
    }
    if (ec)
        co_return fail(
            fmt::format("MCP server '{}': writing to the server's input failed: {}", server_name_, ec.message()));
    co_return ok();
}

asio::awaitable<void> StdioTransport::close()
{
    {
        std::lock_guard lock(mu_);
        if (closed_)
            co_return;
        closed_ = true;
    }
    {
        auto turn = co_await write_turn_.lock();
        boost::system::error_code ignored;
        pipes_->input.close(ignored);  // end of input: most servers leave by themselves
    }
    release_process();
}

void StdioTransport::release_process()
{
    std::optional<platform::Process> process;
    {
        std::lock_guard lock(mu_);
        process.swap(process_);
    }
    if (!process)
        return;
    std::thread([p = std::move(*process)]() mutable {
        auto exited = p.wait_exit(kGrace);
        if (!exited || !*exited) {
            ::kill(-p.pid(), SIGTERM);  // the child is unreaped, so its group id is still its own
            (void)p.wait_exit(kGrace);  // a timeout here is handled by the kill below
        }
        p.kill_tree();   // whatever the child left running in its tree
        (void)p.reap();  // the status is of no further use
    }).detach();
}

}  // namespace pelunox::mcp
