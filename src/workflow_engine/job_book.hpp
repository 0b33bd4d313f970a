#pragma once
// JobBook: what a root keeps of its scheduler beside the job file: the lock
// held around every load-change-save of "data/scheduler.json" and the keys
// of the jobs whose fire task is alive, so that a refresh never clears
// `running` under a live fire. Each root has one among its registered
// states; the engine handle and the system workflows' sync reach it there.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/registered_states.hpp"

namespace pelunox::workflow_engine::scheduler {

struct JobBook {
    std::mutex mu;
    std::set<std::string> live;  // job keys
};

// The root's book.
inline std::shared_ptr<JobBook> job_book(const RegisteredStates& registered)
{
    return registered.get_or_create<JobBook>();
}

}  // namespace pelunox::workflow_engine::scheduler
