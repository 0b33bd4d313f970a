#pragma once
// The web UI folder as the fallback of the API: a path naming a file answers
// the file, a folder its "index.html", anything else the folder's
// "index.html" with status 404. Only GET and HEAD; other methods get 405.
// Paths are percent-decoded; ".." segments and anything that resolves
// outside the folder (symbolic links included) count as naming nothing.
// Files under "assets/" have a content hash in their names and are sent as
// kept for a year ("immutable"); every other file is sent "no-cache" with
// an ETag and Last-Modified, and answers 304 to a request that names them.
// A ".br" or ".gz" copy beside a file is sent instead, with its
// Content-Encoding, to a client whose Accept-Encoding takes it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/http.hpp"

namespace pelunox::api {

Handler static_files(std::filesystem::path root);

// The web UI folder: the first of dist_candidates() that holds an
// "index.html" file. The working folder plays no part: an installed
// program started anywhere serves its own interface.
std::optional<std::filesystem::path> resolve_dist();

// PELUNOX_DIST when set and not empty; then, from the executable's folder,
// "../share/pelunox-web" (an installed copy: bin/ beside share/; never
// inside share/pelunox, which is the data folder of a prefix ~/.local),
// "frontend/dist" (the build tree) and "../frontend/dist".
std::vector<std::filesystem::path> dist_candidates();

// The line a manager without its interface prints at start and answers
// every page with: where it looked and what to do.
std::string missing_interface_text();

// Answers every request with missing_interface_text() and status 404.
Handler missing_interface();

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace pelunox::api
