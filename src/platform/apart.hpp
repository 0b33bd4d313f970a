#pragma once
// Starting a program that outlives this process: another manager, the
// manager that comes back after a reset. It is started in a process of its
// own that this one never waits for (the short-lived process between them is
// reaped at once), with its standard input from /dev/null and its output to
// a file, and only the descriptors 0-2 open. The error says when the program
// could not start at all.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::platform {

struct ApartStart {
    // A path, or a bare name looked up on PATH.
    std::string program;
    // The whole argument list, the name the program sees first.
    std::vector<std::string> argv;
    // The whole environment of the program, "NAME=value" each.
    std::vector<std::string> environment;
    // Standard output and error; /dev/null when below 0. Not closed here.
    int output_fd = -1;
    // In a session of its own, away from this one's terminal and signals.
    bool new_session = true;
};

// Returns once the program runs (its exec succeeded) or with the reason it
// did not start.
Result<void> start_apart(const ApartStart& start);

// Replaces this process by `program` with `argv` (the program itself when
// `argv` is empty), keeping its environment. Returns only when that failed.
Error replace_process(const std::string& program, const std::vector<std::string>& argv);

}  // namespace pelunox::platform
