#pragma once
// How files differ from a committed state: one file against its content at
// a revision, or the whole working folder against a revision as one
// combined unified diff, cut at 51,200 bytes on a character boundary.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The pieces every reader's diffs are made of.
// A unified diff of two texts, both named `rel`, with git's three lines of
// context; empty when they are the same.
std::string unified_diff_text(std::string_view old_text, std::string_view new_text, std::string_view rel);
// The lines git writes for an entry whose executable bit alone changed
// (`before`: the committed mode); empty when it did not.
std::string mode_change_lines(uint32_t before, const std::filesystem::path& file, std::string_view rel);
// A text of white space only (a diff that says nothing).
bool blank_text(std::string_view text);
// The combined diff of a folder, one file's entry at a time.
struct FolderDiff {
    std::string combined;
    bool changed = false;
    // A blank entry adds nothing.
    void add(const std::string& entry);
    // The folder object's "commit", "diff" (cut), "changed" and "files".
    void put(Json& j, std::string_view revision, const std::vector<std::string>& files) &&;
};

}  // namespace pelunox::git_internal
