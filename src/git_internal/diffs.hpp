#pragma once
// How files differ from a committed state: one file against its content at
// a revision, or the whole working folder against a revision as one
// combined unified diff, cut at 51,200 bytes on a character boundary.

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::git_internal {

struct FileDiffResult {
    std::string root;
    std::string commit;
    std::string diff;
    std::string original;
    bool repo = false;
    bool changed = false;
};

inline constexpr size_t kFolderDiffLimit = 51200;

FileDiffResult file_diff(std::string_view path, std::string_view revision);
// The single-file object for an existing file, else the folder object with
// "files"; the "repo": false object when no repository holds the path.
Json git_diff(std::string_view path, std::string_view revision);

// The combined text cut to at most `limit` bytes at the last character
// boundary, followed by the note that it was cut; unchanged when it fits.
std::string cut_folder_diff(std::string text, size_t limit = kFolderDiffLimit);

}  // namespace pelunox::git_internal
