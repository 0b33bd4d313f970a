#pragma once
// The pid a process started by a test writes to a file of it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pelunox::platform::testing {

// The pid in the file once it is written there, or 0 after `limit`.
inline pid_t read_pid(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(2))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(p);
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace pelunox::platform::testing
