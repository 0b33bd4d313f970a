#pragma once
// Returning the installation to a clean state: the in-memory stores are
// emptied, the user's data under the data directory is deleted (the normal
// reset keeps the account sign-in and the provider files; the full reset
// keeps nothing), a fresh manager is started on the same port and this
// process ends 300 ms later.
//
// Deletion stays inside the data directory the application state was built
// on: symbolic links are removed as links and never followed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forward.hpp"
#include "core/error.hpp"

namespace pelunox::app {

// The files the normal reset keeps, relative to the data directory.
std::vector<std::filesystem::path> reset_keep_list();

// Deletes a file, link or folder with everything in it, never following a
// symbolic link (a link is removed as a link). A path that does not exist is
// no failure; otherwise the first failure is returned after trying the rest.
Result<void> remove_tree(const std::filesystem::path& path);

// Deletes every entry of the data directory except "manager.log",
// "manager.lock", the kept paths (relative to `dir`) and those of the
// program's own files and folders (absolute: the interface it serves, its
// executable's folder) that lie inside it; a folder that holds a kept path
// is emptied around it instead. Failures are passed over.
void clear_data_dir(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& keep,
                    const std::vector<std::filesystem::path>& program_files = {});

// The port named by "manager.lock" in `dir` (its low 16 bits), else 8090.
std::uint16_t reset_port(const std::filesystem::path& dir);

// The arguments of the fresh manager: "manager", "--port", port, and
// "--hostname" with the locked host when that is not the default host.
std::vector<std::string> relaunch_args(const std::filesystem::path& dir);

// The arguments of the fresh manager after a reset: the ones this process
// was started with, so its role, port, host and options (such as
// "--no-browser") come back as they were; relaunch_args when it was started
// without any.
std::vector<std::string> relaunch_args_for(const std::filesystem::path& dir,
                                           const std::vector<std::string>& started_with);

// Deletes every entry of the folder except the paths to keep; ignores every
// failure.
void remove_dir_contents_except(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& keep);

// Stops every child process the manager started: what its turns' tools
// still run (commands and the jobs they left in the background: SIGTERM,
// then SIGKILL after 1.5 s; no new ones start afterwards), plugin services
// and script hosts, skill servers, MCP servers and the in-app browser. Used
// by shutdown and reset; returns when they are gone.
void stop_children(AppState& app);

// The last step of an orderly end, once the Secretary's browsers have had
// their own time to close: every child process still running is asked to
// end, killed after a grace with what it started in its group, and its end
// waited for, so that no stop handed to a background thread is cut short by
// the exit.
void end_remaining_children();

// The very last step of an orderly end, after every child has gone: the
// stores write back what they keep only in memory or in side files (the
// sessions' journals folded into their files), so that the data folder is
// whole for whatever reads it next, an older build or a backup included.
void write_back_stores(AppState& app);

// The whole reset. Fails, with nothing deleted, when the data directory is
// not set or the process could not end afterwards; fails after deleting when
// the fresh manager could not be started (this process then keeps serving).
// `program_files` as clear_data_dir takes them.
Result<void> reset_installation(AppState& app, bool full, const std::vector<std::filesystem::path>& program_files = {});

}  // namespace pelunox::app
