#pragma once
// The threads endpoint evaluations run on: a bounded pool shared by every
// short call, with a queue in front of it. A thread starts when a job finds
// none idle and fewer than the pool's size exist; jobs beyond that wait in
// order. The pool lives for the whole process (its threads are never joined,
// so a call still running never holds up the exit).

#include <cstddef>
#include <functional>

namespace pelunox::skills::server {

inline constexpr size_t kEvaluationThreads = 32;

// Queues `job` for the next free evaluation thread.
void run_on_worker(std::move_only_function<void()> job);

}  // namespace pelunox::skills::server
