#pragma once
// Runs one oracle command (a project's tests, compiler check, linter or
// coverage tool) in the workspace with a time limit, and always gives an
// outcome: a failed start and a time-out are told in the outcome's texts,
// never as an error.
//
// The child runs in a process group of its own with its standard input on
// /dev/null and NO_COLOR=1. Past its time limit, or when the caller's cancel
// flag is set, the group gets SIGTERM, then SIGKILL, and is reaped before
// the call returns: nothing of it outlives the call. Given the program's
// registry of running trees, the command is held there while it runs, so
// that an orderly end of the program stops it too.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/forward.hpp"

namespace pelunox::debug::oracles {

struct CommandOutcome {
    std::string stdout_text;
    // The command's standard error, or the runner's own message when the
    // command did not finish.
    std::string stderr_text;
    std::optional<int32_t> exit_code;  // only when the command finished
    bool timed_out = false;

    // stdout, a line feed, stderr.
    std::string combined() const { return stdout_text + "\n" + stderr_text; }
};

// What ends a command before its time limit.
struct Stops {
    // Set by the caller to stop the command (an interrupted turn).
    const std::atomic<bool>* cancel = nullptr;
    // Where the command is held while it runs (see platform::ChildTrees);
    // once that registry is ending, the command does not start.
    std::shared_ptr<platform::ChildTrees> trees;

    bool cancelled() const { return cancel && cancel->load(); }
};

struct RunLimits {
    uint64_t seconds = 240;
    Stops stops;
};

CommandOutcome run_command(const std::vector<std::string>& argv, const std::filesystem::path& folder, RunLimits limits);
CommandOutcome run_command_with_env(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                    RunLimits limits, const std::optional<std::pair<std::string, std::string>>& variable);

}  // namespace pelunox::debug::oracles
