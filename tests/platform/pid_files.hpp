#pragma once
// What the process tests share: a temporary folder removed at the end, and
// the pid a started process writes to a file of it.

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pelunox::platform::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "platform-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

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
