/*
 * Builds one ffmpeg child process, waits for it and folds the outcome into one value: the captured
 * text on success, a failure message otherwise. The program path, spawn options and capture limits
 * are settled first, then one blocking call does the run, and its result is tested in a fixed
 * order from cancellation down to the exit status. The coroutine form only carries its arguments
 * to the pool and calls the same blocking function there.
 */
#include "media/run.hpp"

#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/blocking.hpp"
#include "core/text/utf8.hpp"
#include "media/locate.hpp"
#include "platform/model_helpers.hpp"
#include "platform/process.hpp"

namespace pelunox::media {

namespace {

// The cut applies to failure messages alone; a successful run returns its output whole.
constexpr size_t kExitLogChars = 4000;

std::string joined_output(const platform::CaptureResult& r)
{
    std::string out = utf8_lossy(r.out.text());
    std::string err = utf8_lossy(r.err.text());
    if (!out.empty() && !err.empty())
        return out + "\n" + err;
    return out.empty() ? err : out;
}

// A nonzero signal wins over the code, so a process ended by signal 9 reads "signal: 9" whatever
// its code field holds.
std::string exit_words(const platform::ExitStatus& status)
{
    if (status.signal != 0)
        return fmt::format("signal: {}", status.signal);
    return fmt::format("exit code: {}", status.code);
}

}  // namespace

void prepare_spawn(platform::SpawnOptions& spawn, For whose, const ModelPlace& place, int input_fd)
{
    spawn.stdin_fd = input_fd;
    spawn.confined = whose == For::model;
    if (spawn.confined) {
        spawn.env_remove = platform::model_env_removed();
        // With an error_code the directory test does not throw. A workspace that is missing or is
        // no directory leaves spawn.cwd as it was.
        std::error_code ec;
        if (place.workspace && std::filesystem::is_directory(*place.workspace, ec))
            spawn.cwd = place.workspace;
        spawn.model_session = place.session;
    }
}

RunResult run_ffmpeg(const std::vector<std::string>& args, std::optional<uint64_t> limit_seconds, const StopFlag& stop,
                     const Trees& trees, For whose, const ModelPlace& place, int input_fd)
{
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return fail(fmt::format("ffmpeg not found. Install ffmpeg or set PELUNOX_FFMPEG_PATH. ({})", availability()));
    uint64_t seconds = limit_seconds.value_or(kDefaultRunSeconds);

    platform::SpawnOptions spawn;
    spawn.program = ffmpeg->string();
    spawn.args.reserve(args.size() + 1);
    spawn.args.push_back("-nostdin");
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.stdin_mode = platform::Stdio::Null;
    prepare_spawn(spawn, whose, place, input_fd);

    // The bound below is 9,223,372,036,854,775 seconds, under which the product with 1000 still
    // fits int64_t; 300 seconds become 300,000 ms.
    platform::CaptureOptions capture;
    // A limit too large to count in milliseconds means no limit.
    if (seconds < static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000))
        capture.timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds) * 1000);
    capture.poll_interval = std::chrono::milliseconds(200);
    // The callback holds its own copy of the shared pointer, so the flag stays alive as long as
    // the callback does. A null flag sets no callback.
    if (stop)
        capture.cancelled = [stop] { return stop->load(); };
    capture.trees = trees;

    auto result = platform::run_captured(spawn, capture);
    if (!result)
        return fail(fmt::format("spawn ffmpeg failed: {}", result.error().message()));
    // Cancellation and timeout are tested before the status, so a run ended for either reason is
    // reported by that reason and not by how the process died.
    if (result->cancelled)
        return fail("interrupted");
    if (result->timed_out)
        return fail(fmt::format("ffmpeg timed out after {}s", seconds));
    std::string output = joined_output(*result);
    if (!result->status)
        return fail("wait error: the process ended without a status");
    if (!result->status->success())
        return fail(fmt::format("ffmpeg exited with {}:\n{}", exit_words(*result->status),
                                utf8_first_chars(output, kExitLogChars)));
    return output;
}

boost::asio::awaitable<RunResult> run_ffmpeg_async(std::vector<std::string> args, std::optional<uint64_t> limit_seconds,
                                                   StopFlag stop, Trees trees, For whose, ModelPlace place,
                                                   int input_fd)
{
    // The closure owns its arguments, so the run does not depend on objects of the caller. The
    // exception is input_fd, a bare number whose file must stay open until the run ends.
    std::function<RunResult()> body = [args = std::move(args), limit_seconds, stop = std::move(stop),
                                       trees = std::move(trees), whose, place = std::move(place), input_fd] {
        return run_ffmpeg(args, limit_seconds, stop, trees, whose, place, input_fd);
    };
    RunResult out = co_await run_blocking(std::move(body));
    co_return out;
}

}  // namespace pelunox::media
