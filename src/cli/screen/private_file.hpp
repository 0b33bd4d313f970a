#pragma once
// Files the chat writes for itself (transcript copies, prompt drafts) are
// made with mkstemp, readable by the user alone (0600), in
// $XDG_RUNTIME_DIR when it is a folder of this user's, else in a folder of
// this user's alone (0700) under the system temporary folder: no other
// user can plant or read them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::cli::screen {

// Creates a new empty file named `prefix` + random characters + `suffix`
// and returns its path.
Result<std::filesystem::path> make_private_file(std::string_view prefix, std::string_view suffix);

// Writes `text` to a file made by make_private_file (no following of links).
Result<void> write_private(const std::filesystem::path& path, std::string_view text);

// Writes `text` to the file kept in `slot` (replacing what it held), or to a
// new private file when there is none yet or it is gone; keeps its path in
// `slot` and returns it. One copy file per process, replaced by each copy.
Result<std::filesystem::path> write_reused_private(std::optional<std::filesystem::path>& slot, std::string_view prefix,
                                                   std::string_view suffix, std::string_view text);

}  // namespace pelunox::cli::screen
