#pragma once
// Process-wide records of the backend: the last error of a background
// service (kept in memory and appended to "backend-error.log" in the data
// directory, which is rotated to "backend-error.log.1" once the next line
// would take it past 256 KiB) and the recorder
// of failures on threads other than the main one. Both are the process's:
// the recorder runs from the terminate handler, which reaches no
// application, and writes where the process's data directory is.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelunox::platform {

// Stores the message in memory and appends "[%Y-%m-%d %H:%M:%S %z] message"
// (local time with its offset from UTC) to "backend-error.log". Never fails.
void set_backend_error(std::string_view message);
std::optional<std::string> last_backend_error();

// Installs the recorder of unrecoverable failures: an exception that
// escapes a thread (std::terminate) is recorded with set_backend_error as
// "Panic on thread '{name}' at {file}:{line}: {message}" unless the thread
// is named "main"; then the usual report follows on standard error.
void install_panic_recorder();
// Records a failure of the calling thread the same way (for code that
// catches at a thread's top).
void record_panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace pelunox::platform
