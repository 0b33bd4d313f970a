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
#include <type_traits>
#include <utility>

#include "chat/runtime.hpp"
#include "cli/state_source.hpp"
#include "core/awaitable.hpp"

namespace pelunox::cli {

// Marks a runtime as current on this thread while it lives (the thread
// itself does not drive it).
class RuntimeScope {
public:
    explicit RuntimeScope(Executor ex);
    ~RuntimeScope();
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;

private:
    std::optional<Executor> previous_;
};

// The runtime this thread has made current, if any.
std::optional<Executor> current_runtime();

// A runtime of its own for one call: a pool of worker threads (at least
// two: a question prompt may hold one) stopped and joined when it goes.
class OwnRuntime {
public:
    OwnRuntime();
    ~OwnRuntime();
    Executor executor();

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

namespace runtime_detail {

// Runs `work` on the current runtime (or one of its own) and waits for its
// end; its exception is rethrown here.
void drive(Awaitable<void> work);

template <typename T>
Awaitable<void> keep_value(Awaitable<T> work, std::optional<T>& out)
{
    out.emplace(co_await std::move(work));
}

}  // namespace runtime_detail

template <typename T>
T block_on(Awaitable<T> work)
{
    if constexpr (std::is_void_v<T>) {
        runtime_detail::drive(std::move(work));
    } else {
        std::optional<T> out;
        runtime_detail::drive(runtime_detail::keep_value(std::move(work), out));
        return std::move(*out);
    }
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
