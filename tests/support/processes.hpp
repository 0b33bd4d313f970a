#pragma once
// The command lines of the processes running now, read from /proc, and what
// a child of this process answers. A process that ends while it is being
// read is left out instead of failing the test. Compiled once, in
// processes.cpp.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace pelunox::test {

// The whole of a file under /proc/<pid>/, or "" when the process ends
// while it is read (the read then fails with "No such process").
std::string read_proc_file(const std::filesystem::path& file);

// Each command line with its NUL separators turned into spaces.
std::vector<std::string> running_command_lines();

// Whether the process is gone, or a zombie that only waits for its reaper,
// within about two seconds.
bool process_gone(pid_t pid);

// Whether a running process has every one of `parts` in its command line.
bool process_running(std::initializer_list<std::string_view> parts);

// Whether every such process has ended within `limit`: the helper processes
// of a killed browser end a moment after the browser itself.
bool processes_gone(std::initializer_list<std::string_view> parts,
                    std::chrono::milliseconds limit = std::chrono::seconds(15));

// Kills every process with `part` in its command line and waits until they
// are gone; true when none is left. For the processes a test started, told
// apart by a folder of the test's own (a browser's "--user-data-dir=...").
bool kill_processes_with(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(15));

// kill_processes_with for this process's own children only, so that the
// same program run by other tests at the same time (the relay program) is
// left alone; true when one was killed and every one killed is gone.
bool kill_children_with(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(15));

// What `work` answers when run in a child of this process, so that what it
// loads or reads stays the child's; empty when the child ended without
// answering.
std::string answer_of_a_child(const std::function<std::string()>& work);

}  // namespace pelunox::test
