#pragma once
// The file tools name the files the session's own commands name: where
// the chat session's processes see /tmp, /var/tmp and /dev/shm as folders
// of the session's own, a path there given to a file tool is taken there
// too, so that what the tool writes the session's shell reads, and the
// reverse, and neither reaches the user's files in the system's folders.

#include <filesystem>
#include <optional>
#include <string>

namespace pelunox::tools {

// `path` (as the tool resolved it) as the session's processes see it,
// their working folder being `work`: the same path where nothing differs.
std::filesystem::path in_session_view(const std::string& session, const std::filesystem::path& path,
                                      const std::optional<std::filesystem::path>& work);

}  // namespace pelunox::tools
