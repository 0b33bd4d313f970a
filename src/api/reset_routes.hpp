#pragma once
// POST /api/reset: returns the installation to a clean state. The in-memory
// stores are emptied, the user's data under the data directory is deleted
// (the normal reset keeps the account sign-in and the provider files; the
// full reset keeps nothing), a fresh manager is started on the same port and
// this process ends 300 ms after answering.
//
// Deletion stays inside the data directory the application state was built
// on: symbolic links are removed as links and never followed. The request
// must confirm itself with a JSON body {"confirm": true}; a request from a
// foreign origin never reaches the handler (the API's Origin check).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "api/record.hpp"
#include "api/state.hpp"
#include "core/error.hpp"

namespace pelunox::api::settings {

struct ResetRequest {
    bool remove_account = false;  // false: keep sign-in and providers
    bool confirm = false;         // must be true
    static const RecordDesc<ResetRequest>& record();
};

// The files the normal reset keeps, relative to the data directory.
std::vector<std::filesystem::path> reset_keep_list();

// Deletes a file, link or folder with everything in it, never following a
// symbolic link (a link is removed as a link). A path that does not exist is
// no failure; otherwise the first failure is returned after trying the rest.
Result<void> remove_tree(const std::filesystem::path& path);

// Deletes every entry of the data directory except "manager.log",
// "manager.lock" and the kept paths (relative to `dir`); a folder that holds
// a kept path is emptied around it instead. Failures are passed over.
void clear_data_dir(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& keep);

// The port named by "manager.lock" in `dir` (its low 16 bits), else 8090.
std::uint16_t reset_port(const std::filesystem::path& dir);

// The arguments of the fresh manager: "manager", "--port", port, and
// "--hostname" with the locked host when that is not the default host.
std::vector<std::string> relaunch_args(const std::filesystem::path& dir);

// POST /api/reset
Response reset_app(const ApiState& state, Request& req);

}  // namespace pelunox::api::settings
