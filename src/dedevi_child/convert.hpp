#pragma once
// Conversions of files from outside (document tabs, read_document, the
// documents a workflow or the Secretary reads): each runs in a process of
// its own, the converter's command (pelunox-convert), bounded in memory and
// in time, so that a converter fault (a crash, a hang, an allocation
// without end) ends that conversion and never the process that asked for
// it. The caller gets the converter's own error as before, or one naming
// the file: "the converter stopped on this file: <path> (<why>)".
//
// The command is looked for in PELUNOX_CONVERTER when set, else beside the
// executable (the build tree), else in lib/pelunox/ of the executable's
// prefix (an installed copy). Where none is found no document is
// converted: each conversion is refused with an error naming the files
// looked for, and the log says so once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace pelunox::dedevi_child {

// The Markdown of the document at `path`, or the reason there is none (the
// converter's display text, or the stop). `cancel`, when given and set,
// ends the conversion.
Result<std::string> to_markdown(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);
// The same of the regular file open on `fd` (read from where the descriptor
// leads, never looked up again), whose name `path` gives the format when
// its content does not, and names it in messages.
Result<std::string> to_markdown(int fd, const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// The command's path, when there is one.
std::optional<std::filesystem::path> converter_command();

// The time a conversion may take: the converter's own bound with a margin
// for starting and writing out, or PELUNOX_CONVERT_SECONDS when set (tests
// of a converter that hangs).
std::chrono::milliseconds time_bound();

}  // namespace pelunox::dedevi_child
