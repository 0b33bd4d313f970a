#include "skills/server/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pelunox::skills::server {

namespace {

class WorkerPool {
public:
    void submit(std::move_only_function<void()> job)
    {
        std::lock_guard guard(mu_);
        queue_.push_back(std::move(job));
        if (idle_ == 0 && threads_ < kEvaluationThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            ready_.notify_one();
        }
    }

private:
    void work()
    {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

WorkerPool& pool()
{
    static auto* p = new WorkerPool();  // never destroyed: its threads may outlive main
    return *p;
}

}  // namespace

void run_on_worker(std::move_only_function<void()> job) { pool().submit(std::move(job)); }

}  // namespace pelunox::skills::server
