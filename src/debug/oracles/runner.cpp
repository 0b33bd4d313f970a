#include "debug/oracles/runner.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "debug/toolchain.hpp"
#include "platform/process.hpp"

namespace pelunox::debug::oracles {

namespace {

CommandOutcome timed_out_after(uint64_t seconds)
{
    CommandOutcome o;
    o.stderr_text = fmt::format("command timed out after {}s", seconds);
    o.timed_out = true;
    return o;
}

}  // namespace

CommandOutcome run_command(const std::vector<std::string>& argv, const std::filesystem::path& folder, RunLimits limits)
{
    return run_command_with_env(argv, folder, limits, std::nullopt);
}

CommandOutcome run_command_with_env(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                    RunLimits limits, const std::optional<std::pair<std::string, std::string>>& variable)
{
    CommandOutcome outcome;
    if (argv.empty()) {
        outcome.stderr_text = "cannot start ``: no program";
        return outcome;
    }
    platform::SpawnOptions spawn;
    spawn.program = argv.front();
    spawn.args.assign(argv.begin() + 1, argv.end());
    spawn.cwd = folder;
    spawn.env_set.emplace_back("NO_COLOR", "1");
    // Python's cached bytecode is judged by a source's time to the second
    // and its size: a fix of the same length made within the second of a
    // run would be tested as the old code. The project's tests read their
    // sources afresh each run.
    spawn.env_set.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
    if (variable)
        spawn.env_set.push_back(*variable);  // after NO_COLOR: a variable of that name wins
    spawn.stdin_mode = platform::Stdio::Null;
    // The project's own tests and checkers, run on the model's behalf.
    spawn.confined = true;

    platform::CaptureOptions capture;
    capture.timeout = std::chrono::seconds(limits.seconds);
    capture.term_grace = std::chrono::milliseconds(2000);
    if (limits.stops.cancel)
        capture.cancelled = [flag = limits.stops.cancel] { return flag->load(); };
    capture.trees = limits.stops.trees;
    // The whole output is kept: test logs are read to their end.
    capture.keep_head = size_t{256} << 20;
    capture.keep_tail = size_t{16} << 20;

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        outcome.stderr_text = fmt::format("cannot start `{}`: no such folder: {}", CommandSpec{argv}.display(), folder.string());
        return outcome;
    }
    auto run = platform::run_captured(spawn, capture);
    if (!run) {
        // The system's reason alone, after the process layer's own prefix.
        std::string reason = run.error().message();
        const std::string prefix = "cannot start " + spawn.program + ": ";
        if (reason.starts_with(prefix))
            reason.erase(0, prefix.size());
        outcome.stderr_text = fmt::format("cannot start `{}`: {}", CommandSpec{argv}.display(), reason);
        return outcome;
    }
    if (run->timed_out)
        return timed_out_after(limits.seconds);
    if (run->cancelled) {
        outcome.stderr_text = "command stopped: the turn was interrupted";
        return outcome;
    }
    outcome.stdout_text = utf8_lossy(run->out.text());
    outcome.stderr_text = utf8_lossy(run->err.text());
    // A child ended by a signal has no exit code of its own.
    if (run->status && run->status->signal == 0)
        outcome.exit_code = run->status->code;
    return outcome;
}

}  // namespace pelunox::debug::oracles
