#pragma once
// What every file route shares: the answer record (status and JSON body),
// the two error answers, the single-name rule, modification times in
// milliseconds and paths turned into text.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox::api::files {

struct Answer {
    unsigned status = 200;
    Json body;
    // The body already written as compact JSON (large listings); when not
    // empty it is sent instead of `body`.
    std::string text;
};

// 400 {"ok": false, "error": message}.
Answer fs_bad(std::string_view message);
// 500 {"ok": false, "error": message}.
Answer fs_err(std::string_view message);
// The answer to a failed system call on `path`: 404 for a path that leads
// nowhere (ENOENT, ENOTDIR), 400 for one that cannot name a file (empty,
// too long, a NUL byte, ELOOP, EINVAL), 500 otherwise.
Answer fs_failed(int code, std::string_view path, std::string_view message);
// 200 {"ok": true} followed by the members of `rest` in their order.
Answer fs_ok(Json rest = Json::object());

// Not empty, not "." or "..", without "/", backslash or NUL.
bool fs_valid_name(std::string_view name);

// Milliseconds since 1970 of the last modification; 0 before 1970.
std::uint64_t fs_mtime_millis(const struct stat& meta);

// The path's bytes as UTF-8 text, U+FFFD for what is not UTF-8.
std::string path_text(const std::filesystem::path& path);

// The text of errno value `code` ("No such file or directory").
std::string system_text(int code);

// stat() of the path (links followed); the errno value on failure.
int stat_path(const std::filesystem::path& path, struct stat& out);
// lstat() of the path (links not followed); the errno value on failure.
int lstat_path(const std::filesystem::path& path, struct stat& out);

// Appends the text as a JSON string ("..." with the escapes of compact
// JSON); the text must be valid UTF-8.
void append_json_text(std::string& out, std::string_view text);
// The same without the quotes around it.
void append_json_escaped(std::string& out, std::string_view text);

// Unicode white space removed from both ends.
std::string trimmed(std::string_view text);

}  // namespace pelunox::api::files
