#pragma once
// Runs a function on another thread's loop and waits for it, for at most a
// given time. The function may refer to the caller's frame, so a caller that
// gives up makes sure it never runs, and a caller whose function has already
// begun waits for its end rather than leave it writing to a frame that is
// gone.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace pelunox {

enum class PostedRun { done, not_posted, timed_out };

// `post` hands a job to the other loop and says whether it took it.
template <typename Post>
PostedRun wait_posted(Post&& post, std::function<void()> fn, std::chrono::milliseconds limit)
{
    enum class Step { waiting, running, done, abandoned };
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        Step step = Step::waiting;
    };
    auto wait = std::make_shared<Wait>();
    bool posted = post([wait, fn = std::move(fn)] {
        {
            std::lock_guard lock(wait->mu);
            if (wait->step == Step::abandoned)
                return;
            wait->step = Step::running;
        }
        fn();
        std::lock_guard lock(wait->mu);
        wait->step = Step::done;
        wait->cv.notify_all();
    });
    if (!posted)
        return PostedRun::not_posted;
    std::unique_lock lock(wait->mu);
    if (wait->cv.wait_for(lock, limit, [&] { return wait->step == Step::done; }))
        return PostedRun::done;
    if (wait->step == Step::waiting) {
        wait->step = Step::abandoned;
        return PostedRun::timed_out;
    }
    wait->cv.wait(lock, [&] { return wait->step == Step::done; });
    return PostedRun::done;
}

}  // namespace pelunox
