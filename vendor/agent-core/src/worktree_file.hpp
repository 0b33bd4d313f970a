#pragma once
// One working-folder entry as a tree records it on Linux: a regular file's
// bytes with mode 100644, or 100755 when its owner may execute it; a
// symbolic link's target text with mode 120000. Read below the working
// folder without following links.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agent_core {

struct WorktreeFile {
    bool present = false;  // false: nothing (or no file) at that path
    std::string bytes;
    uint32_t mode = 0;
};

// The tree mode for an lstat result: 0100644, 0100755 or 0120000; 0 for
// anything else (folders, devices, sockets).
uint32_t worktree_mode(const struct stat& st);

// Reads the entry `name` of the open folder `dir`, whose lstat is `st`.
Result<WorktreeFile> read_entry_at(int dir, std::string_view name, const struct stat& st);

// Reads `rel` below the working folder. A path that is missing, or that
// leads through a link or a file, is not present; a folder or a special
// file is an error; an unusable path is refused before anything is read.
Result<WorktreeFile> read_worktree_file(int root, std::string_view rel);

}  // namespace pelunox::agent_core
