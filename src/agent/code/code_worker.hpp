#pragma once
// Blocking work of the turn on a thread of its own, and the way back: a
// worker thread drives an asynchronous operation on the turn's executor
// (block_on). on_worker_thread: the caller's coroutine waits without holding
// an event-loop thread. The thread owns what the job
// captures and keeps the caller's executor busy until it has handed the
// result over, so a caller that stopped waiting never leaves it stranded.
// A job that throws gives nothing.
//
// The thread is never joined, so the event loop may run out of work, return
// and be destroyed the moment the thread stops counting as work on it. Hence
// the job's captures, the result and the channel (all of which may belong to
// the loop) are let go first, and giving up the work is the thread's last
// touch of the loop.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/awaitable.hpp"

namespace pelunox::agent {

namespace worker_detail {

// Runs `op` on `ex` and waits for its end on the calling thread; its
// exception is rethrown here.
void drive(const Executor& ex, Awaitable<void> op);

// Runs `job` on a thread of its own; the thread lets go of the job before
// it hands its end over.
Awaitable<void> on_own_thread(std::move_only_function<void()> job);

template <typename T>
Awaitable<void> keep_value(Awaitable<T> op, std::optional<T>& out)
{
    out.emplace(co_await std::move(op));
}

}  // namespace worker_detail

// Drives an asynchronous operation to its end on the calling (worker)
// thread: the operation runs on the turn's executor, the worker waits.
template <typename T>
T block_on(const Executor& ex, Awaitable<T> op)
{
    if constexpr (std::is_void_v<T>) {
        worker_detail::drive(ex, std::move(op));
    } else {
        std::optional<T> out;
        worker_detail::drive(ex, worker_detail::keep_value(std::move(op), out));
        return std::move(*out);
    }
}

template <typename T>
Awaitable<std::optional<T>> on_worker_thread(std::function<T()> job)
{
    auto box = std::make_shared<std::optional<T>>();
    // The job's value into the box; a job that throws leaves it empty.
    co_await worker_detail::on_own_thread([box, job = std::move(job)]() mutable {
        try {
            box->emplace(job());
        } catch (...) {
            box->reset();
        }
    });
    co_return std::move(*box);
}

}  // namespace pelunox::agent
