#pragma once
// Probing a media file: ffprobe's JSON description with a short summary, or
// (when ffprobe is missing or fails) the lines of "ffmpeg -i" that name the
// input, its duration and its streams. Blocking: callers run it on a worker
// thread. Each program gets 60 seconds and is killed with its group after,
// or as soon as the stop flag is set (the probe then fails "interrupted").
// Given the program's registry of running trees, each program is held there
// while it runs (see run.hpp).

#include <chrono>
#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "media/run.hpp"

namespace pelunox::media {

inline constexpr std::chrono::seconds kProbeLimit{60};

struct ProbeInfo {
    std::string summary;
    // ffprobe's whole answer, or {"probe_source": "ffmpeg -i", "path", "raw"}.
    Json json;
};

// With `input_fd` the file held open there is probed (handed over as the
// program's standard input); `path` then only names it.
Result<ProbeInfo> probe(const std::filesystem::path& path, const StopFlag& stop = nullptr, const Trees& trees = nullptr,
                        For whose = For::manager, const ModelPlace& place = {}, int input_fd = -1);

// The summary of ffprobe's JSON: the format line and one line per stream;
// the compact JSON when it has neither.
std::string summarize_probe_json(const Json& json);

// The summary of "ffmpeg -i" output for `path`.
std::string summarize_ffmpeg_output(const std::filesystem::path& path, const std::string& text);

}  // namespace pelunox::media
