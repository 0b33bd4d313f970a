#pragma once
// The careful transport of updates, shared by the desktop install and the
// upgrade role: feed and package addresses are https (plain http only to
// this machine's loopback, where the tests' peers live), redirects are
// followed here hop by hop under the same rule, packages land in a private
// folder under a name made of safe characters, and a package whose SHA-256
// the feed gives is checked before anything installs it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "http/client.hpp"

namespace pelunox::updater {

// https, or http to 127.0.0.1, ::1 or localhost.
bool is_update_url_allowed(std::string_view url);

// Sends the request on a client that does not follow redirects itself and
// follows up to five, each target passing is_update_url_allowed. The error
// is the client's description, or "refused address: " + URL.
Awaitable<Result<http::Response>> send_update_request(http::Client& client, http::Request request);

// "HTTP 404 Not Found".
std::string http_status_text(int status);

// Writes the body to the open file piece by piece; `on_piece` gets the
// running count after each piece. Errors: "download failed: " (reading) or
// "cannot write temp file: " (writing) followed by the description.
Awaitable<Result<uint64_t>> stream_body(http::Response& response, int fd, std::function<void(uint64_t)> on_piece);

// A new folder only this user can enter (0700) in the system's temporary
// folder.
Result<std::filesystem::path> private_temp_dir();

// The version with every character outside [0-9A-Za-z.+-] removed, and with
// no leading "." (so it never makes "." or ".." of a name).
std::string safe_version_text(std::string_view version);

// The lower-case hex SHA-256 of the file.
Result<std::string> sha256_file(const std::filesystem::path& path);

// When `expected` is given (hex, any case) and the file's SHA-256 differs,
// deletes the file and fails with "checksum mismatch".
Result<void> verify_package(const std::filesystem::path& path, const std::optional<std::string>& expected);

// Copies `source` to `staging` (beside `target`), gives it the mode of the
// file it replaces (0755 when that cannot be read) and renames it over
// `target`. Errors: "cannot stage new ...: " / "cannot replace ...".
Result<void> swap_executable(const std::filesystem::path& source, const std::filesystem::path& staging,
                             const std::filesystem::path& target, std::string_view stage_word,
                             bool quote_target);

}  // namespace pelunox::updater
