#pragma once
// One change the watch loop found on a watched file or folder: a file that
// appeared, changed its modification time or disappeared. Not stored; the
// loop records it on its watcher and announces it.

#include <string>
#include <string_view>

#include "fs_inputs/forward.hpp"

namespace pelunox::fs_inputs {

struct FsEvent {
    std::string entry_id;     // the watcher's id
    std::string entry_title;  // the watcher's title
    std::string kind;         // "new", "modified" or "deleted"
    std::string path;         // the file name alone (the signature's key)

    bool operator==(const FsEvent&) const = default;
};

// The event of a watcher of the given kind for one file name.
FsEvent mk(const FsInputEntry& entry, std::string_view kind, std::string_view name);

}  // namespace pelunox::fs_inputs
