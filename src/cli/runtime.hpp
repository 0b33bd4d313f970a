#pragma once
// The bridge from the terminal's plain threads to asynchronous work, and the
// in-process state of one command. block_on runs an operation on the
// runtime the calling thread has made current (a RuntimeScope), or else on
// a fresh multi-threaded runtime made for the call and shut down after it.
// It must not be called on a thread that drives a runtime.

#include <exception>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "chat/runtime.hpp"
#include "cli/state_source.hpp"

namespace pelunox::cli {

// Marks a runtime as current on this thread while it lives (the thread
// itself does not drive it).
class RuntimeScope {
public:
    explicit RuntimeScope(boost::asio::any_io_executor ex);
    ~RuntimeScope();
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;

private:
    std::optional<boost::asio::any_io_executor> previous_;
};

// The runtime this thread has made current, if any.
std::optional<boost::asio::any_io_executor> current_runtime();

// A runtime of its own for one call: a pool of worker threads (at least
// two: a question prompt may hold one) stopped and joined when it goes.
class OwnRuntime {
public:
    OwnRuntime();
    ~OwnRuntime();
    boost::asio::any_io_executor executor();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The runtime of one command: the current one when the thread has one,
// else a runtime of its own made current for the command's length. Make it
// before the command's state, so that the state's tasks run there.
class CommandRuntime {
public:
    CommandRuntime();
    ~CommandRuntime();

private:
    std::unique_ptr<OwnRuntime> own_;
    std::unique_ptr<RuntimeScope> scope_;
};

template <typename T>
T block_on(boost::asio::awaitable<T> work)
{
    if (auto ex = current_runtime())
        return boost::asio::co_spawn(*ex, std::move(work), boost::asio::use_future).get();
    OwnRuntime runtime;
    RuntimeScope scope(runtime.executor());
    return boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

// The working directory of a run: the given one (even empty), else
// PELUNOX_CWD when set and not empty, else the current directory.
std::string working_dir(const std::optional<std::string>& dir);

// Makes `states` the source of api_state for the rest of the process. The
// cli's entry calls it before any command runs.
void use_state_source(StateSource states);

// A fresh application state over the data directory and the chat state of
// one command, its tasks on the current runtime (an idle executor when the
// thread has none).
chat::ChatRuntime api_state();

}  // namespace pelunox::cli
