#pragma once
// The agent's media tool: seven operations (probe, extract_audio, thumbnail,
// extract_frames, resize, transcode, clip, with their aliases) on one local
// media file through the ffmpeg toolchain. Every answer is a text; still
// images it makes are queued for the next model request.
//
//   media::Params p;  p.path = "clip.mp4";  p.fps = 2;
//   std::string answer = co_await tools::media::run(tools, "extract_frames", p);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/awaitable.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools::media {

struct Params {
    std::optional<std::string> path;
    std::optional<std::string> output;
    std::optional<std::string> format;
    std::optional<std::string> timestamp;
    std::optional<double> interval;
    std::optional<double> fps;
    std::optional<uint32_t> max_frames;
    std::optional<uint32_t> scale;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<std::string> vcodec;
    std::optional<std::string> acodec;
    std::optional<std::string> start;
    std::optional<std::string> duration;
    std::optional<std::string> extra_args;
};

inline constexpr std::string_view kOperations = "probe | extract_audio | thumbnail | extract_frames | resize | "
                                                "transcode | clip";

Awaitable<std::string> run(Tools tools, std::string operation, Params params);

// The parameters of a call's argument object: texts from strings, rates
// from numbers, counts from whole numbers 0..2^32-1; anything else absent.
Params params_from_json(const Json& args);

// A log of at most 2000 characters whole; a longer one cut to 2000 and
// "… (N chars total, truncated)".
std::string truncate_log(std::string_view log);

// Queues the image file as a data URL under `label`; its size in bytes, or
// nothing when it cannot be read.
std::optional<uint64_t> try_push_image(const Tools& tools, const std::filesystem::path& image, std::string label);
// "Image attached for vision: <path> (<n> bytes)" when the image was queued.
std::optional<std::string> push_image_if_exists(const Tools& tools, const std::filesystem::path& image,
                                                std::string label);

// The words of extra_args when every one is an allowed ffmpeg option or
// the value of one; else "Error: ..." naming the first word refused.
Result<std::vector<std::string>> checked_extra_args(std::string_view extra);

// The frame rate in its shortest round-trip decimal form ("0.5", "2",
// "0.3333333333333333").
std::string rate_text(double rate);

// The positions of `limit` frames spread over `count` (all when fewer).
std::vector<size_t> select_frames(size_t count, size_t limit);

}  // namespace pelunox::tools::media
