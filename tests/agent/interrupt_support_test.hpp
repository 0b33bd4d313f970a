#pragma once
// For the tests that interrupt a running turn: an event loop on a thread of
// its own, polling with a deadline, and looking at the processes a shell
// command left behind.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pelunox::agent::testing {

// Polls `pred` every 20 ms until it holds or `timeout` has passed.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Whether the process is gone (or only a zombie waiting to be reaped).
inline bool process_gone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The process id a shell command wrote to `file`; 0 while there is none.
inline pid_t read_pid(const std::filesystem::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Runs the event loop on a thread of its own, so that the test can drop the
// turn while abandoned work still runs on the loop.
struct TurnLoopThread {
    TurnLoopThread() : guard(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {}
    ~TurnLoopThread()
    {
        guard.reset();
        thread.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::thread thread;
};

}  // namespace pelunox::agent::testing
