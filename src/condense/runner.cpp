#include "condense/runner.hpp"

#include <cstdlib>

#include "condense/src/core/tee.hpp"
#include "condense/src/core/text.hpp"
#include "condense/src/gates.hpp"
#include "platform/process.hpp"

namespace pelunox::condense {

namespace {

void append_note(std::string& text, std::string_view note)
{
    if (!text.empty())
        text += '\n';
    text += note;
}

}  // namespace

Result<BashResult> run_bash_command(std::string_view command, bool raw,
                                    const std::optional<std::filesystem::path>& cwd,
                                    std::optional<uint64_t> timeout_secs, const RunBashOptions& options)
{
    platform::SpawnOptions spawn;
    spawn.program = platform::shell_path();
    spawn.args = platform::shell_args(command);
    spawn.cwd = cwd;
    spawn.stdin_mode = platform::Stdio::Null;
    spawn.env_remove = {"PSModulePath"};
    spawn.confined = true;
    spawn.judged_command = std::string(command);
    spawn.model_session = options.session;

    platform::CaptureOptions capture;
    if (timeout_secs)
        capture.timeout = std::chrono::seconds(std::max<uint64_t>(*timeout_secs, 1));
    capture.cancelled = options.cancelled;
    capture.poll_interval = std::chrono::milliseconds(50);
    capture.drain_grace = std::chrono::milliseconds(2000);
    capture.trees = options.trees;

    auto run = TRY(platform::run_captured(spawn, capture));
    BashResult r;
    r.timed_out = run.timed_out;
    r.cancelled = run.cancelled;
    if (run.status)
        r.exit_code = run.status->code;
    if (raw) {
        r.output = run.out.text();
        r.stderr_bytes = run.err.text();
        return r;
    }
    std::string text = utils::from_utf8_lossy(run.out.text());
    if (!run.err.empty()) {
        if (!text.empty())
            text += '\n';
        text += utils::from_utf8_lossy(run.err.text());
    }
    std::optional<tee::TeeHiderScope> hider;
    if (options.hide_secrets)
        hider.emplace(options.hide_secrets);
    r.output = filter_output(command, text);
    return r;
}

std::string format_output(const BashResult& r)
{
    std::string text = utils::from_utf8_lossy(r.output);
    if (!r.stderr_bytes.empty()) {
        if (!text.empty())
            text += '\n';
        text += utils::from_utf8_lossy(r.stderr_bytes);
    }
    if (r.cancelled) {
        append_note(text, "Command aborted by the user (session stopped).");
        return text;
    }
    if (r.timed_out) {
        append_note(text, "Command timed out and was killed.");
        return text;
    }
    if (r.exit_code && *r.exit_code != 0)
        append_note(text, "Exit code: " + std::to_string(*r.exit_code));
    if (text.empty())
        return "(no output)";
    return text;
}

bool enabled()
{
    const char* v = std::getenv("PELUNOX_CONDENSE");
    if (!v || !utils::is_valid_utf8(v))
        return true;
    std::string lower = utils::ascii_lower(v);
    return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

bool prepare(std::string_view command)
{
    if (!enabled())
        return true;
    return !rewrite(command);
}

}  // namespace pelunox::condense
