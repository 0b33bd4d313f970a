#pragma once
// One object of a type per process, made on first use and never destroyed
// (work on its threads may still run at exit). A child made by fork has
// none of its parent's threads, and maybe a lock one of them held: its
// first use makes a new one.

#include <pthread.h>

#include <atomic>

namespace pelunox {

template <typename T>
T& per_process()
{
    static std::atomic<T*> current{nullptr};
    static const bool registered = [] {
        return pthread_atfork(nullptr, nullptr, [] { current.store(nullptr); }) == 0;
    }();
    (void)registered;
    T* held = current.load();
    if (held)
        return *held;
    auto* made = new T;
    if (current.compare_exchange_strong(held, made))
        return *made;
    delete made;
    return *held;
}

}  // namespace pelunox
