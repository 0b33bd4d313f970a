#pragma once
// A write of the stores' files held at its starting point until the test
// lets it go (stores::set_write_hook), and a change run beside it: what a
// test needs to see that a write under way leaves the session store's
// mutex to others.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "stores/files.hpp"
#include "stores/session_file.hpp"

namespace pelunox::test {

// The write whose target `stalls` picks waits until `release`: the first
// such write alone, or with `every` each of them (counted). One at a time:
// the hook is the process's.
class StalledWrite {
public:
    explicit StalledWrite(std::function<bool(const std::filesystem::path&)> stalls, bool every = false)
    {
        std::lock_guard lock(mu_);
        stalls_ = std::move(stalls);
        every_ = every;
        stalled_ = 0;
        let_go_ = false;
        stores::set_write_hook(&hook);
    }
    ~StalledWrite()
    {
        release();
        stores::set_write_hook(nullptr);
    }
    StalledWrite(const StalledWrite&) = delete;
    StalledWrite& operator=(const StalledWrite&) = delete;

    // Whether a picked write came within twenty seconds.
    bool wait_stalled()
    {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [] { return stalled_ > 0; });
    }
    void release()
    {
        std::lock_guard lock(mu_);
        let_go_ = true;
        cv_.notify_all();
    }
    // How many picked writes have come.
    int stalled() const
    {
        std::lock_guard lock(mu_);
        return stalled_;
    }

private:
    static void hook(stores::WritePoint point, const std::filesystem::path& target)
    {
        if (point != stores::WritePoint::starting)
            return;
        std::unique_lock lock(mu_);
        if ((stalled_ > 0 && !every_) || !stalls_ || !stalls_(target))
            return;
        ++stalled_;
        cv_.notify_all();
        cv_.wait(lock, [] { return let_go_; });
    }

    static inline std::mutex mu_;
    static inline std::condition_variable cv_;
    static inline std::function<bool(const std::filesystem::path&)> stalls_;
    static inline bool every_ = false;
    static inline int stalled_ = 0;
    static inline bool let_go_ = false;
};

// Picks the session files (<id>.json) whose id `which` names.
inline std::function<bool(const std::filesystem::path&)> session_files(std::function<bool(const std::string&)> which)
{
    return [which = std::move(which)](const std::filesystem::path& target) {
        const std::string id = target.stem().string();
        return target.extension() == ".json" && stores::is_session_id(id) && which(id);
    };
}

// A change run on a thread of its own beside a held write. Let the write
// go before `join`: a change that waits for it ends only then.
class ChangeBeside {
public:
    explicit ChangeBeside(std::function<void()> change)
        : thread_([this, change = std::move(change)] {
              change();
              done_ = true;
          })
    {}
    // Whether the change ended within ten seconds.
    bool ended()
    {
        for (int i = 0; i < 500 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done_;
    }
    void join() { thread_.join(); }

private:
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

}  // namespace pelunox::test
