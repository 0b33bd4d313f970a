#pragma once
// The calling thread held to the first processor it may run on, for a test
// of what a process on one processor does, and given back every processor
// it had when the hold ends.

#include <sched.h>

namespace pelunox::test {

class OnOneProcessor {
public:
    OnOneProcessor()
    {
        if (sched_getaffinity(0, sizeof all_, &all_) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all_)) {
                CPU_SET(cpu, &one);
                break;
            }
        held_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor()
    {
        if (held_)
            sched_setaffinity(0, sizeof all_, &all_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

    // Whether the thread is held to one processor now.
    bool held() const { return held_; }
    // How many processors the thread had before.
    int processors_before() const { return CPU_COUNT(&all_); }

private:
    cpu_set_t all_{};
    bool held_ = false;
};

}  // namespace pelunox::test
