#pragma once
// Running ffmpeg: one argument list (no shell), a time limit and the turn's
// stop flag. The run goes through platform::Process: its own process group,
// standard input on the null device and "-nostdin" first, both output
// streams read while it runs. A run past its limit, or stopped, is killed
// with its whole group; nothing outlives the call. Given the program's
// registry of running trees, the run is held there while it lasts, so that
// an orderly end of the program stops it too.
//
//   auto out = co_await media::run_ffmpeg_async({"-y", "-i", in, out}, 300, tools.interrupt, trees);
//   if (!out) ... out.error().message() ...   // "ffmpeg timed out after 300s", ...

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "platform/forward.hpp"

namespace pelunox::media {

using RunResult = Result<std::string>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;
// Where a run is held while it lasts (see platform::ChildTrees); null holds
// it nowhere. Once that registry is ending, a run fails without starting.
using Trees = std::shared_ptr<platform::ChildTrees>;

// On whose behalf a program runs: the model's (a tool it called) runs
// confined, as its shell commands do (see platform/confine.hpp), since
// ffmpeg follows what its inputs name (playlists, concat lists, URLs).
enum class For { manager, model };

// Where a run for the model happens, as its shell commands do: in its
// workspace (which it sees at its own path) and for its chat session
// (whose temporary folders it gets).
struct ModelPlace {
    std::optional<std::filesystem::path> workspace;
    std::string session;
};

// Sets up a spawn of a media program for `whose`: the model's confined, in
// its workspace and for its session; `input_fd` (when set) its standard
// input.
void prepare_spawn(platform::SpawnOptions& spawn, For whose, const ModelPlace& place, int input_fd);

inline constexpr uint64_t kDefaultRunSeconds = 300;

// The output ("stdout\nstderr", or whichever is not empty) of a run that
// exited with 0, or the failure text: "ffmpeg not found. ...", "spawn ffmpeg
// failed: ...", "interrupted", "ffmpeg timed out after Ns", "ffmpeg exited
// with exit code: N:\n<first 4000 characters of the output>". Runs on the
// blocking pool; the stop flag is read every 200 ms. `input_fd`, when set,
// is a file the caller holds open, given to ffmpeg as its standard input:
// the arguments name it kHeldInput.
Awaitable<RunResult> run_ffmpeg_async(std::vector<std::string> args,
                                      std::optional<uint64_t> limit_seconds = std::nullopt, StopFlag stop = nullptr,
                                      Trees trees = nullptr, For whose = For::manager, ModelPlace place = {},
                                      int input_fd = -1);

// The same run on the calling thread.
RunResult run_ffmpeg(const std::vector<std::string>& args, std::optional<uint64_t> limit_seconds, const StopFlag& stop,
                     const Trees& trees = nullptr, For whose = For::manager, const ModelPlace& place = {},
                     int input_fd = -1);

// How a program names the held file it was handed as its standard input:
// it opens the very file again, wherever its name leads meanwhile.
inline constexpr std::string_view kHeldInput = "/proc/self/fd/0";

}  // namespace pelunox::media
