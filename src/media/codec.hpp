#pragma once
// Small helpers of the media toolchain: the ffmpeg audio codec and file
// extension for a format word, and the parent folder of an output file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelunox::media {

// (codec, extension) for "mp3", "aac"/"m4a", "ogg"/"vorbis", "opus", "flac",
// "wav", "wma" (ASCII case ignored, not trimmed); ("aac", "m4a") otherwise.
std::pair<std::string, std::string> audio_codec_for_format(std::string_view word);

// Creates the output's parent folder with its missing ancestors; the
// failure text "mkdir <parent>: <reason>".
std::optional<std::string> ensure_parent(const std::filesystem::path& output);
inline std::optional<std::string> sanitize_output(const std::filesystem::path& output)
{
    return ensure_parent(output);
}

}  // namespace pelunox::media
