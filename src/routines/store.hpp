#pragma once
// The routine file: every routine of every company in one JSON array,
// "<data dir>/data/routines.json", written in the indented form with no line
// end after the closing bracket; and the two cron rules every routine writer
// shares.
//
// Every read and every load-change-save of the file in this process holds
// one lock (and the file's lock file against other processes), and each save
// writes a temporary file of its own that is renamed over the target, so no
// change is lost between two writers and no reader sees a torn file. A file
// that exists but cannot be read (one bad entry is enough) is set aside as
// "routines.json.corrupt-<stamp>" with one line on standard error and then
// counts as missing: nothing is ever saved over it.
//
//   auto changed = routines::update(data_dir, [&](std::vector<Routine>& list) {
//       list.push_back(routine);
//       return Change::Save;
//   });

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "routines/routine.hpp"

namespace pelunox::routines {

fs::path routines_path(const fs::path& data_dir);

// Every stored routine in file order; empty when the file is missing or was
// unreadable (and has been set aside).
std::vector<Routine> load(const fs::path& data_dir);
std::vector<Routine> load_all(const fs::path& data_dir);

// Writes the whole list (creating the folder "data" when needed).
Result<void> save(const fs::path& data_dir, const std::vector<Routine>& list);

// The indented text of the file for a list.
std::string file_text(const std::vector<Routine>& list);
// The list a file text holds; an error for anything but an array of valid
// routines surrounded by white space.
Result<std::vector<Routine>> parse_file_text(std::string_view text);

enum class Change { Keep, Save };

// One load-change-save under the file's locks: `change` edits the loaded
// list and says whether to save it. The error of a failed save.
Result<void> update(const fs::path& data_dir, const std::function<Change(std::vector<Routine>&)>& change);

// Not empty, and next_fire_iso finds a fire time after now.
bool valid_cron(std::string_view cron);
// The next fire time after `now` as UTC RFC 3339 text, or "".
std::string compute_next_run(std::string_view cron, std::chrono::system_clock::time_point now);

}  // namespace pelunox::routines
