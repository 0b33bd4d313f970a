#pragma once
// The built-in channel "files" lists every watcher as one of its inputs: the
// inputs as plain records with the keys of a channel capability, in its key
// order, and the channel record that the channel listings show.

#include <string>
#include <string_view>
#include <vector>

#include "connectors/forward.hpp"
#include "core/json/json.hpp"
#include "fs_inputs/forward.hpp"

namespace pelunox::fs_inputs {

inline constexpr std::string_view kFilesChannelId = "files";
inline constexpr std::string_view kFilesChannelTitle = "Files & Folders";
inline constexpr std::string_view kFsInputInterface = "fs_input";

struct FilesInput {
    std::string id;           // the watcher's id
    std::string title;        // its title, or its id when the title is empty
    std::string description;  // FsInputEntry::summary
    std::string interface;    // "fs_input"

    // {"id", "title", "description", "interface"} in this order.
    Json to_json() const;
    bool operator==(const FilesInput&) const = default;
};

// One input per watcher, in the order given (callers pass every watcher of
// the store, of every workspace, enabled or not).
std::vector<FilesInput> files_channel_inputs(const std::vector<FsInputEntry>& entries);

// The built-in channel itself, made afresh and never stored: id "files",
// connector "builtin", enabled and built-in, one input per watcher and no
// interfaces or outputs.
connectors::Channel builtin_channel(const std::vector<FsInputEntry>& entries);

}  // namespace pelunox::fs_inputs
