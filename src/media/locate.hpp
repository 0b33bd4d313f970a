#pragma once
// Where ffmpeg and ffprobe are: the setting (PELUNOX_FFMPEG_PATH,
// PELUNOX_FFPROBE_PATH), then fixed places beside the user's home and the
// running executable, then the absolute entries of PATH. Only absolute
// places are searched: a program dropped into the working folder is never
// picked up. Nothing is cached; every call searches again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::media {

std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();

// The fixed places for a base name ("ffmpeg" or "ffprobe"), in the order
// tried: <home>/.pelunox/bin/N and N.exe, then beside the executable, for
// each extension ("", ".exe"): D/N+E, D/binaries/N+E and the per-target
// names N-T, N-T+E in D and D/binaries.
std::vector<std::filesystem::path> bundled_candidates(std::string_view name);

// The first regular file named `program` in an absolute entry of PATH
// (entries split at ':'; empty and relative entries are skipped).
std::optional<std::filesystem::path> which(std::string_view program);

// "ffmpeg: <path or not found> | ffprobe: <path or not found>".
std::string availability();

}  // namespace pelunox::media
