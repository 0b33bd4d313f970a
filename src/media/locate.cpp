/*
 * Finds the ffmpeg and ffprobe programs by trying an environment setting, then a list of fixed
 * places, then PATH, and stopping at the first regular file. Both finders go through locate(),
 * which differs for them only in the base name and the variable read. A step that finds nothing
 * hands over to the next, and an empty result means that all three failed. The availability text
 * runs both searches afresh.
 */
#include "media/locate.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "models/data_dir.hpp"
#include "platform/shell_info.hpp"

namespace pelunox::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kTargets = {"x86_64-unknown-linux-gnu", "x86_64-pc-windows-gnu",
                                                      "x86_64-pc-windows-msvc", "aarch64-unknown-linux-gnu"};

bool is_file(const fs::path& p)
{
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception, so a search moves on to its next candidate.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<fs::path> locate(std::string_view name, const char* setting)
{
    // A setting that is blank, relative or names no regular file is passed over without an error,
    // and the search goes on below.
    if (const char* v = std::getenv(setting)) {
        std::string trimmed(unicode_trim(utf8_lossy(v)));
        // Only an absolute setting is honoured: a relative one would name a
        // file in whatever folder the process happens to run in.
        if (!trimmed.empty() && fs::path(trimmed).is_absolute() && is_file(trimmed))
            return fs::path(trimmed);
    }
    for (const auto& candidate : bundled_candidates(name))
        if (is_file(candidate))
            return candidate;
    if (auto found = which(name))
        return found;
    return std::nullopt;
}

std::string shown(const std::optional<fs::path>& p)
{
    return p ? p->string() : std::string("not found");
}

}  // namespace

std::vector<fs::path> bundled_candidates(std::string_view name)
{
    std::vector<fs::path> out;
    std::string n(name);
    // Without an absolute home these two places are left out.
    if (auto home = platform::home_dir(); home && home->is_absolute()) {
        out.push_back(*home / ".pelunox" / "bin" / n);
        out.push_back(*home / ".pelunox" / "bin" / (n + ".exe"));
    }
    fs::path exe = models::current_exe();
    if (!exe.empty() && exe.has_parent_path()) {
        fs::path d = exe.parent_path();
        // Each pass adds 2 plain names and 4 for each of the 4 targets, 18 in all. In the pass
        // with the empty extension nt and nt + e are the same path, so it is listed twice; the
        // order of the list is the order of preference.
        for (std::string_view ext : {std::string_view(), std::string_view(".exe")}) {
            std::string e(ext);
            out.push_back(d / (n + e));
            out.push_back(d / "binaries" / (n + e));
            for (auto target : kTargets) {
                std::string nt = n + "-" + std::string(target);
                out.push_back(d / nt);
                out.push_back(d / (nt + e));
                out.push_back(d / "binaries" / nt);
                out.push_back(d / "binaries" / (nt + e));
            }
        }
    }
    return out;
}

std::optional<fs::path> which(std::string_view program)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string value = utf8_lossy(path);
    size_t start = 0;
    // An end at the last character sets start to size + 1, which ends the loop. "/usr/bin::bin"
    // yields "/usr/bin", "" and "bin", and the last two are skipped.
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        fs::path entry = value.substr(start, end - start);
        start = end + 1;
        if (entry.empty() || !entry.is_absolute())
            continue;
        fs::path candidate = entry / std::string(program);
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg()
{
    return locate("ffmpeg", "PELUNOX_FFMPEG_PATH");
}

std::optional<fs::path> find_ffprobe()
{
    return locate("ffprobe", "PELUNOX_FFPROBE_PATH");
}

std::string availability()
{
    return fmt::format("ffmpeg: {} | ffprobe: {}", shown(find_ffmpeg()), shown(find_ffprobe()));
}

}  // namespace pelunox::media
