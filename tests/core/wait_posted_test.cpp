/*
 * Checks how wait_posted hands a job to another thread and waits for it up to a limit. A job not
 * begun by then is dropped, one already running is waited for, and a refused post is reported.
 * HeldLoop is the other thread for the first case: it queues jobs but runs none until released, so
 * the limit can pass first. The other two tests pass their own post functions, one starting a
 * thread and one refusing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/wait_posted.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

// Another thread's loop that runs its jobs only when the test lets it.
class HeldLoop {
public:
    HeldLoop()
        : thread_([this] {
              std::unique_lock lock(mu_);
              while (true) {
                  // Stopping also wakes the loop, but it returns only once the queue is empty, so
                  // jobs still queued at destruction run first.
                  cv_.wait(lock, [&] { return stop_ || (released_ && !jobs_.empty()); });
                  if (jobs_.empty())
                      return;
                  auto job = std::move(jobs_.front());
                  jobs_.pop_front();
                  // The job runs unlocked so that it may call post itself; mu_ is not recursive
                  // and would deadlock.
                  lock.unlock();
                  job();
                  lock.lock();
                  // Counts posted closures that have returned, whether or not they ran the
                  // caller's job inside.
                  ++ran_;
                  cv_.notify_all();
              }
          })
    {}
    ~HeldLoop()
    {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            released_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool post(std::function<void()> job)
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        cv_.notify_all();
        return true;
    }
    void release()
    {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    void wait_ran(int n)
    {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return ran_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool released_ = false;
    bool stop_ = false;
    int ran_ = 0;
    // Declared last because members are built in order: the thread starts in the constructor and
    // uses the mutex, queue and flags at once.
    std::thread thread_;
};

}  // namespace

TEST(WaitPosted, AJobTheCallerGaveUpOnNeverRuns)
{
    HeldLoop loop;
    std::atomic<int> runs{0};
    auto post = [&](std::function<void()> job) { return loop.post(std::move(job)); };
    auto count = [&] { ++runs; };
    EXPECT_EQ(wait_posted(post, count, 50ms), PostedRun::timed_out);
    // The loop gets to the job only now, after the caller has returned.
    loop.release();
    // Without this the check could pass merely because the loop had not reached the closure yet.
    // It also keeps the closure from running after runs is gone, as runs is destroyed before loop.
    loop.wait_ran(1);
    EXPECT_EQ(runs.load(), 0);
}

TEST(WaitPosted, AJobThatHasBegunIsWaitedForPastTheLimit)
{
    // The loop takes the job at once, and the wait starts only once the
    // job runs: it then outlasts the limit while it writes to the caller.
    std::thread runner;
    std::atomic<bool> began{false};
    auto post = [&](std::function<void()> job) {
        runner = std::thread(std::move(job));
        while (!began)
            std::this_thread::yield();
        return true;
    };
    int in_callers_frame = 0;
    EXPECT_EQ(wait_posted(
                  post,
                  [&] {
                      began = true;
                      std::this_thread::sleep_for(200ms);
                      in_callers_frame = 7;
                  },
                  20ms),
              PostedRun::done);
    // Read before the join, so the value is there because wait_posted waited, not because the
    // thread ended.
    EXPECT_EQ(in_callers_frame, 7);
    runner.join();
}

TEST(WaitPosted, AJobTheLoopRefusesIsSaidSo)
{
    bool ran = false;
    auto refuse = [](std::function<void()>) { return false; };
    auto mark = [&] { ran = true; };
    EXPECT_EQ(wait_posted(refuse, mark, 1s), PostedRun::not_posted);
    EXPECT_FALSE(ran);
}
