#pragma once
// Starting a helper program (the browser, xdg-open, xdg-mime) with an
// argument list, never through a shell; the child is reaped by a thread.
// Free of GTK: the web role opens its browser with it too.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::platform {

// Starts argv[0] (looked up in PATH) with standard input from /dev/null and
// returns at once. The error names the program and the system's reason.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// The program's path: unchanged when it names a folder, else the first
// executable of that name on PATH (empty when there is none).
std::string find_on_path(const std::string& program);

// Opens an http, https or mailto address with the user's handler: $BROWSER
// (its first entry) when set, else xdg-open. Other schemes are refused.
Result<void> open_external(const std::string& url);

// Opens an http address that carries a secret of its own (a one-time link)
// in the user's browser without putting it on a command line, where every
// process of the machine can read it (/proc/<pid>/cmdline): the browser is
// given a small page that sends it on, a 0600 file made in `dir` (a folder
// of this user's alone), which goes after `keep` or when this process ends.
Result<void> open_external_privately(const std::string& url, const std::filesystem::path& dir,
                                     std::chrono::seconds keep = std::chrono::seconds(120));

// True for http:, https: and mailto: addresses (scheme compared without case).
bool external_scheme_allowed(const std::string& url);

}  // namespace pelunox::platform
