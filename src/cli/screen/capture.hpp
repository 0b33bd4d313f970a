#pragma once
// Output of terminal commands for the transcript. capture_stdout runs a
// command on the calling thread with its standard output and standard error
// pointed at a pipe that a reader thread drains while it runs, so nothing
// reaches the screen; it returns the trimmed text, or "(exit 0)" when the
// command printed nothing.

#include <functional>
#include <string>

namespace pelunox::cli::screen {

std::string capture_stdout(const std::function<void()>& command);

// As capture_stdout for a command that returns a status: the text printed
// (raw, untrimmed) and the status.
struct Captured {
    std::string text;
    int status = 0;
};
Captured capture_status(const std::function<int()>& command);

}  // namespace pelunox::cli::screen
