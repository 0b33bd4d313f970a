/*
 * Decides by name alone what a refresh passes over, using fixed lists and a few suffixes. The walk
 * asks about a folder before entering it, and about a file's name and then its extension before
 * opening it, so ignored content is never read. The functions share no state.
 */
#include "workspace_index/refresh_rules.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text/ascii.hpp"

namespace pelunox::workspace_index {

namespace {

// Keep the size equal to the number of names: a missing one would leave an empty entry that
// matches an empty name.
constexpr std::array<std::string_view, 19> kIgnoredFolders = {
    ".git",   ".venv",  "dist",   ".next",      "venv",        "Pods",        ".idea",
    "build",  "target", ".cache", ".cargo",     "vendor",      ".vscode",     ".terraform",
    "__pycache__", ".mypy_cache", ".ruff_cache", "node_modules", ".pytest_cache"};

constexpr std::array<std::string_view, 7> kLockFiles = {"yarn.lock",     "Cargo.lock",     "poetry.lock",
                                                        "Gemfile.lock",  "composer.lock",  "pnpm-lock.yaml",
                                                        "package-lock.json"};

// Entries must be lower case, since only the extension asked about is lowered: "PNG" matches
// "png".
constexpr std::array<std::string_view, 46> kIgnoredExtensions = {
    "png", "jpg", "jpeg", "gif", "bmp", "ico", "webp", "tiff", "svg",  "mp3",  "mp4",   "avi",
    "mov", "webm", "mkv", "flac", "wav", "ogg", "zip", "tar", "gz",   "tgz",  "bz2",   "7z",
    "rar", "xz",  "exe", "dll",  "so",  "a",   "o",   "obj",  "class", "jar", "war",  "deb",
    "rpm", "iso", "wasm", "ttf", "otf", "woff", "woff2", "eot", "bin", "dat"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool is_ignored_folder(std::string_view name) { return listed(kIgnoredFolders, name); }

bool is_ignored_file_name(std::string_view name)
{
    // Suffixes are tested on the whole name because the extension of "app.min.js" is just "js".
    return listed(kLockFiles, name) || name.ends_with(".min.js") || name.ends_with(".min.css") ||
           name.ends_with(".map");
}

std::optional<std::string_view> file_extension(std::string_view name)
{
    size_t dot = name.rfind('.');
    // ".env" has no extension, "a.tar.gz" gives "gz", and "name." gives an empty one.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // The result views `name`, so the caller must keep that string alive.
    return name.substr(dot + 1);
}

bool is_ignored_extension(std::string_view extension)
{
    // The longest entries have 5 characters, so longer extensions skip the lower-casing; a longer
    // entry needs this bound raised.
    if (extension.size() > 5)
        return false;
    return listed(kIgnoredExtensions, ascii_lower(extension));
}

}  // namespace pelunox::workspace_index
