#pragma once
// Runs one shell command line for the agent and turns the outcome into the
// text the model reads. The command runs under the platform shell
// (platform::shell_path, PELUNOX_SHELL overrides) in a session of its own,
// with a time limit and the chat session's cancel flag; either kills the
// whole process tree. Output is collected up to a cap (head and tail kept,
// the cut said in the text) and, when asked, condensed by
// condense::filter_output.
//
// The caller (the run_bash tool):
//   bool raw = !condense::enabled() || !condense::rewrite(cmd);   // = prepare(cmd)
//   auto r = condense::run_bash_command(cmd, raw, cwd, timeout.value_or(120), cancelled, hide);
//   text = r ? condense::format_output(*r) : "Error: " + r.error().message();
//   // then the guard's secret masking of `text`
// The command that runs is always the one the tool received.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/forward.hpp"

namespace pelunox::condense {

struct BashResult {
    // Raw mode: everything the command wrote to standard output. Condensed
    // mode: the text of condense::filter_output (UTF-8), standard error
    // included.
    std::string output;
    // Raw mode: everything written to standard error; condensed mode: empty.
    std::string stderr_bytes;
    // Present only when the process ended by itself: its status, or 128 + the
    // signal number when a signal it did not get from us ended it.
    std::optional<int32_t> exit_code;
    bool timed_out = false;
    bool cancelled = false;
};

struct RunBashOptions {
    // Asked about every 50 ms while the command runs; true kills it.
    std::function<bool()> cancelled;
    // The guard's secret hiding for this run: tee files written while the
    // output is condensed hold its result. Unset: tee files hold the text
    // as it is.
    std::function<std::string(std::string_view)> hide_secrets;
    // Where the command's process tree is held while it runs (see
    // platform::ChildTrees); once that registry is ending, nothing starts.
    std::shared_ptr<platform::ChildTrees> trees;
    // The chat session the command runs for: what it leaves running ends
    // with that session.
    std::string session;
};

// Blocks the calling thread until the command has ended or been killed and
// its output has been collected (at most the time limit, 0 counting as 1 s,
// plus about 2 s of draining). Errors: the shell could not be started (bad
// working directory, missing shell) or the child could not be waited for.
Result<BashResult> run_bash_command(std::string_view command, bool raw,
                                    const std::optional<std::filesystem::path>& cwd,
                                    std::optional<uint64_t> timeout_secs, const RunBashOptions& options = {});

// The observation text: output, standard error, then the one closing note
// ("Command aborted by the user (session stopped).", "Command timed out and
// was killed." or "Exit code: N"); "(no output)" when nothing is left.
std::string format_output(const BashResult& result);

// Whether the condenser is on: PELUNOX_CONDENSE unset, or any value but
// "0", "no", "off" and "false" (ASCII case ignored, no trimming).
bool enabled();

// True when the command must run raw: the condenser is off, or the command
// has no condensed form.
bool prepare(std::string_view command);

}  // namespace pelunox::condense
